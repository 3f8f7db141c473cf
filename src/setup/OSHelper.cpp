#include "setup/OSHelper.h"

#include "platform/InstallRoot.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QFileInfo>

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
    return platform::services()->installRoot->installedCopyPath();
}
