#pragma once

#include "platform/Platform.h"

#include <memory>

namespace platform::sim {

class Permissions;
class InstallRoot;
class ColorScheme;
class SystemLinks;
class LoginItems;
class SystemInfo;
struct PictureControls;
class PrivilegedRunner;
class AudioDeviceControl;
class CameraSystem;
class ExtensionManager;
class VirtualCameraHost;
class UvcBus;
class PersonSegmenter;
class VirtualAudioDriver;

// The simulated product and the system around it. Tests create a fresh world,
// script it and install it; the running application uses the shared one.
class World : public std::enable_shared_from_this<World> {
public:
    World();
    ~World();

    // A new world whose services are installed as the process's platform.
    static std::shared_ptr<World> install();
    // The world the application runs on when the simulated platform is
    // chosen: a first run, with access undecided and nothing installed.
    static std::shared_ptr<World> shared();

    std::shared_ptr<const Services> services() const;

    const std::shared_ptr<Permissions> permissions;
    const std::shared_ptr<InstallRoot> installRoot;
    const std::shared_ptr<ColorScheme> colorScheme;
    const std::shared_ptr<SystemLinks> systemLinks;
    const std::shared_ptr<LoginItems> loginItems;
    const std::shared_ptr<SystemInfo> systemInfo;
    // Shared by the simulated camera's frame generator and its control unit.
    const std::shared_ptr<PictureControls> pictureControls;
    // Privileged runs: the real helper against the install root, or a script.
    const std::shared_ptr<PrivilegedRunner> privilegedRunner;
    const std::shared_ptr<AudioDeviceControl> audioDeviceControl;
    // Tests start on the manual clock, the shared world on the realtime one.
    const std::shared_ptr<CameraSystem> cameraSystem;
    // The camera extension, active from the start.
    const std::shared_ptr<ExtensionManager> extensionManager;
    const std::shared_ptr<VirtualCameraHost> virtualCameraHost;
    // The synthetic camera's USB Video Class unit (writes act on pictureControls).
    const std::shared_ptr<UvcBus> uvcBus;
    const std::shared_ptr<PersonSegmenter> personSegmenter;
    // The virtual audio device: installed unless a test says otherwise.
    const std::shared_ptr<VirtualAudioDriver> virtualAudioDriver;

private:
    std::shared_ptr<const Services> _services;
};

} // namespace platform::sim
