#pragma once

#include "platform/VideoFrame.h"
#include "platform/VirtualCameraHost.h"

#include <mutex>
#include <thread>

namespace platform::sim {

class CameraSystem;
class ExtensionManager;

// The simulated camera extension's device. While the extension is active it
// publishes the device (streams: source, sink) and a camera "Tessary vCam"
// that delivers the latest sink frame scaled to the capture's size. A
// consumer thread takes frames off the sink queue and lets go of them, so
// pooled buffers return; it can be paused so the queue fills. A blank and a
// stop of the sink make the latest frame black at once, whatever the
// consumer is doing.
class VirtualCameraHost final : public platform::VirtualCameraHost {
public:
    static constexpr ObjectId kDeviceId = 0x31;
    static constexpr ObjectId kFirstStreamId = 0x41;
    static QString extensionDeviceUid();
    static QString cameraName();

    VirtualCameraHost(std::shared_ptr<CameraSystem> cameras, std::shared_ptr<ExtensionManager> extension);
    ~VirtualCameraHost() override;

    QList<ObjectId> devices() const override;
    QString deviceUid(ObjectId device) const override;
    QList<ObjectId> streams(ObjectId device) const override;
    std::shared_ptr<SinkQueue> copyBufferQueue(ObjectId stream, int* status) override;
    int startStream(ObjectId device, ObjectId stream) override;
    int stopStream(ObjectId device, ObjectId stream) override;
    bool blankStream(ObjectId stream, int timeoutMs) override;
    std::optional<QString> clientCount(ObjectId stream) const override;

    // Scripting.
    void setStreamCount(int count);        // 1, 2 (default) or 3
    void setDeviceUid(const QString& uid); // another uid hides the extension's device
    void setStartStatus(int status);
    void setQueueMissing(bool missing);    // copyBufferQueue answers 0 with no queue
    void setExternalClients(int count);
    // Replaces the computed count: a text, or no property at all (nullopt).
    void overrideClientCount(std::optional<QString> text);
    void setConsumerPaused(bool paused);

    bool isStreaming() const;
    std::shared_ptr<SinkQueue> sinkQueue() const;
    int sinkFramesReceived() const;
    // A copy of the latest frame the sink took; null before the first.
    VideoFramePtr latestSinkFrame() const;

    struct Feed;

private:
    ObjectId sinkStreamId() const;
    void syncCamera(bool active);
    void consume();

    const std::shared_ptr<CameraSystem> _cameras;
    const std::shared_ptr<ExtensionManager> _extension;
    const std::shared_ptr<Feed> _feed;
    const std::shared_ptr<SinkQueue> _queue;

    mutable std::mutex _mutex;
    int _streamCount = 2;
    QString _deviceUid;
    int _startStatus = 0;
    bool _queueMissing = false;
    int _externalClients = 0;
    bool _clientOverride = false;
    std::optional<QString> _clientText;
    bool _cameraPublished = false;
    std::thread _consumer;
};

} // namespace platform::sim
