/*
 * Builds the Linux set of platform services and lists the video devices sysfs names.
 * createServices constructs each backend once. The extension manager gets the same privileged
 * runner instance stored in the services record. attachedCameraNames reads the name file of each
 * video4linux entry in name order.
 */
#include "platform/linux/Services.h"

#include "platform/linux/AudioDeviceControl.h"
#include "platform/linux/CameraSystem.h"
#include "platform/linux/ColorScheme.h"
#include "platform/linux/ExtensionManager.h"
#include "platform/linux/VirtualCameraHost.h"
#include "platform/linux/InstallRoot.h"
#include "platform/linux/LoginItems.h"
#include "platform/linux/Permissions.h"
#include "platform/linux/PrivilegedRunner.h"
#include "platform/linux/PersonSegmenter.h"
#include "platform/linux/VirtualAudioDriver.h"
#include "platform/linux/SystemInfo.h"
#include "platform/linux/SystemLinks.h"
#include "platform/linux/UvcBus.h"

#include <QDir>
#include <QFile>

namespace platform::lnx {

std::shared_ptr<const Services> createServices()
{
    auto s = std::make_shared<Services>();
    s->backend = Backend::Linux;
    s->permissions = std::make_shared<Permissions>();
    s->installRoot = std::make_shared<InstallRoot>();
    // The ColorScheme constructor may block for up to a second on the portal call.
    s->colorScheme = std::make_shared<ColorScheme>();
    s->systemLinks = std::make_shared<SystemLinks>();
    s->loginItems = std::make_shared<LoginItems>();
    s->systemInfo = std::make_shared<SystemInfo>();
    s->privilegedRunner = std::make_shared<PrivilegedRunner>();
    s->audioDeviceControl = std::make_shared<AudioDeviceControl>();
    s->cameraSystem = std::make_shared<CameraSystem>();
    s->virtualCameraHost = std::make_shared<VirtualCameraHost>();
    // Must come after privilegedRunner is assigned, since it takes that pointer.
    s->extensionManager = std::make_shared<ExtensionManager>(s->privilegedRunner);
    s->uvcBus = std::make_shared<UvcBus>(QStringLiteral("/sys"), QStringLiteral("/dev"));
    s->personSegmenter = std::make_shared<PersonSegmenter>();
    s->virtualAudioDriver = std::make_shared<VirtualAudioDriver>();
    return s;
}

QStringList attachedCameraNames(const QString& sysfsRoot)
{
    QStringList names;
    const QDir dir(sysfsRoot + QStringLiteral("/class/video4linux"));
    // Entries whose name file cannot be opened are skipped, so the list can be shorter than the
    // directory.
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile f(dir.filePath(entry) + QStringLiteral("/name"));
        if (f.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(f.readAll()).trimmed();
    }
    return names;
}

} // namespace platform::lnx
