/*
 * Simulates a camera extension's device. While the extension manager reports Active, it lists one
 * device whose second stream is the sink. It also publishes a camera in the camera system whose
 * frames are the latest sink frame, scaled. Frames reach the host through the SinkQueue, whose
 * enqueue callback wakes a consumer thread; that thread copies each whole BGRA frame into the
 * shared Feed and releases the buffer. _mutex guards scripted settings and publication, and
 * Feed::mutex guards streaming state and the latest frame; where both are held, _mutex is taken
 * first.
 */
#include "platform/sim/VirtualCameraHost.h"

#include "platform/SinkQueue.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/ExtensionManager.h"

#include <cstring>

namespace platform::sim {

// Shared with the published camera's source and the queue's notification,
// which may outlive the host.
struct VirtualCameraHost::Feed {
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool paused = false;
    bool streaming = false;
    bool quit = false;
    VideoFramePtr latest; // our own copy; the queued buffer goes back at once
    int received = 0;

    // With `mutex` held: the latest frame turns black, at its size (the
    // feed's size before any), as if the sink took a black frame: the
    // camera's next reader gets no old picture.
    void blankLatest()
    {
        // Keeping the old size gives a reader the same geometry as before the blank; with no frame
        // yet, 1280x720 is used. Bumping received lets tests see the blank as a new frame.
        latest = latest ? VideoFrame::create(latest->width, latest->height) : VideoFrame::create(1280, 720);
        ++received;
    }
};

namespace {

// Nearest-neighbour resize. Output row y samples source row y*srcHeight/height and pixel x samples
// column x*srcWidth/width, computed in 64 bits, copying 4 bytes per pixel. For example, 1280x720
// scaled to 640x360 reads source row 20 for output row 10 and column 10 for pixel 5. Non-positive
// sizes or a source without an image give null.
VideoFramePtr scaled(const VideoFrame& src, int width, int height)
{
    if (width <= 0 || height <= 0 || !src.hasImage() || src.width <= 0 || src.height <= 0)
        return {};
    auto out = VideoFrame::create(width, height);
    out->timing = src.timing;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = src.row(int(qint64(y) * src.height / height));
        std::uint8_t* row = out->row(y);
        for (int x = 0; x < width; ++x)
            std::memcpy(row + x * 4, in + std::size_t(qint64(x) * src.width / width) * 4, 4);
    }
    return out;
}

} // namespace

QString VirtualCameraHost::extensionDeviceUid()
{
    return QStringLiteral("8757577A-FEB6-42C2-B332-4F61495211BC");
}

QString VirtualCameraHost::cameraName()
{
    return QStringLiteral("Tessary vCam");
}

VirtualCameraHost::VirtualCameraHost(std::shared_ptr<CameraSystem> cameras, std::shared_ptr<ExtensionManager> extension)
    : _cameras(std::move(cameras))
    , _extension(std::move(extension))
    , _feed(std::make_shared<Feed>())
    , _queue(std::make_shared<SinkQueue>(8))
    , _deviceUid(extensionDeviceUid())
{
    // The queue is shared and may fire after the host is gone; the weak capture then fails to lock
    // and nothing happens.
    std::weak_ptr<Feed> weak = _feed;
    _queue->setOnEnqueue([weak] {
        if (auto feed = weak.lock()) {
            { std::lock_guard<std::mutex> lock(feed->mutex); } // no wake-up lost between test and wait
            feed->wake.notify_all();
        }
    });
    // This listener captures this, so the destructor clears it before anything else is torn down.
    _extension->setStateListener([this](ExtensionManager::State state) {
        syncCamera(state == ExtensionManager::State::Active);
    });
    // Publishes the camera at once if the extension is already Active; syncCamera ignores a repeat
    // of the same state, so a later listener call with that state does nothing.
    syncCamera(_extension->state() == ExtensionManager::State::Active);
    // Started last, once _feed and _queue exist, because consume uses both.
    _consumer = std::thread([this] { consume(); });
}

VirtualCameraHost::~VirtualCameraHost()
{
    // Teardown order: first stop the listener that calls into this, then set quit under the feed
    // lock so the consumer's predicate sees it, wake and join the thread, and only then drop the
    // enqueue callback.
    _extension->setStateListener({});
    {
        std::lock_guard<std::mutex> lock(_feed->mutex);
        _feed->quit = true;
    }
    _feed->wake.notify_all();
    _consumer.join();
    _queue->setOnEnqueue({});
}

void VirtualCameraHost::consume()
{
    Feed& feed = *_feed;
    // The consumer holds the feed lock except while it releases a frame; wait drops the lock while
    // idle.
    std::unique_lock<std::mutex> lock(feed.mutex);
    for (;;) {
        // Frames are taken only while streaming and not paused; pausing lets the queue fill. quit
        // wins over frames still queued.
        feed.wake.wait(lock, [&] { return feed.quit || (!feed.paused && feed.streaming && _queue->count() > 0); });
        if (feed.quit)
            break;
        VideoFramePtr frame = _queue->dequeue();
        // A frame is copied only if it is BGRA and its rows hold width*4 bytes within a buffer
        // covering bytesPerRow*height. Other frames are dropped without counting: a 640x480 frame
        // with bytesPerRow 2000, below 2560, is skipped.
        const bool whole = frame && frame->format == PixelFormat::BGRA && frame->width > 0 && frame->height > 0
            && frame->bytesPerRow >= frame->width * 4
            && frame->bytes.size() >= std::size_t(frame->bytesPerRow) * std::size_t(frame->height);
        if (whole) {
            // The latest buffer is reused unless the size changed; copying row by row leaves
            // behind any padding of the incoming rows.
            if (!_feed->latest || _feed->latest->width != frame->width || _feed->latest->height != frame->height)
                _feed->latest = VideoFrame::create(frame->width, frame->height);
            const std::size_t rowBytes = std::size_t(frame->width) * 4;
            for (int y = 0; y < frame->height; ++y)
                std::memcpy(_feed->latest->row(y), frame->row(y), rowBytes);
            _feed->latest->timing = frame->timing;
            ++_feed->received;
        }
        // Releasing the frame may run pool code, so it happens outside the feed lock.
        lock.unlock();
        frame.reset(); // the buffer goes back to its pool here
        lock.lock();
    }
}

void VirtualCameraHost::syncCamera(bool active)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Repeated notifications with the same state stop here, so the camera is added or
        // unplugged once per change. The flag flips under _mutex, but the camera system is called
        // outside it.
        if (_cameraPublished == active)
            return;
        _cameraPublished = active;
    }
    if (!active) {
        _cameras->unplug(extensionDeviceUid());
        return;
    }
    std::weak_ptr<Feed> weak = _feed;
    _cameras->addCamera({extensionDeviceUid(), cameraName(), CameraDevice::Kind::External},
                        [weak](int width, int height, qint64) -> VideoFramePtr {
                            auto feed = weak.lock();
                            if (!feed)
                                return {};
                            std::lock_guard<std::mutex> lock(feed->mutex);
                            return feed->latest ? scaled(*feed->latest, width, height) : VideoFramePtr();
                        });
}

QList<VirtualCameraHost::ObjectId> VirtualCameraHost::devices() const
{
    // Nothing is listed unless the extension is Active.
    if (_extension->state() != ExtensionManager::State::Active)
        return {};
    return {kDeviceId};
}

QString VirtualCameraHost::deviceUid(ObjectId device) const
{
    if (device != kDeviceId || _extension->state() != ExtensionManager::State::Active)
        return {};
    std::lock_guard<std::mutex> lock(_mutex);
    // The scripted _deviceUid, which starts as extensionDeviceUid().
    return _deviceUid;
}

QList<VirtualCameraHost::ObjectId> VirtualCameraHost::streams(ObjectId device) const
{
    if (device != kDeviceId || _extension->state() != ExtensionManager::State::Active)
        return {};
    std::lock_guard<std::mutex> lock(_mutex);
    QList<ObjectId> ids;
    // Stream ids are consecutive from kFirstStreamId: with the default count of 2 they are 0x41
    // and 0x42.
    for (int i = 0; i < _streamCount; ++i)
        ids << kFirstStreamId + ObjectId(i);
    return ids;
}

VirtualCameraHost::ObjectId VirtualCameraHost::sinkStreamId() const
{
    // The sink is the second stream, 0x42, and exists only with at least two streams; 0 means no
    // sink, which every sink check rejects. Every caller holds _mutex.
    return _streamCount >= 2 ? kFirstStreamId + 1 : 0;
}

std::shared_ptr<SinkQueue> VirtualCameraHost::copyBufferQueue(ObjectId stream, int* status)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // status says whether the stream is the sink of an active extension; with setQueueMissing,
    // status stays 0 but no queue is returned.
    const bool known = stream != 0 && stream == sinkStreamId()
        && _extension->state() == ExtensionManager::State::Active;
    if (status)
        *status = known ? 0 : -1;
    if (!known || _queueMissing)
        return {};
    return _queue;
}

int VirtualCameraHost::startStream(ObjectId device, ObjectId stream)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (device != kDeviceId || stream == 0 || stream != sinkStreamId()
        || _extension->state() != ExtensionManager::State::Active)
        return -1;
    // A scripted nonzero start status is returned as is, and the feed does not start.
    if (_startStatus != 0)
        return _startStatus;
    {
        std::lock_guard<std::mutex> feed(_feed->mutex);
        _feed->streaming = true;
    }
    // Once streaming is set, the woken consumer takes frames already waiting in the queue.
    _feed->wake.notify_all();
    return 0;
}

int VirtualCameraHost::stopStream(ObjectId device, ObjectId stream)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (device != kDeviceId || stream != sinkStreamId())
        return -1;
    // Frames of the stopped feed are not taken when it starts again.
    _queue->clear();
    std::lock_guard<std::mutex> feed(_feed->mutex);
    _feed->streaming = false;
    // A stop before any frame leaves latestSinkFrame null; a later stop blanks at the current
    // size.
    if (_feed->latest)
        _feed->blankLatest();
    return 0;
}

bool VirtualCameraHost::blankStream(ObjectId stream, int)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (stream == 0 || stream != sinkStreamId())
        return false;
    // The buffers go back to their pools outside the feed's lock, as the
    // consumer's do; it copies a frame it takes under that lock, so none
    // taken before can land after the blank.
    _queue->clear();
    std::lock_guard<std::mutex> feed(_feed->mutex);
    // Unlike a stop, a blank before any frame creates a 1280x720 black frame; the timeout is not
    // used.
    _feed->blankLatest();
    return true;
}

std::optional<QString> VirtualCameraHost::clientCount(ObjectId stream) const
{
    int external;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (stream == 0 || stream != sinkStreamId())
            return std::nullopt;
        if (_clientOverride)
            return _clientText;
        external = _externalClients;
    }
    // The session count is asked outside _mutex and added to the scripted external clients, so 1
    // session and 2 external clients give "3". An override returns before this, whether its value
    // is a text or nullopt.
    return QString::number(_cameras->runningSessionCount(extensionDeviceUid()) + external);
}

void VirtualCameraHost::setStreamCount(int count)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Clamped to 1..3; with 1, sinkStreamId is 0, so every sink call fails.
    _streamCount = qBound(1, count, 3);
}

void VirtualCameraHost::setDeviceUid(const QString& uid)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _deviceUid = uid;
}

void VirtualCameraHost::setStartStatus(int status)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _startStatus = status;
}

void VirtualCameraHost::setQueueMissing(bool missing)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _queueMissing = missing;
}

void VirtualCameraHost::setExternalClients(int count)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _externalClients = count;
}

void VirtualCameraHost::overrideClientCount(std::optional<QString> text)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _clientOverride = true;
    // From here on, clientCount returns this text rather than the computed count.
    _clientText = std::move(text);
}

void VirtualCameraHost::setConsumerPaused(bool paused)
{
    {
        std::lock_guard<std::mutex> lock(_feed->mutex);
        _feed->paused = paused;
    }
    // Wakes the consumer so that a resume drains the queue at once.
    _feed->wake.notify_all();
}

bool VirtualCameraHost::isStreaming() const
{
    std::lock_guard<std::mutex> lock(_feed->mutex);
    return _feed->streaming;
}

std::shared_ptr<SinkQueue> VirtualCameraHost::sinkQueue() const
{
    return _queue;
}

int VirtualCameraHost::sinkFramesReceived() const
{
    std::lock_guard<std::mutex> lock(_feed->mutex);
    return _feed->received;
}

VideoFramePtr VirtualCameraHost::latestSinkFrame() const
{
    std::lock_guard<std::mutex> lock(_feed->mutex);
    if (!_feed->latest)
        return {};
    return std::make_shared<VideoFrame>(*_feed->latest);
}

} // namespace platform::sim
