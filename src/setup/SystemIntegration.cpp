/*
 * Opens the system-settings panes for camera, microphone and the virtual camera extension,
 * registers or removes the login item, and reads the system's product version. Each call fetches
 * the link, login-item or system-info service from platform::services() when it runs, so it uses
 * whichever services are in place at that moment.
 */
#include "setup/SystemIntegration.h"

#include "platform/LoginItems.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLinks.h"

#include <QCoreApplication>
#include <QDebug>
#include <QStringList>
#include <QTimer>

void SystemIntegration::openCameraSettings()
{
    platform::services()->systemLinks->openAddress(
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"));
}

void SystemIntegration::openMicrophoneSettings()
{
    platform::services()->systemLinks->openAddress(
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"));
}

void SystemIntegration::openExtensionSettings(int repeatMs)
{
    const auto links = platform::services()->systemLinks;
    // A major version above 14 opens the extensions pane. Version 14 or below, or an unreadable
    // version (which reads as 0), opens the general security pane once and never repeats it.
    if (osVersionPart(0) > 14) {
        const QString address = QStringLiteral("x-apple.systempreferences:com.apple.ExtensionsPreferences");
        links->openAddress(address);
        // With no application object no timer can be scheduled, so the pane opens only once. The
        // lambda copies links and address, so both stay valid after this call returns.
        if (QCoreApplication* app = QCoreApplication::instance())
            QTimer::singleShot(repeatMs, app, [links, address] { links->openAddress(address); });
    } else {
        links->openAddress(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?General"));
    }
}

void SystemIntegration::setLaunchAtLogin(bool enabled)
{
    const auto loginItems = platform::services()->loginItems;
    QString error;
    if (enabled) {
        if (loginItems->registerApp(&error))
            qInfo() << "SMAppService: Login item was successfully added.";
        else
            qWarning().noquote() << "SMAppService: Failed to add login item:" << error;
    } else {
        if (loginItems->unregisterApp(&error))
            qInfo() << "SMAppService: Login item was successfully removed.";
        else
            qWarning().noquote() << "SMAppService: Failed to remove login item:" << error;
    }
}

int SystemIntegration::osVersionPart(int index)
{
    return versionPart(platform::services()->systemInfo->productVersion(), index);
}

int SystemIntegration::versionPart(const QString& productVersion, int index)
{
    // Splitting "14.2" gives part 0 = 14 and part 1 = 2. Part 2 is out of range and gives 0, as
    // does any negative index.
    const QStringList parts = productVersion.split(QLatin1Char('.'));
    if (index < 0 || index >= parts.size())
        return 0;
    bool ok = false;
    // A part that is not a base-10 integer, such as "3b" or an empty part, fails toInt and gives
    // 0.
    const int value = parts.at(index).toInt(&ok, 10);
    return ok ? value : 0;
}
