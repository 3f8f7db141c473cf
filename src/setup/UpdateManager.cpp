#include "setup/UpdateManager.h"

#include <QDebug>

UpdateManager::UpdateManager(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<UpdateManager::UpdateInfo>();
    qInfo() << "UpdateManager: stand-in, updates are not checked yet";
}

UpdateManager::~UpdateManager() = default;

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
    default: return tr("no error");
    }
}

bool UpdateManager::checkForUpdate(bool)
{
    return false;
}

bool UpdateManager::downloadInstaller(UpdateInfo)
{
    return false;
}

void UpdateManager::runInstaller(QString)
{
    emit onUpdateError(FailedToStartInstaller);
}
