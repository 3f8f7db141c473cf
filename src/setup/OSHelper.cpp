/*
 * Carries out the setup wizard's system-level steps. Packages are installed and the app is moved
 * into the install location through the platform's privileged runner. Carried packages name a step
 * instead of holding an archive, and that step is run. Other steps remove the audio device and
 * settings, relaunch from the installed copy, and delete an old bundle folder only after its
 * manifest checks out. Each OSHelper makes one authorization on first use and reuses it; process
 * hooks, held globally under a mutex, let callers replace detached starts and process exit.
 */
#include "setup/OSHelper.h"

#include "core/BaseSettings.h"
#include "core/Version.h"
#include "helper/BundleManifest.h"
#include "platform/InstallRoot.h"
#include "platform/LoginItems.h"
#include "platform/Platform.h"
#include "platform/PrivilegedRunner.h"
#include "platform/VirtualAudioDriver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

// A carried package that is not an archive but names a step of this program.
const QByteArray kCarriedHeader = "TessaryControl carried package";

QMutex g_hooksMutex;
OSHelper::ProcessHooks g_hooks;

// Returns a copy taken under the lock, so hooks can be replaced while another thread uses its
// copy.
OSHelper::ProcessHooks hooks()
{
    QMutexLocker lock(&g_hooksMutex);
    return g_hooks;
}

QString privateTempDir()
{
    // Made once per process with a random suffix and removed by QTemporaryDir when the static is
    // destroyed at exit; an empty path means it could not be created.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/TessaryControl-XXXXXX"));
    return dir.isValid() ? dir.path() : QString();
}

// Each line and each marker is trimmed and compared case-insensitively; for example, a marker
// "done" matches the output line "  DONE ".
bool hasMarkerLine(const QByteArray& output, const QList<QString>& markers)
{
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    for (const QString& marker : markers) {
        for (const QString& line : lines) {
            if (line.trimmed().compare(marker.trimmed(), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

struct OSHelper::Opaque {
    // The runner is taken from the installed services when this OSHelper is built, so a platform
    // installed later is not seen.
    std::shared_ptr<platform::PrivilegedRunner> runner = platform::services()->privilegedRunner;
    std::unique_ptr<platform::PrivilegedRunner::Authorization> authorization;
};

OSHelper::OSHelper()
    : _d(std::make_unique<Opaque>())
{
}

OSHelper::~OSHelper() = default;

void OSHelper::setProcessHooks(ProcessHooks h)
{
    QMutexLocker lock(&g_hooksMutex);
    g_hooks = std::move(h);
}

// Returns 0 on success. It returns -1 when nothing could run, when no authorization could be made,
// or when the process was ended by a signal. Otherwise it returns the command's exit code. The
// authorization is made on first use and kept for later commands of this instance.
int OSHelper::executeProcessWithPrivileges(QList<QString>& command, QList<QString> markers)
{
    if (command.isEmpty() || !_d->runner)
        return -1;
    if (!_d->authorization) {
        _d->authorization = _d->runner->createAuthorization();
        if (!_d->authorization) {
            qWarning() << "AuthorizationCreate failed with status" << -1;
            return -1;
        }
    }
    qDebug() << "Output for" << command << ":";
    // The first element is the program and the rest its arguments; output is logged piece by piece
    // as it arrives.
    const auto result = _d->runner->run(*_d->authorization, command.first(), command.mid(1),
                                        [](const QByteArray& piece) { qDebug().noquote() << piece.trimmed(); });
    if (!result.ran) {
        qWarning() << "AuthorizationExecuteWithPrivileges failed with status" << result.exitCode;
        return -1;
    }
    if (result.signalled)
        return -1;
    if (result.exitCode == 0)
        return 0;
    // A nonzero exit still counts as success when a marker line was printed: exit code 1 with a
    // matching line gives 0, and without one it gives 1.
    return hasMarkerLine(result.output, markers) ? 0 : result.exitCode;
}

int OSHelper::installPkg(const QString& pkgPath, const QString& target, QList<QString> extraArgs)
{
    // Extra arguments are only logged, never passed on.
    if (!extraArgs.isEmpty())
        qWarning() << "OSHelper::installPkg: extra installer arguments are not supported:" << extraArgs;
    qDebug() << "Installing" << pkgPath << "for target" << target;
    // Runs the helper's fixed install-package verb. With no runner the program is empty, but
    // executeProcessWithPrivileges then returns -1 before running anything.
    QList<QString> command{_d->runner ? _d->runner->helperPath() : QString(), QStringLiteral("install-package"),
                           pkgPath};
    return executeProcessWithPrivileges(command, {QString::fromLatin1(kInstallerMarker)});
}

QString OSHelper::extractAssetsFile(QString resourcePath)
{
    const QString folder = privateTempDir();
    if (folder.isEmpty()) {
        qWarning() << "Unable to create a private temporary folder";
        return QString();
    }
    // The version in the name keeps files of different builds apart; a same-named file is removed
    // first so that NewOnly can create it.
    const QString name =
        QStringLiteral("tmp_%1_%2").arg(QLatin1String(core::kVersionString), QFileInfo(resourcePath).fileName());
    const QString path = QDir::toNativeSeparators(folder + QLatin1Char('/') + name);
    QFile::remove(path);
    QFile in(resourcePath);
    if (!in.open(QIODevice::ReadOnly)) {
        qWarning() << "Unable to open input asset" << resourcePath;
        return QString();
    }
    QFile out(path);
    // NewOnly refuses a file that already exists, so anything that appeared at the path after the
    // removal above is not written through.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qWarning() << "Unable to open output file to dump " << path;
        return QString();
    }
    const QByteArray data = in.readAll();
    // A short write or failed flush removes the partial file, so callers get either a full copy or
    // an empty path.
    if (out.write(data) != data.size() || !out.flush()) {
        qWarning() << "Error dumping asset file" << resourcePath << "to" << path;
        out.close();
        QFile::remove(path);
        return QString();
    }
    out.close();
    return path;
}

bool OSHelper::installAssetsPkg(QString resourcePath, const QString& target, QList<QString> extraArgs)
{
    const QString path = extractAssetsFile(resourcePath);
    if (path.isEmpty())
        return false;
    QFile file(path);
    // The first bytes decide: a file starting with kCarriedHeader runs as a step, and anything
    // else, including a file that cannot be read back, goes to the installer.
    if (file.open(QIODevice::ReadOnly) && file.read(kCarriedHeader.size()) == kCarriedHeader)
        return runCarriedPackage(path);
    return installPkg(path, target, extraArgs) == 0;
}

// Carried packages on Linux name the steps they stand for; root only ever
// runs the helper's fixed verbs.
bool OSHelper::runCarriedPackage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString action;
    // The last "Action:" line wins; the text after the seven-character prefix is trimmed.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Action:"))
            action = QString::fromUtf8(line.mid(7)).trimmed();
    }
    if (action == QLatin1String("install-audio-device"))
        return installAudioDevice();
    if (action == QLatin1String("uninstall")) {
        // The helper first: a failed or cancelled uninstall leaves everything
        // of the user's as it was.
        QList<QString> command{_d->runner->helperPath(), QStringLiteral("uninstall")};
        if (executeProcessWithPrivileges(command, {QString::fromLatin1(kMoveMarker)}) != 0)
            return false;
        QString error;
        // Once the helper has uninstalled, problems removing the login item, audio device or
        // settings are only logged, and the step still returns true.
        if (!platform::services()->loginItems->unregisterApp(&error))
            qWarning().noquote() << "Could not remove the login item:" << error;
        removeAudioDevice();
        removeSettingsFile();
        return true;
    }
    qWarning() << "Unknown carried package action" << action;
    return false;
}

// The virtual audio device belongs to the calling user's sound server: no root needed.
bool OSHelper::installAudioDevice()
{
    QString error;
    // A failure is logged with the driver's error text and reported as false.
    if (!platform::services()->virtualAudioDriver->install(&error)) {
        qWarning().noquote() << "Could not create the virtual audio device:" << error;
        return false;
    }
    return true;
}

// The settings belong to the user, not to root: removed here. The running
// store writes no more, so quitting does not bring the file back.
void OSHelper::removeSettingsFile()
{
    qInfo().noquote() << "Resetting settings for TessaryControl";
    QString error;
    bool removed = true;
    // A live store removes its file and stops saving. Without one, the file at storePath is
    // deleted if it exists. A missing file counts as removed.
    if (BaseSettings* store = BaseSettings::application()) {
        removed = store->removeFileAndStopSaving(&error);
    } else if (QFile file(BaseSettings::storePath()); file.exists()) {
        removed = file.remove();
        error = file.errorString();
    }
    if (!removed)
        qWarning().noquote() << "Could not remove the settings file:" << error;
}

void OSHelper::removeAudioDevice()
{
    QString error;
    if (!platform::services()->virtualAudioDriver->uninstall(&error))
        qWarning().noquote() << "Could not remove the virtual audio device:" << error;
}

bool OSHelper::makeFileExecutable(const QString& path)
{
    QFile file(path);
    if (!file.exists()) {
        qWarning() << "File does not exist:" << path;
        return false;
    }
    // Adds only owner execute and keeps every other permission bit.
    if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner)) {
        qWarning() << "Failed to set executable permissions on file:" << path;
        return false;
    }
    qDebug() << "Successfully set executable permissions on file:" << path;
    return true;
}

bool OSHelper::openAppBundle(const QString& bundlePath, QList<QString> args)
{
    const QString program = QDir(bundlePath).filePath(QStringLiteral("TessaryControl"));
    const ProcessHooks h = hooks();
    // A hook, when set, replaces the real detached start.
    const bool started = h.startDetached ? h.startDetached(program, args) : QProcess::startDetached(program, args);
    qDebug() << (started ? "Open command executed successfully." : "Failed to start the open command.");
    return started;
}

bool OSHelper::moveAppToApplications()
{
    // The relaunch runs only after a successful copy, and normally it ends the process.
    return copyAppToApplications() && relaunchFromApplications();
}

bool OSHelper::copyAppToApplications()
{
    const QString source = getAppBundlePath();
    const QString destination = getInstallationBundlePath();
    const QString canonicalSource = QFileInfo(source).canonicalFilePath();
    const QString canonicalDestination = QFileInfo(destination).canonicalFilePath();
    // Compares the cleaned paths and, once the destination exists, the resolved ones, so a link
    // that leads to the installed copy is caught too.
    if (QDir::cleanPath(source) == QDir::cleanPath(destination)
        || (!canonicalDestination.isEmpty() && canonicalSource == canonicalDestination)) {
        qWarning() << "Already running from" << destination;
        return false;
    }
    // Only a folder that lists its own files is moved (the helper checks again).
    if (!QFileInfo(QDir(source).filePath(QLatin1String(tessary::BundleManifest::kFileName))).isFile()) {
        qWarning() << "Not moving" << source << "- it has no bundle manifest";
        return false;
    }
    QList<QString> command{_d->runner ? _d->runner->helperPath() : QString(),
                           QStringLiteral("move-to-applications"), source};
    const int outcome = executeProcessWithPrivileges(command, {QString::fromLatin1(kMoveMarker)});
    if (outcome != 0) {
        qWarning() << "Failed to moveAppToApplications" << destination << outcome;
        return false;
    }
    // A zero outcome alone is not enough: the destination folder must exist afterwards.
    if (!QFileInfo(destination).isDir()) {
        qWarning() << destination << "doesn't exist!";
        return false;
    }
    return true;
}

bool OSHelper::relaunchFromApplications()
{
    const QString source = getAppBundlePath();
    const QString destination = getInstallationBundlePath();
    // Starts the installed copy with the arguments -s 3000 -b followed by the current bundle path.
    if (!openAppBundle(destination, {QStringLiteral("-s"), QStringLiteral("3000"), QStringLiteral("-b"), source})) {
        qWarning() << "Failed to open app bundle at" << destination;
        return false;
    }
    // The process ends without unwinding: what the store still holds goes now.
    if (BaseSettings* store = BaseSettings::application())
        store->flush();
    // With an exit hook, the hook is called and true is returned. Otherwise the process sleeps one
    // second and exits with status 0, never returning.
    const ProcessHooks h = hooks();
    if (h.exit) {
        h.exit(0);
        return true;
    }
    QThread::msleep(1000);
    std::exit(0);
}

// Deletes an old bundle folder only if every check passes. The path must be absolute and
// canonical, a real directory, neither the running nor the installed copy nor a folder holding
// them, with a valid manifest and a real executable. A refusal returns false with its reason in
// error. After the checks, true is returned even when some files or folders stay.
bool OSHelper::removeBundle(const QString& path, const QString& runningDir, const QString& installedDir,
                            QString* error)
{
    auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return refuse(QStringLiteral("not an absolute path"));
    const QFileInfo info(path);
    // Canonical: it exists and names itself without symbolic links, "." or "..".
    const QString folder = info.canonicalFilePath();
    // For example, /Apps/Link, a link to /Apps/Real, resolves to /Apps/Real, which differs from
    // the cleaned path, so it is refused.
    if (folder.isEmpty() || folder != QDir::cleanPath(path) || !info.isDir() || info.isSymLink())
        return refuse(QStringLiteral("not a canonical folder"));
    auto overlaps = [&folder](const QString& other) {
        if (other.isEmpty())
            return false;
        const QString c = QFileInfo(other).canonicalFilePath();
        const QString o = c.isEmpty() ? QDir::cleanPath(other) : c;
        // A path that does not resolve is compared cleaned. With folder /x/App, a running dir
        // /x/App/bin is refused but /x/App2 is not, thanks to the slash.
        return o == folder || o.startsWith(folder + QLatin1Char('/'));
    };
    if (overlaps(runningDir) || overlaps(installedDir))
        return refuse(QStringLiteral("the running or the installed copy"));

    const QString manifestPath = folder + QLatin1Char('/') + QLatin1String(tessary::BundleManifest::kFileName);
    QFile manifest(manifestPath);
    if (QFileInfo(manifestPath).isSymLink() || !manifest.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("no bundle manifest"));
    // Reading at most kMaxSize + 1 bytes bounds what is read; parse judges the text.
    const QByteArray text = manifest.read(qint64(tessary::BundleManifest::kMaxSize) + 1);
    manifest.close();
    std::vector<std::string> entries;
    std::string why;
    if (!tessary::BundleManifest::parse(text.toStdString(), entries, why))
        return refuse(QString::fromStdString(why));
    const QFileInfo executable(folder + QLatin1Char('/') + QLatin1String(tessary::BundleManifest::kExecutableName));
    // The executable must be a regular executable file, not a link.
    if (executable.isSymLink() || !executable.isFile() || !executable.isExecutable())
        return refuse(QStringLiteral("no executable"));

    // Every entry's folder must be the folder it names: a linked folder
    // inside the bundle could point anywhere.
    std::set<QString> folders;
    for (const std::string& e : entries) {
        const QString rel = QString::fromStdString(e);
        const QString parentRel = QFileInfo(rel).path();
        const QString parent = parentRel == QLatin1String(".") ? folder : folder + QLatin1Char('/') + parentRel;
        // An entry whose parent resolves elsewhere is left alone: if Lib links to /usr/lib, the
        // entry Lib/x is never removed.
        if (QFileInfo(parent).canonicalFilePath() != parent)
            continue;
        if (parent != folder)
            folders.insert(parent);
        const QString file = folder + QLatin1Char('/') + rel;
        const QFileInfo entryInfo(file);
        // A link is removed itself and never followed; an entry that is a directory is not removed
        // here.
        if (entryInfo.isSymLink() || entryInfo.isFile())
            QFile::remove(file);
    }
    QFile::remove(manifestPath);
    // Deepest first, and each ancestor inside the bundle as it empties.
    std::set<QString> all;
    for (const QString& f : folders) {
        // Collects each entry folder and its ancestors below the bundle root: folder/a/b/c adds
        // folder/a/b/c, folder/a/b and folder/a.
        for (QString p = f; p != folder && p.startsWith(folder + QLatin1Char('/')); p = QFileInfo(p).path())
            all.insert(p);
    }
    std::vector<QString> ordered(all.begin(), all.end());
    // Longer paths come first, so a child is tried before its parent. rmdir removes only empty
    // folders, so a folder still holding unlisted files stays, and so does every folder above it.
    std::sort(ordered.begin(), ordered.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& f : ordered)
        QDir().rmdir(f);
    QDir().rmdir(folder);
    return true;
}

QString OSHelper::getAppBundlePath()
{
    return QCoreApplication::applicationDirPath();
}

QString OSHelper::getAppBundleName()
{
    return QFileInfo(getAppBundlePath()).fileName();
}

QString OSHelper::getInstallationBundlePath()
{
    // The install root service decides where the installed copy lives.
    return platform::services()->installRoot->installedCopyPath();
}

bool OSHelper::isRunningFromApplicationsFolder()
{
    // The install root service judges whether the running folder is its copy.
    return platform::services()->installRoot->holdsRunningCopy(QCoreApplication::applicationDirPath());
}

bool OSHelper::isInstalled()
{
    // Installed here means only that the path exists.
    return QFileInfo::exists(getInstallationBundlePath());
}
