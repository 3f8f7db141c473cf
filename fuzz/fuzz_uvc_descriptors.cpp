// The UVC descriptor walk: a camera's class-specific video-control
// descriptors as the device reports them, then every control the walk found
// read and written through the simulated camera.

#include "FuzzSupport.h"

#include "media/uvc/UVCController.h"
#include "media/uvc/UVCLog.h"
#include "media/uvc/Uvc.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/UvcBus.h"

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietQt();
    uvc::setDiagnosticSink([](const std::string&) {});
    return 0;
}

// Every input starts from a new camera: what one input wrote never shapes the
// next, so a reproducer replays alone, and nothing accumulates over a long run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::sim::UvcBus bus(std::make_shared<platform::sim::PictureControls>());
    const QByteArray descriptors(reinterpret_cast<const char*>(data), qsizetype(size));
    bus.setDescriptors(platform::sim::UvcBus::kCameraKey, descriptors);
    for (const auto& controller : uvc::UVCController::uvcControllers(bus)) {
        for (const auto& record : uvc::listControls(controller.get()))
            uvc::setLongValue(controller.get(), record.name, record.max);
    }
    return 0;
}
