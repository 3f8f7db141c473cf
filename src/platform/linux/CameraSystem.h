#pragma once

#include "platform/CameraSystem.h"

#include <QString>

namespace platform::lnx {

// What sysfs says about a video4linux node.
struct SysfsVideoNode {
    QString name;        // the driver's name for the node
    QString usbDevice;   // sysfs name of its USB device ("1-2.3"); empty when not USB
    quint32 locationId = 0;
    QString vendorId;    // four hex digits, from the USB device
    QString productId;
};

// Reads class/video4linux/<node> under sysfsRoot: the node's "device" link
// leads to a USB interface ("1-2:1.0") whose parent is the USB device.
SysfsVideoNode readSysfsVideoNode(const QString& sysfsRoot, const QString& node);

// A node that captures video frames with streaming I/O: not uvcvideo's
// metadata node nor an output-only node (V4L2 device capabilities).
bool isVideoCaptureNode(quint32 deviceCaps);

// A USB camera's id is its location text followed by vendor and product id,
// so it begins with the location text of its control unit; any other camera
// is named by its bus info.
QString cameraUniqueId(const SysfsVideoNode& sysfs, const QString& busInfo);

// Whether a dequeued buffer holds a whole frame of the negotiated format;
// `why` says what is wrong otherwise.
bool checkFrameGeometry(quint32 pixelFormat, int width, int height, int bytesPerLine, quint32 bytesUsed,
                        QString* why = nullptr);

// Nearest-neighbour scale of packed 24-bit BGR into a BGRA frame.
void scaleBgr24ToBgra(const std::uint8_t* src, int srcWidth, int srcHeight, int srcBytesPerLine, VideoFrame& dst);

// Camera access: authorized when the capture nodes open, denied when one
// exists and none does. The camera permission reads the same.
CameraSystem::Authorization cameraAccess(const QString& devRoot = QStringLiteral("/dev"));

// Capture through V4L2 (mmap streaming), converted with libv4lconvert and
// scaled to the requested size.
class CameraSystem final : public platform::CameraSystem {
public:
    explicit CameraSystem(QString sysfsRoot = QStringLiteral("/sys"), QString devRoot = QStringLiteral("/dev"));

    QList<CameraDevice> devices() const override;
    Authorization authorization() const override;
    void requestAccess(std::function<void(bool granted)> answer) override;
    std::unique_ptr<CaptureSession> createSession(const CameraDevice& device) override;

private:
    struct Node {
        CameraDevice device;
        QString path;
    };
    QList<Node> scan() const;

    const QString _sysfsRoot;
    const QString _devRoot;
};

} // namespace platform::lnx
