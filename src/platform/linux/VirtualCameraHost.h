#pragma once

#include "platform/VideoFrame.h"
#include "platform/VirtualCameraHost.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace platform::lnx {

// The driver name v4l2loopback reports in VIDIOC_QUERYCAP (with a space,
// unlike the module's name).
inline constexpr char kLoopbackDriver[] = "v4l2 loopback";

// The loopback node that plays the camera extension's part: driver
// "v4l2 loopback" and card "Tessary vCam", both required.
bool isTessaryLoopback(const QString& driver, const QString& card);

// The path of that node under devRoot, or empty when the module is not loaded.
QString findTessaryLoopback(const QString& devRoot);

// BGRA (any size) to packed YUYV at width x height (even width), BT.601
// limited range, nearest-neighbour scaled. `out` holds width * height * 2 bytes.
void bgraToYuyv(const VideoFrame& frame, std::uint8_t* out, int width, int height);

// How many descriptors of this user's processes (under procRoot, as in
// /proc) are open on the character device `node`, leaving out descriptor
// ownFd of process ownPid; -1 when `node` is no character device.
int countNodeOpeners(const QString& procRoot, const QString& node, uid_t uid, pid_t ownPid, int ownFd);

// The virtual camera on a v4l2loopback device: one device (the extension's
// uid) with streams [source, sink]. Frames enqueued on the sink are written
// to the loopback as 1280x720 YUYV. While none comes (at the start, and once
// a second without one) a black frame is written instead, so consumers keep
// getting frames, and one that opens the node later never gets the last
// picture of a camera that has stopped: the driver hands a new reader the
// frame written last. For the same reason a blank is done only once the
// writer has written it, and the writer's last frame on a stop is black.
// v4l2loopback counts no readers, so the client count is
// the number of descriptors this user's processes hold open on the node,
// besides our writer's; absent (= clients) while the sink is not streaming.
class VirtualCameraHost final : public platform::VirtualCameraHost {
public:
    explicit VirtualCameraHost(QString devRoot = QStringLiteral("/dev"), QString procRoot = QStringLiteral("/proc"));
    ~VirtualCameraHost() override;

    QList<ObjectId> devices() const override;
    QString deviceUid(ObjectId device) const override;
    QList<ObjectId> streams(ObjectId device) const override;
    std::shared_ptr<SinkQueue> copyBufferQueue(ObjectId stream, int* status) override;
    int startStream(ObjectId device, ObjectId stream) override;
    int stopStream(ObjectId device, ObjectId stream) override;
    bool blankStream(ObjectId stream, int timeoutMs) override;
    std::optional<QString> clientCount(ObjectId stream) const override;

    QString findNode() const { return findTessaryLoopback(_devRoot); }

    // Frames written whole, and frames the driver did not take.
    quint64 framesWritten() const { return _written; }
    quint64 framesDropped() const { return _dropped; }

private:
    void write(int fd);
    bool writeFrame(int fd, const std::vector<std::uint8_t>& frame);
    // On the writer: writes `black` when a blank was asked for since the
    // last one, and tells the askers; true when it did.
    bool blankIfAsked(int fd, const std::vector<std::uint8_t>& black);

    const QString _devRoot;
    const QString _procRoot;
    const std::shared_ptr<SinkQueue> _queue;
    const VideoFramePtr _wake; // an empty frame that wakes the writer on stop
    mutable std::mutex _mutex;
    int _fd = -1;
    QString _node; // the node _fd writes to
    std::thread _writer;
    std::atomic<quint64> _written{0};
    std::atomic<quint64> _dropped{0};
    std::atomic<bool> _stop{false};
    // Blanks asked for and written, counted; the writer holds _blankMutex
    // only to read or set them, never across a write.
    std::mutex _blankMutex;
    std::condition_variable _blanked;
    bool _writing = false; // a writer runs and will answer
    quint64 _blanksAsked = 0;
    quint64 _blanksDone = 0;
};

} // namespace platform::lnx
