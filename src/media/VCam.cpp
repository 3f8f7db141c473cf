#include "media/VCam.h"

#include "core/Worker.h"
#include "media/AVFCameraGrabber.h"
#include "media/CameraGrabber.h"
#include "platform/ExtensionManager.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "platform/SinkQueue.h"
#include "platform/VirtualCameraHost.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <limits>

namespace {

const QString kExtensionDeviceUid = QStringLiteral("8757577A-FEB6-42C2-B332-4F61495211BC");
const QString kExtensionIdentifier = QStringLiteral("com.halvern.Tessary.extension");
const QString kPhysicalCameraName = QStringLiteral("Tessary Camera Pro");
constexpr int kCaptureWidth = 1280;
constexpr int kCaptureHeight = 720;
// A capture with clients that delivered nothing for this long is restarted.
constexpr qint64 kStallMs = 5000;
// How long the poll waits for the sink to show a blank frame.
constexpr int kBlankTimeoutMs = 2000;

const QString kNotInstalled = QStringLiteral("Tessary Camera Extension not installed");
const QString kNotFound = QStringLiteral("Unable to find Tessary Camera Extension");
const QString kNotStarted = QStringLiteral("Tessary Camera Extension hasn't started");
const QString kCameraFailed
    = QStringLiteral("Unable to start phisical camera.<br>Make sure you've allowed access to camera devices.");

using ObjectId = platform::VirtualCameraHost::ObjectId;

// The extension's device, or 0.
ObjectId getExtensionDeviceId()
{
    const auto host = platform::services()->virtualCameraHost;
    if (!host)
        return 0;
    for (ObjectId device : host->devices()) {
        if (host->deviceUid(device) == kExtensionDeviceUid)
            return device;
    }
    return 0;
}

// Runs on the requester's thread, later, unless the requester is gone by then.
void answerLater(QObject* requester, std::function<void(int)> callback, int result)
{
    if (!callback || !requester)
        return;
    QMetaObject::invokeMethod(requester, [callback = std::move(callback), result] { callback(result); },
                              Qt::QueuedConnection);
}

} // namespace

// ---- Extension activation ---------------------------------------------------

namespace {

class SystemExtensionActivationDelegate;

// The state of the extension requests; GUI thread only, like the requests.
std::atomic<bool> g_installed{false};
std::shared_ptr<SystemExtensionActivationDelegate> g_extensionDelegate;
std::function<void(int)> g_extensionInstallResult = [](int) {};
// Whoever made the most recent request: its callback is never called once it is gone.
QPointer<QObject> g_extensionRequester;

void deliverResult(int result)
{
    if (!g_extensionRequester) {
        qDebug() << "Camera extension answer" << result << "has no requester left";
        return;
    }
    const std::function<void(int)> callback = g_extensionInstallResult;
    if (callback)
        callback(result);
}

class SystemExtensionActivationDelegate final : public platform::ExtensionManager::Delegate {
public:
    void replacing(const platform::ExtensionManager::Version& existing,
                   const platform::ExtensionManager::Version& replacement) override
    {
        qDebug() << "actionForReplacingExtension";
        qDebug().noquote() << QStringLiteral("mac-camera-extension: Replacement requested. Existing version: %1 (%2), "
                                             "new version: %3 (%4). Replacing...")
                                  .arg(existing.shortVersion, existing.build, replacement.shortVersion,
                                       replacement.build);
    }

    void failed(const QString& error) override
    {
        qWarning() << "didFailWithError" << error;
        deliverResult(0);
    }

    void finished(int result) override
    {
        qDebug() << "didFinishWithResult" << result;
        if (result == platform::ExtensionManager::Completed) {
            qDebug() << "macOS Camera Extension activated successfully.";
            deliverResult(1);
        } else if (result == platform::ExtensionManager::WillCompleteAfterReboot) {
            deliverResult(2);
        }
    }

    void needsApproval() override
    {
        qWarning() << "requestNeedsUserApproval";
        qWarning() << "Camera Extension required user approval (Privacy & Security options).";
        deliverResult(3);
    }
};

void submitRequest(platform::ExtensionManager::Action action, QObject* requester, std::function<void(int)> callback)
{
    g_extensionRequester = requester;
    g_extensionInstallResult = callback;
    g_extensionDelegate = std::make_shared<SystemExtensionActivationDelegate>();
    const auto manager = platform::services()->extensionManager;
    if (!manager || !manager->submit(action, kExtensionIdentifier, g_extensionDelegate))
        answerLater(requester, std::move(callback), 0);
}

} // namespace

bool VCam::isExtensionInstalled()
{
    if (g_installed)
        return true;
    const auto permissions = platform::services()->permissions;
    if (!permissions || permissions->check(platform::Permissions::Kind::Camera) != platform::Permissions::Status::Granted)
        return false;
    for (const auto& camera : AVFCameraGrabber::availableCameras()) {
        if (camera.localizedName.contains(QLatin1String("Tessary vCam"), Qt::CaseInsensitive)
            && getExtensionDeviceId() != 0) {
            g_installed = true;
            return true;
        }
    }
    return false;
}

void VCam::installExtension(QObject* requester, std::function<void(int)> callback)
{
    if (g_installed) {
        answerLater(requester, std::move(callback), 1);
        return;
    }
    qDebug() << "Installing extension" << kExtensionIdentifier;
    submitRequest(platform::ExtensionManager::Action::Activate, requester, std::move(callback));
}

void VCam::uninstallExtension(QObject* requester, std::function<void(int)> callback)
{
    qDebug() << "Uninstalling extension" << kExtensionIdentifier;
    submitRequest(platform::ExtensionManager::Action::Deactivate, requester, std::move(callback));
}

void VCam::resetExtensionState()
{
    g_installed = false;
    g_extensionDelegate.reset();
    g_extensionInstallResult = [](int) {};
    g_extensionRequester.clear();
}

// ---- The feed ---------------------------------------------------------------

struct VCam::Opaque {
    explicit Opaque(VCam* owner)
        : _owner(owner)
    {
        CameraGrabber::requestCameraAccess();
    }

    ~Opaque()
    {
        qDebug() << "VCam::Opaque DCTOR!";
        _grabber.reset();
        _queue.reset();
    }

    // Whether anyone watches the virtual camera; unreadable counts as yes.
    // Called without the lock: the count may scan every process's open files.
    static bool areAnyClientsConnected(ObjectId streamId)
    {
        const auto host = platform::services()->virtualCameraHost;
        const std::optional<QString> text = host ? host->clientCount(streamId) : std::nullopt;
        if (!text)
            return true;
        bool ok = false;
        const qlonglong count = text->toLongLong(&ok, 10);
        ok = ok && count >= std::numeric_limits<qint32>::min() && count <= std::numeric_limits<qint32>::max();
        qDebug() << "Custom data for stream" << count << (ok ? "true" : "false");
        return !ok || count > 0;
    }

    VCam* _owner;
    std::shared_ptr<platform::SinkQueue> _queue;
    ObjectId _deviceId = 0;
    ObjectId _streamId = 0;
    std::unique_ptr<AVFCameraGrabber> _grabber;
    // Counts the stops of the sink stream: a frame job knows whether the
    // stream it takes its frame to was stopped (and emptied) meanwhile.
    quint64 _sinkStops = 0;
};

VCam::VCam(BaseSettings* settings, QObject* parent)
    : QObject(parent)
{
    _opaque = std::make_shared<Opaque>(this);
    _postProcessor = std::make_shared<PostProcessor>(settings, nullptr);
    _worker = Worker::create(this, true);
    _worker->setMaxAsyncQueueSize(2);
    _worker->runFunctionSync([this](QObject*) {
        _timer = new QTimer(this);
        connect(_timer, &QTimer::timeout, this, &VCam::poll);
    });
}

VCam::~VCam()
{
    // Without _mutex: a frame job on the worker may be waiting for it.
    _worker->runFunctionSync([this](QObject*) {
        if (_timer)
            _timer->stop();
    });
    stop();
    _worker->shutdown();
    _worker.reset();
    _postProcessor.reset();
    _opaque.reset();
}

void VCam::setClock(std::function<qint64()> nowMs)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _clock = std::move(nowMs);
}

void VCam::setPollIntervalMs(int ms)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _pollIntervalMs = ms;
}

qint64 VCam::nowMs() const
{
    return _clock ? _clock() : QDateTime::currentMSecsSinceEpoch();
}

bool VCam::start()
{
    // Signals go out once the lock is released: on the GUI thread the
    // receiver of a message may open a modal box, and the worker's frame jobs
    // and poll would wait for the lock the whole time it is open.
    QList<bool> reconnecting;
    QString message;
    const auto fail = [&](std::unique_lock<std::mutex>& lock, const QString& text) {
        lock.unlock();
        emitReconnecting(reconnecting);
        emit onMessage(text);
        return false;
    };
    {
        std::unique_lock<std::mutex> lock(_mutex);
        stopLocked(reconnecting);
        if (!g_installed) {
            return fail(lock, kNotInstalled);
        }
        const auto host = platform::services()->virtualCameraHost;
        _opaque->_deviceId = getExtensionDeviceId();
        if (!host || _opaque->_deviceId == 0) {
            return fail(lock, kNotFound);
        }
        const QList<ObjectId> streams = host->streams(_opaque->_deviceId);
        if (streams.size() < 2) {
            return fail(lock, kNotStarted);
        }
        _opaque->_streamId = streams.at(1);
        int status = -1;
        std::shared_ptr<platform::SinkQueue> queue = host->copyBufferQueue(_opaque->_streamId, &status);
        if (status != 0 || !queue) {
            return fail(lock, kNotStarted);
        }
        _opaque->_queue = std::move(queue);
        if (host->startStream(_opaque->_deviceId, _opaque->_streamId) != 0) {
            return fail(lock, kNotStarted);
        }
        startGrabberLocked(&message, reconnecting);
    }
    emitReconnecting(reconnecting);
    if (!message.isEmpty())
        emit onMessage(message);
    int interval;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        interval = _pollIntervalMs;
    }
    _worker->runFunctionSync([this, interval](QObject*) {
        if (_timer && !_timer->isActive())
            _timer->start(interval);
    });
    return true;
}

bool VCam::startGrabber()
{
    QList<bool> reconnecting;
    QString message;
    bool running;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        running = startGrabberLocked(&message, reconnecting);
    }
    emitReconnecting(reconnecting);
    if (!message.isEmpty())
        emit onMessage(message);
    return running;
}

bool VCam::startGrabberLocked(QString* message, QList<bool>& reconnecting)
{
    stopGrabberLocked(reconnecting);
    _lastFrameMs = 0;
    const std::function<void()> handler = [this] {
        if (!_worker->runFunctionAsync([this](QObject*) { processFrame(); }))
            qDebug() << "skipping processSampleBuffer, too much work in queue...";
    };
    for (const auto& camera : AVFCameraGrabber::availableCameras()) {
        if (!camera.localizedName.contains(kPhysicalCameraName, Qt::CaseInsensitive))
            continue;
        auto grabber = std::make_unique<AVFCameraGrabber>(&handler, camera, QSize(kCaptureWidth, kCaptureHeight));
        if (!grabber->startCapture()) {
            *message = kCameraFailed;
            return false;
        }
        // The previous one stops as it goes: the last camera that started feeds the sink.
        _opaque->_grabber = std::move(grabber);
    }
    const bool running = isGrabberRunningLocked();
    reconnecting << running;
    return running;
}

void VCam::stopGrabber()
{
    QList<bool> reconnecting;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        stopGrabberLocked(reconnecting);
    }
    emitReconnecting(reconnecting);
}

void VCam::stopGrabberLocked(QList<bool>& reconnecting)
{
    if (_opaque->_grabber)
        _opaque->_grabber->stopCapture();
    _opaque->_grabber.reset();
    reconnecting << false;
}

void VCam::blankSink()
{
    // The extension hands a reader that opens later the frame it got last:
    // once the camera is off that must not be its last picture. The host
    // drops the frames still queued (of the stopped session too) and returns
    // once the blank is what a reader gets, so the camera is reported off
    // only after that. Without the lock: the host's writer may take a
    // frame's time. Frame jobs run on the poll's thread, and the camera
    // stops before the next one: none follows the blank.
    ObjectId streamId;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        streamId = _opaque->_streamId;
    }
    const auto host = platform::services()->virtualCameraHost;
    if (host && streamId != 0 && !host->blankStream(streamId, kBlankTimeoutMs))
        qWarning() << "The virtual camera's sink was not blanked within" << kBlankTimeoutMs << "ms";
}

void VCam::stop()
{
    QList<bool> reconnecting;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        stopLocked(reconnecting);
    }
    emitReconnecting(reconnecting);
}

void VCam::stopLocked(QList<bool>& reconnecting)
{
    stopGrabberLocked(reconnecting);
    const auto host = platform::services()->virtualCameraHost;
    if (host && _opaque->_deviceId != 0 && _opaque->_streamId != 0)
        host->stopStream(_opaque->_deviceId, _opaque->_streamId);
    ++_opaque->_sinkStops;
    _opaque->_deviceId = 0;
    _opaque->_streamId = 0;
}

void VCam::emitReconnecting(const QList<bool>& statuses)
{
    for (bool running : statuses)
        emit onReconnecting(running);
}

bool VCam::isGrabberRunning()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return isGrabberRunningLocked();
}

bool VCam::isGrabberRunningLocked() const
{
    return _opaque->_grabber && _opaque->_grabber->isRunning();
}

bool VCam::clientsConnected()
{
    return _clientsConnected.load();
}

void VCam::setClientsConnected(const bool& status)
{
    if (_clientsConnected.exchange(status) == status)
        return;
    emit onClientsConnectedChanged(status);
}

void VCam::processFrame()
{
    // The lock covers the grabber and the sink, not the effects chain: a stop
    // on the GUI thread or the poll never waits for the effects.
    platform::VideoFramePtr input;
    quint64 sinkStops;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_opaque->_grabber || !_postProcessor)
            return;
        _lastFrameMs = nowMs();
        input = _opaque->_grabber->grabBuffer();
        sinkStops = _opaque->_sinkStops;
    }
    // Frame jobs run one after another on the worker: the chain's only caller.
    platform::VideoFramePtr result = _postProcessor->processBuffer(std::move(input));
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // The frame must not reach a sink that was stopped (and emptied)
        // after it was taken; a restart of the capture alone keeps it.
        if (sinkStops != _opaque->_sinkStops)
            return;
        // A full (or missing) queue refuses the frame: it is dropped here.
        // The queue never waits.
        if (result && _opaque->_queue)
            _opaque->_queue->enqueue(std::move(result));
    }
    emit onNewFrameAvailable();
}

void VCam::pollClients()
{
    if (QThread::currentThread() == _worker.get())
        poll();
    else
        _worker->runFunctionSync([this](QObject*) { poll(); });
}

bool VCam::isPollTimerActive()
{
    return _worker->runFunctionSyncEx<bool>([this](QObject*) { return _timer && _timer->isActive(); }).value_or(false);
}

void VCam::poll()
{
    ObjectId streamId;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        streamId = _opaque->_streamId;
    }
    const bool connected = Opaque::areAnyClientsConnected(streamId);
    setClientsConnected(connected);
    if (connected) {
        qDebug() << "Opaque::areAnyClientsConnected() == TRUE";
        qint64 elapsed;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            elapsed = nowMs() - _lastFrameMs;
        }
        const bool running = isGrabberRunning();
        if (running && elapsed < kStallMs)
            return;
        if (running)
            qDebug() << "restarting VCam physical grabber - elapsed >= 5000!";
        else
            qDebug() << "restarting VCam physical grabber, it's not running!";
        startGrabber();
    } else {
        qDebug() << "Opaque::areAnyClientsConnected() == FALSE";
        if (isGrabberRunning()) {
            qDebug() << "stopping VCam physical grabber - there are no clients connected!";
            // First: whoever sees the camera stopped finds the sink blank.
            blankSink();
            stopGrabber();
        }
    }
}
