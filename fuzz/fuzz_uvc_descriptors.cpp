// The UVC descriptor walk: a camera's class-specific video-control
// descriptors as the device reports them, then every control the walk found
// read and written through the simulated camera.

#include "FuzzSupport.h"

#include "media/uvc/UVCController.h"
#include "media/uvc/UVCLog.h"
#include "media/uvc/Uvc.h"
#include "platform/sim/UvcBus.h"
#include "platform/sim/World.h"

#include <QCoreApplication>

#include <cstdint>

namespace {

std::shared_ptr<platform::sim::World> g_world;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::quietQt();
    uvc::setDiagnosticSink([](const std::string&) {});
    new QCoreApplication(*argc, *argv);
    g_world = platform::sim::World::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray descriptors(reinterpret_cast<const char*>(data), qsizetype(size));
    g_world->uvcBus->setDescriptors(platform::sim::UvcBus::kCameraKey, descriptors);
    for (const auto& controller : uvc::UVCController::uvcControllers(*g_world->uvcBus)) {
        for (const auto& record : uvc::listControls(controller.get()))
            uvc::setLongValue(controller.get(), record.name, record.max);
    }
    return 0;
}
