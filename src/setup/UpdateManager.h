#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// Stand-in for the update manager: it never checks.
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
    };
    Q_ENUM(UpdateError)

    explicit UpdateManager(QObject* parent = nullptr);
    ~UpdateManager() override;

    static QString errorToString(UpdateError error);
    bool checkForUpdate(bool notify);
    bool downloadInstaller(UpdateInfo info);
    void runInstaller(QString path);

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
};

Q_DECLARE_METATYPE(UpdateManager::UpdateInfo)
