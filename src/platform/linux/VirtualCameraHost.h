#pragma once

#include "platform/VideoFrame.h"
#include "platform/VirtualCameraHost.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

namespace platform::lnx {

// The loopback node that plays the camera extension's part: driver
// "v4l2loopback" and card "Tessary vCam", both required.
bool isTessaryLoopback(const QString& driver, const QString& card);

// The path of that node under devRoot, or empty when the module is not loaded.
QString findTessaryLoopback(const QString& devRoot);

// BGRA (any size) to packed YUYV at width x height (even width), BT.601
// limited range, nearest-neighbour scaled. `out` holds width * height * 2 bytes.
void bgraToYuyv(const VideoFrame& frame, std::uint8_t* out, int width, int height);

// The virtual camera on a v4l2loopback device: one device (the extension's
// uid) with streams [source, sink]. Frames enqueued on the sink are written
// to the loopback as 1280x720 YUYV; when none comes the last one is written
// again once a second so consumers keep a picture. The client count is not
// available from the module: the property is absent (= clients).
class VirtualCameraHost final : public platform::VirtualCameraHost {
public:
    explicit VirtualCameraHost(QString devRoot = QStringLiteral("/dev"));
    ~VirtualCameraHost() override;

    QList<ObjectId> devices() const override;
    QString deviceUid(ObjectId device) const override;
    QList<ObjectId> streams(ObjectId device) const override;
    std::shared_ptr<SinkQueue> copyBufferQueue(ObjectId stream, int* status) override;
    int startStream(ObjectId device, ObjectId stream) override;
    int stopStream(ObjectId device, ObjectId stream) override;
    std::optional<QString> clientCount(ObjectId stream) const override;

    QString findNode() const { return findTessaryLoopback(_devRoot); }

private:
    void write(int fd);

    const QString _devRoot;
    const std::shared_ptr<SinkQueue> _queue;
    const VideoFramePtr _wake; // an empty frame that wakes the writer on stop
    mutable std::mutex _mutex;
    int _fd = -1;
    std::thread _writer;
    std::atomic<bool> _stop{false};
};

} // namespace platform::lnx
