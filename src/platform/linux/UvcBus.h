#pragma once

#include "platform/UvcBus.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace platform::lnx {

// The system calls made on V4L2 capture nodes; tests replace them with a stub.
class VideoNodeIo {
public:
    virtual ~VideoNodeIo() = default;
    // A file descriptor, or -errno.
    virtual int open(const QByteArray& path);
    virtual void close(int fd);
    // 0, or -errno.
    virtual int ioctl(int fd, unsigned long request, void* arg);
};

// USB Video Class devices from sysfs. uvcvideo owns the video-control
// interface, so requests are carried out as V4L2 extended-control calls on the
// camera's capture node (raw USB requests would need the driver detached).
class UvcBus final : public uvc::transport::Bus {
public:
    // `sysfsRoot` holds bus/usb/devices; capture nodes are opened under `devRoot`.
    UvcBus(QString sysfsRoot, QString devRoot, std::shared_ptr<VideoNodeIo> io = nullptr);
    ~UvcBus() override;

    QList<uvc::transport::DeviceInfo> devices() override;
    std::unique_ptr<uvc::transport::Interface> videoControlInterface(const uvc::transport::DeviceInfo& device) override;

    // The descriptors between the video-control interface descriptor with this
    // number and the next interface, from a sysfs `descriptors` blob.
    static QByteArray classDescriptorsAfterInterface(const QByteArray& raw, quint8 interfaceNumber);

private:
    QString _sysfsRoot;
    QString _devRoot;
    std::shared_ptr<VideoNodeIo> _io;
};

} // namespace platform::lnx
