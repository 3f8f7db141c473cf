#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace uvc::transport {
class Bus;
}

namespace platform {

class Permissions;
class InstallRoot;
class ColorScheme;
class SystemLinks;
class LoginItems;
class SystemInfo;
class PrivilegedRunner;
class AudioDeviceControl;
class CameraSystem;
class VirtualCameraHost;
class ExtensionManager;
class PersonSegmenter;
class VirtualAudioDriver;

enum class Backend { Sim, Linux };

// Every operating-system service the application uses, as one set. The
// factory fills it once per process from TESSARY_PLATFORM; tests install a
// simulated world instead.
struct Services {
    Backend backend = Backend::Sim;
    std::shared_ptr<Permissions> permissions;
    std::shared_ptr<InstallRoot> installRoot;
    std::shared_ptr<ColorScheme> colorScheme;
    std::shared_ptr<SystemLinks> systemLinks;
    std::shared_ptr<LoginItems> loginItems;
    std::shared_ptr<SystemInfo> systemInfo;
    std::shared_ptr<PrivilegedRunner> privilegedRunner;
    std::shared_ptr<AudioDeviceControl> audioDeviceControl;
    std::shared_ptr<CameraSystem> cameraSystem;
    std::shared_ptr<VirtualCameraHost> virtualCameraHost;
    std::shared_ptr<ExtensionManager> extensionManager;
    std::shared_ptr<uvc::transport::Bus> uvcBus;
    std::shared_ptr<PersonSegmenter> personSegmenter;
    std::shared_ptr<VirtualAudioDriver> virtualAudioDriver;
};

// The installed set, created from the environment on first use. Safe on any thread.
std::shared_ptr<const Services> services();

// Replaces the installed set (tests, before the components are created).
void install(std::shared_ptr<const Services> services);

// The backend for a TESSARY_PLATFORM value ("sim", "linux", "auto" or empty)
// given the names of the attached cameras. Empty means linux; "auto" picks
// linux only when a Tessary Camera is attached; an unknown value falls back to auto.
Backend chooseBackend(const QString& setting, const QStringList& cameraNames);

QString backendName(Backend backend);

} // namespace platform
