#pragma once

// The preview on the simulated product: the grabber started on the virtual
// camera as the main window starts it, at 640x360. True once it runs.
#include "media/CameraGrabber.h"
#include "platform/sim/VirtualCameraHost.h"

inline bool startOnVirtualCamera(CameraGrabber& grabber)
{
    using platform::sim::VirtualCameraHost;
    const int index = int(grabber.getDevicesList().indexOf(VirtualCameraHost::cameraName()));
    return index >= 0
        && grabber.startCamera(640, 360, index, VirtualCameraHost::cameraName(), QStringLiteral("Tessary Camera"))
        && grabber.isRunning();
}
