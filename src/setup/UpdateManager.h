#pragma once

#include <QAtomicInteger>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

class Worker;
class OSHelper;

// Checks the update manifest, downloads the offered package and installs it
// through the privileged helper once its signature and version are verified.
// Checks and downloads run on the manager's own thread; the signals reach the
// GUI thread queued.
class UpdateManager : public QObject {
    Q_OBJECT
public:
    struct UpdateInfo {
        QString version;
        int major = 0;
        int minor = 0;
        int patch = 0;
        bool mandatory = false;
        QString url;
        QString whatsNewUrl;
        int versionNumber = 0;
    };

    enum UpdateError {
        NoError,
        ManifestDownloadFailed,
        UpdateDownloadFailed,
        FileDownloadFailed,
        FileDownloadInterruped,
        ParseFailed,
        MissingField,
        InvalidVersion,
        CorruptUpdateFile,
        FailedToWriteUpdateFile,
        FailedToStartInstaller,
        NotConfigured,
    };
    Q_ENUM(UpdateError)

    // Where updates come from and how they are checked. The defaults are the
    // build's settings; tests hand their own.
    struct Config {
        // Empty: no check is ever made.
        QUrl manifestUrl;
        QByteArray trustAnchorPem;
        QString teamId;
        int transferTimeoutMs = 30000;
        qint64 maxManifestSize = 1024 * 1024;
        qint64 maxPackageSize = 0;
        // Empty: a private temporary folder of this manager.
        QString downloadFolder;
        // The running version's combined number.
        int ownVersionNumber = 0;

        static Config fromBuild();
    };

    // The platform entries the manifest lists for this build.
    static constexpr const char* kPlatform = "linux";

    explicit UpdateManager(QObject* parent = nullptr);
    explicit UpdateManager(const Config& config, QObject* parent = nullptr);
    ~UpdateManager() override;

    static QString errorToString(UpdateError error);
    // False when a check or a download is in progress. Without an update
    // server a check asked for with notify answers NotConfigured through
    // onCheckForUpdateError; a silent one is refused (false).
    bool checkForUpdate(bool notify);
    // False when a download is in progress.
    bool downloadInstaller(UpdateInfo info);
    // Verifies the package and installs it; blocks the caller (the GUI thread).
    void runInstaller(QString path);

    QByteArray downloadFile(QString url, UpdateError& error, bool reportProgress);
    QJsonObject downloadUpdateInfo(UpdateError& error);
    QList<UpdateInfo> convertToList(QJsonObject json, UpdateError& error);
    // The same for `config`, without a manager (and so without its thread).
    static QList<UpdateInfo> convertToList(const QJsonObject& json, const Config& config, UpdateError& error);
    static QList<int> parseVersionNumber(QString version);
    // major·100000 + minor·1000 + patch; empty unless there are three parts
    // and the number fits an int.
    static std::optional<int> combinedVersion(const QList<int>& parts);

    const Config& config() const { return _config; }

signals:
    void onNewUpdateAvailable(UpdateManager::UpdateInfo ui);
    void onNoUpdatesAvailable();
    void onCheckForUpdateError(UpdateManager::UpdateError error);
    void onUpdateError(UpdateManager::UpdateError error);
    void onDownloadFinished(QString filepath);
    void onCheckForUpdatesStarted();
    void onCheckForUpdatesFinished();
    void onDownloadProcessStarted();
    void onDownloadProcessFinished();
    void onDownloadProgress(float perc);

private:
    void checkJob(bool notify);
    void downloadJob(const UpdateInfo& info);
    bool isUpdateHostUrl(const QString& url) const;
    static bool isUpdateHostUrl(const QString& url, const Config& config);

    QSharedPointer<Worker> _worker;
    std::atomic<bool> _checking{false};
    std::atomic<bool> _downloading{false};
    std::shared_ptr<OSHelper> _osHelper;

    struct Opaque;
    std::unique_ptr<Opaque> _d;
    const Config _config;
};

Q_DECLARE_METATYPE(UpdateManager::UpdateInfo)
