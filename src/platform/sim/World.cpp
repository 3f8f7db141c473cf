/*
 * Builds the simulated platform: one instance of each simulated service, wired where one needs
 * another, gathered into a Services record for platform code. install() makes a fresh world and
 * registers its services as the process's platform. shared() lazily builds one process-wide world
 * scripted as a first run on a realtime clock. The Services record holds the same pointers as the
 * world's members, so scripting a member changes what the installed services do.
 */
#include "platform/sim/World.h"

#include "platform/sim/AudioDeviceControl.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/ColorScheme.h"
#include "platform/sim/ExtensionManager.h"
#include "platform/sim/VirtualCameraHost.h"
#include "platform/sim/InstallRoot.h"
#include "platform/sim/LoginItems.h"
#include "platform/sim/PersonScene.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/Permissions.h"
#include "platform/sim/PrivilegedRunner.h"
#include "platform/sim/PersonSegmenter.h"
#include "platform/sim/VirtualAudioDriver.h"
#include "platform/sim/SystemInfo.h"
#include "platform/sim/SystemLinks.h"
#include "platform/sim/UvcBus.h"

#include <QDebug>

#include <mutex>

namespace platform::sim {

// Members are initialized in declaration order. privilegedRunner, cameraSystem, virtualCameraHost
// and uvcBus take members declared before them, so the order in World.h must keep those
// dependencies first.
World::World()
    : permissions(std::make_shared<Permissions>())
    , installRoot(std::make_shared<InstallRoot>())
    , colorScheme(std::make_shared<ColorScheme>())
    , systemLinks(std::make_shared<SystemLinks>())
    , loginItems(std::make_shared<LoginItems>())
    , systemInfo(std::make_shared<SystemInfo>())
    , pictureControls(std::make_shared<PictureControls>())
    , privilegedRunner(std::make_shared<PrivilegedRunner>(installRoot))
    , audioDeviceControl(std::make_shared<AudioDeviceControl>())
    , cameraSystem(std::make_shared<CameraSystem>(permissions, pictureControls))
    , extensionManager(std::make_shared<ExtensionManager>())
    , virtualCameraHost(std::make_shared<VirtualCameraHost>(cameraSystem, extensionManager))
    , uvcBus(std::make_shared<UvcBus>(pictureControls))
    , personSegmenter(std::make_shared<PersonSegmenter>())
    , virtualAudioDriver(std::make_shared<VirtualAudioDriver>())
{
    // As on a machine where the setup has run; activation tests start from NotInstalled.
    extensionManager->setState(ExtensionManager::State::Active);
    // pictureControls is not put in Services; platform code reaches it only through cameraSystem
    // and uvcBus.
    auto s = std::make_shared<Services>();
    s->backend = Backend::Sim;
    s->permissions = permissions;
    s->installRoot = installRoot;
    s->colorScheme = colorScheme;
    s->systemLinks = systemLinks;
    s->loginItems = loginItems;
    s->systemInfo = systemInfo;
    s->privilegedRunner = privilegedRunner;
    s->audioDeviceControl = audioDeviceControl;
    s->cameraSystem = cameraSystem;
    s->virtualCameraHost = virtualCameraHost;
    s->extensionManager = extensionManager;
    s->uvcBus = uvcBus;
    s->personSegmenter = personSegmenter;
    s->virtualAudioDriver = virtualAudioDriver;
    _services = s;
}

World::~World() = default;

std::shared_ptr<World> World::install()
{
    auto world = std::make_shared<World>();
    // The caller keeps the world for scripting; the installed Services point at the same objects.
    platform::install(world->services());
    return world;
}

std::shared_ptr<World> World::shared()
{
    // The function-local statics and the mutex make the first caller build the world; later
    // callers get that same world, which lives until the program exits.
    static std::mutex mutex;
    static std::shared_ptr<World> world;
    std::lock_guard<std::mutex> lock(mutex);
    if (!world) {
        world = std::make_shared<World>();
        world->cameraSystem->setClock(CameraSystem::Clock::Realtime);
        // A person in view, so every effect shows; the test scene when the
        // set-up script has not fetched the photograph.
        const QString picture = PersonScene::defaultPicturePath();
        auto person = PersonScene::load(picture);
        // The log names the photograph's path, or says that it is missing when load returns null.
        qInfo().noquote() << "simulated camera:"
                          << (person ? picture
                                     : QStringLiteral("test scene (no photograph at %1; scripts/setup.sh "
                                                      "fetches it)")
                                           .arg(picture));
        world->cameraSystem->setPersonScene(std::move(person));
        // The application's world is a machine where the setup has not run
        // yet: the wizard walks every step (answered as a user would).
        for (auto kind : {Permissions::Kind::Camera, Permissions::Kind::Microphone})
            world->permissions->setStatus(kind, Permissions::Status::Undetermined);
        // Undoes the constructor's Active state and the driver's installed default, so the wizard
        // has every step to do.
        world->extensionManager->setState(ExtensionManager::State::NotInstalled);
        world->virtualAudioDriver->setInstalled(false);
    }
    return world;
}

std::shared_ptr<const Services> World::services() const
{
    return _services;
}

} // namespace platform::sim
