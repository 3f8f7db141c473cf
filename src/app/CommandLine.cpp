/*
 * Parses the four options once, at construction, into a flag and three raw strings that the
 * accessors hand back unchanged. sleepIfAsked and removeBundleIfAsked act only on those stored
 * strings. The sleep value goes through positiveMs. A bundle path must first pass
 * isRemovableBundleCopy, and then OSHelper::removeBundle does the deletion with the running and
 * installed folders passed again. Both static helpers use none of the parsed state, so they can be
 * called on their own.
 */
#include "app/CommandLine.h"

#include "setup/OSHelper.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

CommandLine::CommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption sleepOption(QStringList{QStringLiteral("s"), QStringLiteral("sleep")},
                                         QStringLiteral("Sleep Time before launch in ms"), QStringLiteral("sleep"));
    const QCommandLineOption bundleOption(QStringList{QStringLiteral("b"), QStringLiteral("bundle")},
                                          QStringLiteral("Bundle to delete"), QStringLiteral("bundle"));
    const QCommandLineOption quitOption(QStringList{QStringLiteral("q"), QStringLiteral("quit")},
                                        QStringLiteral("Quits the app after waiting for ms"), QStringLiteral("quit"));
    const QCommandLineOption uninstallOption(QStringList{QStringLiteral("u"), QStringLiteral("uninstall")},
                                             QStringLiteral("Uninstalls extension"));
    parser.addOption(sleepOption);
    parser.addOption(bundleOption);
    parser.addOption(quitOption);
    parser.addOption(uninstallOption);
    // On an unknown option, or an option given without its value, process prints the parser's
    // error and ends the application, so the assignments below only ever see a valid command line.
    parser.process(arguments);

    _uninstall = parser.isSet(uninstallOption);
    _sleep = parser.value(sleepOption);
    _bundle = parser.value(bundleOption);
    _quit = parser.value(quitOption);
}

bool CommandLine::uninstall() const
{
    return _uninstall;
}

QString CommandLine::sleepValue() const
{
    return _sleep;
}

QString CommandLine::bundleValue() const
{
    return _bundle;
}

QString CommandLine::quitValue() const
{
    return _quit;
}

void CommandLine::sleepIfAsked() const
{
    if (_sleep.isEmpty())
        return;
    qDebug() << "Found sleep arg" << _sleep;
    // positiveMs gives 0 for "abc", "0" or "-5", so those are logged but cause no sleep; "500"
    // blocks the calling thread for 500 ms.
    if (const int ms = positiveMs(_sleep))
        QThread::msleep(static_cast<unsigned long>(ms));
}

void CommandLine::removeBundleIfAsked() const
{
    if (_bundle.isEmpty())
        return;
    qDebug() << "Found bundle arg" << _bundle;
    const QString runningDir = QCoreApplication::applicationDirPath();
    const QString executableName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The path is checked before any removal, and a refusal is logged without touching the disk.
    if (!isRemovableBundleCopy(_bundle, runningDir, OSHelper::getInstallationBundlePath(), executableName)) {
        qWarning().noquote() << "Refusing to delete" << _bundle
                             << "- not an absolute, canonical copy of this application other than the running or installed one";
        return;
    }
    // Only the files the bundle lists: the folder may hold the user's own.
    QString error;
    if (!OSHelper::removeBundle(_bundle, runningDir, OSHelper::getInstallationBundlePath(), &error))
        qWarning().noquote() << "Refusing to delete" << _bundle << "-" << error;
}

int CommandLine::positiveMs(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // Base 10 means "0x10" fails to parse, and a number too large for an int also fails; both give
    // 0, as does any value below 1.
    return ok && value >= 1 ? value : 0;
}

bool CommandLine::isRemovableBundleCopy(const QString& path, const QString& runningDir, const QString& installedDir,
                                        const QString& executableName)
{
    // Relative paths are rejected because resolving them would depend on the current working
    // directory.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QFileInfo info(path);
    // Canonical: it exists and names itself without symbolic links, "." or "..".
    const QString canonical = info.canonicalFilePath();
    // An empty canonical path means the folder does not exist. A difference rejects trailing
    // slashes, links and "..": "/opt/app/" canonicalises to "/opt/app" and is refused.
    if (canonical.isEmpty() || canonical != path || !info.isDir())
        return false;
    const QFileInfo executable(QDir(canonical).filePath(executableName));
    // The folder must hold a regular executable file, not a link, with the same name as the
    // running binary.
    if (executable.isSymLink() || !executable.isFile() || !executable.isExecutable())
        return false;
    auto sameOrInside = [&canonical](const QString& other) {
        if (other.isEmpty())
            return false;
        const QString c = QFileInfo(other).canonicalFilePath();
        const QString o = c.isEmpty() ? QDir::cleanPath(other) : c;
        // The added '/' means a copy at "/opt/app" blocks "/opt/app/bin" but not "/opt/apps". A
        // path that does not exist is compared in cleaned form, and an empty one never blocks.
        return o == canonical || o.startsWith(canonical + QLatin1Char('/'));
    };
    return !sameOrInside(runningDir) && !sameOrInside(installedDir);
}
