/*
 * Checks the update server's manifest for newer builds, downloads the chosen package, and installs
 * it only after its signature and version pass. checkForUpdate and downloadInstaller set a busy
 * flag and queue checkJob or downloadJob on the worker, which reports through signals.
 * downloadFile spins a local event loop for each transfer. downloadJob records every package path
 * it writes, with its offered version, in Opaque. runInstaller later looks that path up, verifies
 * the file, checks the signed version against the offered one and this build's, and installs a
 * copy of the verified bytes.
 */
#include "setup/UpdateManager.h"

#include "core/Version.h"
#include "core/Worker.h"
#include "helper/HelperConfig.h"
#include "helper/SignedPackage.h"
#include "platform/InstallRoot.h"
#include "platform/Platform.h"
#include "setup/OSHelper.h"
#include "setup/UpdateConfig.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>

namespace {


// QSaveFile replaces the target only on a successful commit. A short write cancels first, so the
// commit that follows discards the data and leaves any earlier file at path untouched.
bool writeFile(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

} // namespace

// Used from both the calling thread and the worker thread. The mutex guards the map and the lazy
// creation of both folders.
struct UpdateManager::Opaque {
    std::mutex mutex;
    // Downloaded packages and the version each was offered as.
    QMap<QString, int> downloaded;
    std::unique_ptr<QTemporaryDir> downloadDir;
    std::unique_ptr<QTemporaryDir> verifiedDir;

    // Creates the folder on first use and keeps it for the object's lifetime; QTemporaryDir
    // removes it on destruction. Returns an empty string when the folder could not be made, and
    // callers treat that as a write failure.
    QString folder(std::unique_ptr<QTemporaryDir>& dir)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!dir)
            dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/TessaryUpdate-XXXXXX"));
        return dir->isValid() ? dir->path() : QString();
    }
};

// An empty update host leaves manifestUrl empty, which turns silent checks off. combinedVersion is
// dereferenced unchecked, so the build's own three version parts must combine within int range.
UpdateManager::Config UpdateManager::Config::fromBuild()
{
    Config c;
    const QString host = QStringLiteral(TESSARY_UPDATE_HOST);
    if (!host.isEmpty())
        c.manifestUrl = QUrl(QStringLiteral("https://%1/TessaryControl/update_manifest.json").arg(host));
    c.trustAnchorPem = QByteArray(kTrustAnchorPem);
    c.teamId = QStringLiteral(TESSARY_HELPER_TEAM_ID);
    c.maxPackageSize = qint64(TESSARY_UPDATE_MAX_PACKAGE_SIZE);
    c.ownVersionNumber = *combinedVersion({core::kVersionMajor, core::kVersionMinor, core::kVersionPatch});
    return c;
}

UpdateManager::UpdateManager(QObject* parent)
    : UpdateManager(Config::fromBuild(), parent)
{
}

UpdateManager::UpdateManager(const Config& config, QObject* parent)
    : QObject(parent)
    , _d(std::make_unique<Opaque>())
    , _config(config)
{
    // Registering both types lets UpdateInfo and UpdateError travel in queued signals from the
    // worker thread.
    qRegisterMetaType<UpdateManager::UpdateInfo>();
    qRegisterMetaType<UpdateManager::UpdateError>();
    if (_config.manifestUrl.isEmpty())
        qInfo() << "UpdateManager: no update server in this build; updates are not checked";
    _worker = Worker::create(this, true);
}

UpdateManager::~UpdateManager()
{
    _osHelper.reset();
    // Stops the thread first: a job still running there uses this object.
    if (_worker)
        _worker->shutdown();
    _worker.reset();
}

QString UpdateManager::errorToString(UpdateError error)
{
    switch (error) {
    case ManifestDownloadFailed: return tr("failed to download update manifest");
    case UpdateDownloadFailed: return tr("failed to download update file");
    case FileDownloadInterruped: return tr("download was interrupted");
    case ParseFailed: return tr("failed to parse update manifest");
    case MissingField: return tr("update manifest has missing fields");
    case InvalidVersion: return tr("update manifest contains invalid version");
    case CorruptUpdateFile: return tr("corrupted update file");
    case FailedToWriteUpdateFile: return tr("failed to write update file");
    case FailedToStartInstaller: return tr("failed to start installer");
    case NotConfigured: return tr("updates are not configured in this build");
    default: return tr("no error");
    }
}

// Returns false and starts nothing while a check or download is running. It also returns false
// when no server is configured and notify is false. A notified check without a server still runs
// and reports NotConfigured.
bool UpdateManager::checkForUpdate(bool notify)
{
    if (_checking || _downloading)
        return false;
    if (_config.manifestUrl.isEmpty() && !notify)
        return false;
    // Set on the calling thread before the job is queued, so a second call made before the job
    // starts is refused.
    _checking = true;
    _worker->runFunctionAsync([this, notify](QObject*) { checkJob(notify); });
    return true;
}

void UpdateManager::checkJob(bool notify)
{
    qDebug() << "UpdateManager::onCheckForUpdatesStarted";
    emit onCheckForUpdatesStarted();
    // Someone asked and waits for an answer, even from a build that has no server.
    UpdateError error = _config.manifestUrl.isEmpty() ? NotConfigured : NoError;
    QJsonObject json;
    if (error == NoError)
        json = downloadUpdateInfo(error);
    QList<UpdateInfo> list;
    if (error == NoError)
        list = convertToList(json, error);
    if (error != NoError) {
        qDebug() << "UpdateManager::onCheckForUpdateError" << error;
        emit onCheckForUpdateError(error);
    } else if (list.isEmpty()) {
        // With no newer version, a silent check emits only the started and finished signals.
        if (notify) {
            qDebug() << "UpdateManager::onNoUpdatesAvailable";
            emit onNoUpdatesAvailable();
        }
    } else {
        // The list is sorted newest first, so the first entry is the newest. It becomes mandatory
        // if any listed entry is: optional 1.3.0 plus mandatory 1.2.0 gives 1.3.0 marked
        // mandatory.
        UpdateInfo entry = list.first();
        entry.mandatory = std::any_of(list.cbegin(), list.cend(), [](const UpdateInfo& u) { return u.mandatory; });
        qDebug() << "UpdateManager::onNewUpdateAvailable" << entry.version;
        emit onNewUpdateAvailable(entry);
    }
    qDebug() << "UpdateManager::onCheckForUpdatesFinished";
    // Cleared first, so a check started from the finished handler is accepted.
    _checking = false;
    emit onCheckForUpdatesFinished();
}

bool UpdateManager::downloadInstaller(UpdateInfo info)
{
    // exchange sets the flag and returns its old value, so only one download is accepted at a
    // time, even from concurrent callers.
    if (_downloading.exchange(true))
        return false;
    _worker->runFunctionAsync([this, info](QObject*) { downloadJob(info); });
    return true;
}

void UpdateManager::downloadJob(const UpdateInfo& info)
{
    emit onDownloadProcessStarted();
    UpdateError error = NoError;
    QByteArray data;
    // Checked again here because info is passed in by the caller of downloadInstaller rather than
    // taken from this object's own manifest.
    if (isUpdateHostUrl(info.url)) {
        data = downloadFile(info.url, error, true);
    } else {
        qWarning() << "UpdateManager: refusing a package address off the update server:" << info.url;
        error = FileDownloadFailed;
    }
    if (error != NoError) {
        // The generic transfer failure becomes the download-specific error, while
        // FileDownloadInterruped passes through unchanged.
        if (error == FileDownloadFailed)
            error = UpdateDownloadFailed;
        emit onUpdateError(error);
    } else {
        // A configured downloadFolder takes precedence; otherwise the lazily created temporary
        // folder is used.
        const QString folder = _config.downloadFolder.isEmpty() ? _d->folder(_d->downloadDir) : _config.downloadFolder;
        // Named from the parsed numbers only, never from the manifest's text.
        const QString name = QStringLiteral("Update_%1_%2_%3_%4.pkg")
                                 .arg(QStringLiteral("Tessary"))
                                 .arg(info.major)
                                 .arg(info.minor)
                                 .arg(info.patch);
        // Version 1.4.2 gives a file name ending in _1_4_2.pkg inside that folder.
        const QString path = QDir::toNativeSeparators(folder + QLatin1Char('/') + name);
        if (folder.isEmpty() || !writeFile(path, data)) {
            emit onUpdateError(FailedToWriteUpdateFile);
        } else {
            {
                std::lock_guard<std::mutex> lock(_d->mutex);
                // The key is the exact path string handed to onDownloadFinished. runInstaller
                // looks up the same string, so a differently spelled path finds no entry.
                _d->downloaded.insert(path, info.versionNumber);
            }
            emit onDownloadFinished(path);
        }
    }
    // Cleared before the finished signal, so a handler may start the next download.
    _downloading = false;
    emit onDownloadProcessFinished();
}

void UpdateManager::runInstaller(QString path)
{
    if (!_osHelper)
        _osHelper = std::make_shared<OSHelper>();

    QByteArray bytes;
    {
        QFile file(path);
        // Reads the whole file, skipping any file above maxPackageSize (0 or less means no cap).
        // An unreadable, empty or oversized file leaves bytes empty, which fails verification and
        // yields CorruptUpdateFile.
        if (file.open(QIODevice::ReadOnly) && (_config.maxPackageSize <= 0 || file.size() <= _config.maxPackageSize))
            bytes = file.readAll();
    }
    std::string content;
    std::string error;
    // verify checks the bytes against the trust anchor PEM and team id. It fills content, from
    // which the signed version is read below, or fills error for the log.
    const bool verified = !bytes.isEmpty()
        && tessary::SignedPackage::verify(std::string_view(bytes.constData(), size_t(bytes.size())),
                                          std::string_view(_config.trustAnchorPem.constData(),
                                                           size_t(_config.trustAnchorPem.size())),
                                          _config.teamId.toStdString(), content, error);
    if (!verified) {
        qWarning().noquote() << "UpdateManager: package" << path << "refused:" << QString::fromStdString(error);
        emit onUpdateError(CorruptUpdateFile);
        return;
    }
    // The signed version must be the one offered and newer than this one.
    const QList<int> parts = parseVersionNumber(QString::fromStdString(tessary::SignedPackage::version(content)));
    int offered = -1;
    {
        std::lock_guard<std::mutex> lock(_d->mutex);
        // -1 when this object did not download the path; then only the newer-than-running check
        // applies.
        offered = _d->downloaded.value(path, -1);
    }
    const int number = combinedVersion(parts).value_or(-1);
    // Running 1.2.0 is 102000. A signed 1.3.0 (103000) offered as 104000 is refused as a mismatch,
    // and a signed 1.2.0 is refused as not newer.
    if (number < 0 || number <= _config.ownVersionNumber || (offered >= 0 && number != offered)) {
        qWarning() << "UpdateManager: package" << path << "carries version" << number << "- offered" << offered
                   << ", running" << _config.ownVersionNumber;
        emit onUpdateError(CorruptUpdateFile);
        return;
    }
    // Install the bytes that were verified, from a folder only this user reads.
    const QString folder = _d->folder(_d->verifiedDir);
    // The copy's name holds only the verified number, never text from the manifest.
    const QString copy = QDir::toNativeSeparators(folder + QStringLiteral("/Update_verified_%1.pkg").arg(number));
    if (folder.isEmpty() || !writeFile(copy, bytes)) {
        emit onUpdateError(FailedToWriteUpdateFile);
        return;
    }
    const int outcome = _osHelper->installPkg(copy, platform::services()->installRoot->rootPath(), {});
    // The copy is removed whatever installPkg returns; only a non-zero outcome is reported.
    QFile::remove(copy);
    if (outcome != 0)
        emit onUpdateError(FailedToStartInstaller);
}

// Blocks the worker thread in a local QEventLoop until the reply finishes. The cap is
// maxPackageSize for packages (reportProgress) and maxManifestSize for the manifest, and 0 or less
// disables it. Returns the body, or an empty array with error set to FileDownloadFailed or
// FileDownloadInterruped.
QByteArray UpdateManager::downloadFile(QString url, UpdateError& error, bool reportProgress)
{
    error = NoError;
    QByteArray result;
    const qint64 cap = reportProgress ? _config.maxPackageSize : _config.maxManifestSize;

    // The reply returned by get is parented to this stack-local manager, so it is deleted with the
    // manager when the function returns.
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(_config.transferTimeoutMs);
    // The address was checked against the update server; a redirect may not
    // lead off it (another scheme, host or port fails the transfer).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    // Quitting the application aborts the reply, which emits finished and ends the loop.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, reply, &QNetworkReply::abort);

    qint64 received = 0;
    qint64 total = 0;
    qint64 lastStep = -1;
    bool tooLarge = false;
    bool finished = false;
    bool lengthUnknown = false;
    connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 r, qint64 t) {
        received = r;
        total = t;
        // Aborts as soon as either the received bytes or the announced total pass the cap. With a
        // 50 MB cap, a 60 MB Content-Length stops the transfer at its first progress report.
        if (cap > 0 && (r > cap || t > cap)) {
            qWarning() << "UpdateManager::downloadFile ->" << url << "is larger than" << cap << "bytes";
            tooLarge = true;
            reply->abort();
            return;
        }
        // Qt announces the size at the end of a transfer without a length;
        // such a transfer reports no progress at all.
        if (t <= 0 || !reply->header(QNetworkRequest::ContentLengthHeader).isValid())
            lengthUnknown = true;
        // Reports at most once per 256000-byte step. r = 300000 is step 1 and is reported; 400000
        // is still step 1 and is skipped; 520000 is step 2 and is reported. Once lengthUnknown is
        // set it stays set, so nothing more is reported.
        if (!lengthUnknown && t > 0 && r / 256000 != lastStep) {
            lastStep = r / 256000;
            const float perc = float(r) * 100.0f / float(t);
            qDebug() << "Downloading" << reply->url().fileName() << "->" << perc << "%";
            if (reportProgress)
                emit onDownloadProgress(perc);
        }
    });
    connect(reply, &QNetworkReply::finished, &loop, [&] {
        finished = true;
        if (reply->error() == QNetworkReply::NoError && !tooLarge) {
            qDebug() << "UpdateManager::downloadFile -> succeeded!";
            result = reply->readAll();
        } else {
            qWarning() << "UpdateManager::downloadFile -> failed! ->" << reply->errorString();
            error = FileDownloadFailed;
        }
        loop.quit();
    });
    loop.exec();

    if (!finished) {
        // The loop ended because the thread is quitting.
        finished = true;
        // Disconnected before the abort, so the finished handler, which captures this frame's
        // locals by reference, cannot run after they are gone.
        reply->disconnect();
        reply->abort();
        error = FileDownloadInterruped;
        return {};
    }
    // A transfer that ends short without a network error still counts as interrupted: 900 of 1000
    // announced bytes gives FileDownloadInterruped. An unknown length leaves total at 0 or -1, so
    // this check passes.
    if (received < total)
        error = FileDownloadInterruped;
    // Overrides the interruption, since an abort by the cap also leaves received below total.
    if (tooLarge)
        error = FileDownloadFailed;
    if (error != NoError)
        result.clear();
    return result;
}

QJsonObject UpdateManager::downloadUpdateInfo(UpdateError& error)
{
    // FileDownloadFailed becomes ManifestDownloadFailed, and an interrupted transfer keeps
    // FileDownloadInterruped. A body that parses as a JSON array gives an empty object, which
    // convertToList reads as no updates.
    const QByteArray body = downloadFile(_config.manifestUrl.toString(), error, false);
    if (error == FileDownloadFailed)
        error = ManifestDownloadFailed;
    if (error != NoError)
        return {};
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError) {
        qWarning() << "UpdateManager::downloadUpdateInfo -> error parsing json file! ->" << parse.errorString() << body;
        error = ParseFailed;
        return {};
    }
    return doc.object();
}

bool UpdateManager::isUpdateHostUrl(const QString& url) const
{
    return isUpdateHostUrl(url, _config);
}

// Accepts url only when it is well-formed, has a host and no user info, and matches the manifest's
// scheme and host ignoring case, and its effective port. A missing port counts as 443 for https
// and 80 otherwise, so an explicit :443 matches an https manifest without a port. An empty
// manifest URL has no host and matches nothing.
bool UpdateManager::isUpdateHostUrl(const QString& url, const Config& config)
{
    const QUrl u(url, QUrl::StrictMode);
    const QUrl& m = config.manifestUrl;
    return u.isValid() && !u.host().isEmpty() && u.userInfo().isEmpty()
        && u.scheme().compare(m.scheme(), Qt::CaseInsensitive) == 0
        && u.host().compare(m.host(), Qt::CaseInsensitive) == 0
        && u.port(u.scheme() == QLatin1String("https") ? 443 : 80) == m.port(m.scheme() == QLatin1String("https") ? 443 : 80);
}

QList<UpdateManager::UpdateInfo> UpdateManager::convertToList(QJsonObject json, UpdateError& error)
{
    return convertToList(json, _config, error);
}

// Keeps entries for this platform that are newer than the running build, newest first. Any entry
// missing os, version or url fails the whole manifest with MissingField, even an entry for another
// platform. A manifest without an updates key gives an empty list and NoError.
QList<UpdateManager::UpdateInfo> UpdateManager::convertToList(const QJsonObject& json, const Config& config,
                                                              UpdateError& error)
{
    error = NoError;
    QList<UpdateInfo> list;
    if (!json.contains(QStringLiteral("updates")))
        return list;
    const QJsonArray updates = json.value(QStringLiteral("updates")).toArray();
    for (const QJsonValue& value : updates) {
        const QJsonObject entry = value.toObject();
        if (!entry.contains(QStringLiteral("os")) || !entry.contains(QStringLiteral("version"))
            || !entry.contains(QStringLiteral("url"))) {
            error = MissingField;
            return {};
        }
        // Entries for other platforms are skipped before their url and version are checked.
        if (entry.value(QStringLiteral("os")).toString() != QLatin1String(kPlatform))
            continue;
        const QString url = entry.value(QStringLiteral("url")).toString();
        // A package address off the update server counts as no address.
        if (!isUpdateHostUrl(url, config)) {
            error = MissingField;
            return {};
        }
        const QString version = entry.value(QStringLiteral("version")).toString();
        const QList<int> parts = parseVersionNumber(version);
        // parseVersionNumber never fails, so only the part count matters here: "1.2" gives
        // InvalidVersion, while "1.x.3" passes as 1.0.3.
        if (parts.size() != 3) {
            error = InvalidVersion;
            return {};
        }
        const std::optional<int> combinedNumber = combinedVersion(parts);
        // A version that does not fit in int, or is not newer than this build, is skipped without
        // setting an error.
        if (!combinedNumber || *combinedNumber <= config.ownVersionNumber)
            continue;
        const int number = *combinedNumber;
        UpdateInfo info;
        info.version = version;
        info.major = parts[0];
        info.minor = parts[1];
        info.patch = parts[2];
        info.mandatory = entry.value(QStringLiteral("mandatory")).toBool(false);
        info.url = url;
        info.whatsNewUrl = entry.value(QStringLiteral("whats_new_url")).toString();
        info.versionNumber = number;
        list.append(info);
    }
    // stable_sort keeps manifest order among equal version numbers, so the earlier duplicate comes
    // first.
    std::stable_sort(list.begin(), list.end(),
                     [](const UpdateInfo& a, const UpdateInfo& b) { return a.versionNumber > b.versionNumber; });
    return list;
}

std::optional<int> UpdateManager::combinedVersion(const QList<int>& parts)
{
    if (parts.size() != 3)
        return std::nullopt;
    // Worked out in 64 bits: a number beyond int cannot be newer in any
    // meaningful way, and the int sum would overflow.
    const qint64 wide = qint64(parts[0]) * 100000 + qint64(parts[1]) * 1000 + qint64(parts[2]);
    if (wide > INT_MAX || wide < INT_MIN)
        return std::nullopt;
    return int(wide);
}

// Keeps empty parts and turns every part that is not a base-10 integer into 0: "2..5" gives [2, 0,
// 5], and an empty string gives [0].
QList<int> UpdateManager::parseVersionNumber(QString version)
{
    QList<int> numbers;
    for (const QString& part : version.split(QLatin1Char('.'), Qt::KeepEmptyParts)) {
        bool ok = false;
        const int n = part.toInt(&ok, 10);
        numbers.append(ok ? n : 0);
    }
    return numbers;
}
