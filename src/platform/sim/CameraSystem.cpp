/*
 * Simulates cameras for tests: it keeps a list of cameras, each with a frame source and scripted
 * failure switches, and it hands out capture sessions that each run their own thread. A session
 * and its thread share one core, whose mutex guards the session state. The thread hands frames to
 * the delegate in two cases: when deliver() raises the requested count under the manual clock, or
 * on a timer under the realtime clock. The system tracks cores through weak pointers, so setClock,
 * unplug and deliver reach only live sessions. Where locks nest, the core mutex is taken before
 * the camera mutex.
 */
#include "platform/sim/CameraSystem.h"

#include "platform/UsbLocation.h"
#include "platform/sim/Permissions.h"
#include "platform/sim/PersonScene.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/TestScene.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace platform::sim {

// One camera, shared by the system's list and by every core made for it. The mutex guards the
// switches below, which produce() reads once per frame, and device and source are set before the
// camera is shared.
struct CameraSystem::Camera {
    CameraDevice device;
    FrameSource source;

    std::mutex mutex;
    bool plugged = true;
    bool openFails = false;
    bool inputRefused = false;
    bool stalled = false;
    // Number of coming frames to report as drops; produce() takes one per frame until it reaches
    // zero.
    int dropNext = 0;
    FrameFault fault = FrameFault::None;
    // When valid, it overrides the size given in the output settings.
    QSize nativeSize;
};

// Holds the person scene, which default frame sources reach through a weak pointer; its own mutex
// lets setPersonScene() swap the scene while session threads render.
struct CameraSystem::SceneChoice {
    std::mutex mutex;
    std::shared_ptr<const PersonScene> person;

    // Returns a copy of the pointer, taken under the lock, so a render keeps its scene alive even
    // if the scene is replaced meanwhile.
    std::shared_ptr<const PersonScene> current()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return person;
    }
};

// State of one session, shared by the Session object and its thread, each holding a strong
// pointer. The mutex guards every field below it; wake rouses the thread after a change, and
// handled tells deliver() that processed has moved.
struct CameraSystem::Core {
    std::shared_ptr<Camera> camera;
    std::weak_ptr<Permissions> permissions;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable handled;
    bool inputOpen = false;
    bool inputAdded = false;
    bool outputAdded = false;
    bool running = false;
    bool quit = false;
    Clock clock = Clock::Manual;
    CaptureSession::OutputSettings settings;
    CaptureDelegate* delegate = nullptr;
    quint64 requested = 0;  // manual frames asked for
    quint64 processed = 0;  // manual frames handled or discarded
    quint64 delivered = 0;  // frames and drops handed to the delegate
    // Frame index passed to the source; it advances only for frames actually produced, drops
    // included.
    qint64 counter = 0;
    std::thread thread;

    // Hands one frame to the delegate when the session can deliver; called
    // with `lock` held, releases it around the callback.
    void produce(std::unique_lock<std::mutex>& lock);
    void run();
};

namespace {

using namespace std::chrono;

// Applies the scripted fault. WrongFormat builds a new frame; ZeroSize and NoImageBuffer change
// the given frame in place; None returns the frame unchanged.
VideoFramePtr makeFaulty(VideoFramePtr frame, FrameFault fault)
{
    switch (fault) {
    case FrameFault::None:
        break;
    case FrameFault::WrongFormat: {
        // A two-plane 4:2:0 frame, as a camera that ignores the BGRA request sends.
        auto nv12 = std::make_shared<VideoFrame>();
        nv12->width = frame->width;
        nv12->height = frame->height;
        // One byte per pixel in the full-size first plane.
        nv12->bytesPerRow = frame->width;
        nv12->format = PixelFormat::Other;
        nv12->timing = frame->timing;
        // A full plane plus half as much for the second plane, all filled with 128. For example,
        // 640x480 gives 640*480*3/2 = 460800 bytes; the size_t casts keep the product out of int.
        nv12->bytes.assign(std::size_t(frame->width) * std::size_t(frame->height) * 3 / 2, 128);
        return nv12;
    }
    case FrameFault::ZeroSize:
        frame->width = 0;
        break;
    case FrameFault::NoImageBuffer:
        frame->bytes.clear();
        break;
    }
    return frame;
}

} // namespace

// Nothing happens while the session is stopped, lacks an input, output or delegate, or its camera
// is unplugged or stalled. Counter and delivered then stay unchanged, so deliver() does not count
// that frame.
void CameraSystem::Core::produce(std::unique_lock<std::mutex>& lock)
{
    if (!running || !inputAdded || !outputAdded || !delegate)
        return;
    // Copied under the lock, because the callback runs unlocked and setOutput() may change them
    // meanwhile.
    CaptureDelegate* target = delegate;
    const CaptureSession::OutputSettings out = settings;
    const qint64 index = counter;

    bool drop = false;
    FrameFault fault;
    QSize native;
    {
        std::lock_guard<std::mutex> cam(camera->mutex);
        if (!camera->plugged || camera->stalled)
            return;
        if (camera->dropNext > 0) {
            --camera->dropNext;
            drop = true;
        }
        fault = camera->fault;
        native = camera->nativeSize;
    }
    // Both are bumped before the unlock, so a drop counts as delivered, and so does a frame the
    // source returns as null.
    ++counter;
    ++delivered;
    // The callback runs unlocked so it can call session methods that take this mutex, such as
    // stopRunning(), without deadlocking.
    lock.unlock();
    if (drop) {
        target->didDrop();
    } else {
        // A valid native size wins: native 1920x1080 with a 640x480 request gives a 1920x1080
        // frame.
        const int w = native.isValid() ? native.width() : out.width;
        const int h = native.isValid() ? native.height() : out.height;
        VideoFramePtr frame = camera->source(w, h, index);
        if (frame)
            target->didOutput(makeFaulty(std::move(frame), fault));
    }
    // Relocked because the caller holds and later releases this lock.
    lock.lock();
}

// The thread's loop. Pending manual requests come first, one produce() call each, whether or not
// it delivers. Each one bumps processed and wakes deliver() waiters. Under the realtime clock it
// ticks once per frame duration while running; otherwise it sleeps until woken.
void CameraSystem::Core::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    auto next = steady_clock::now();
    while (!quit) {
        // Manual requests are served under either clock, because deliver() checks only that the
        // session runs.
        if (processed < requested) {
            produce(lock);
            ++processed;
            handled.notify_all();
            continue;
        }
        if (clock == Clock::Realtime && running) {
            const auto now = steady_clock::now();
            if (now >= next) {
                produce(lock);
                next += microseconds(kFrameDurationUs);
                // After falling more than one frame behind (for example, a slow callback), it
                // schedules from now instead of producing a burst to catch up.
                if (next < steady_clock::now())
                    next = steady_clock::now() + microseconds(kFrameDurationUs);
                continue;
            }
            // Wakes at the next tick, or early on a notify, and the loop then checks everything
            // again.
            wake.wait_until(lock, next);
            continue;
        }
        wake.wait(lock);
        // Resetting the schedule after an idle wait makes the first realtime frame come at once.
        next = steady_clock::now();
    }
    // On quit, pending requests count as processed, so waiters in deliver() are released.
    processed = requested;
    handled.notify_all();
}

namespace {

// CaptureSession over a Core, whose thread starts in the constructor. Frames flow only after
// openInput, addInput, setOutput with a delegate, addOutput and startRunning have all taken
// effect.
class Session final : public CaptureSession {
public:
    explicit Session(std::shared_ptr<CameraSystem::Core> core)
        : _core(std::move(core))
    {
        // The lambda holds its own pointer to the core, so the core outlives the Session when the
        // thread is detached.
        _core->thread = std::thread([core = _core] { core->run(); });
    }

    ~Session() override
    {
        {
            std::lock_guard<std::mutex> lock(_core->mutex);
            _core->quit = true;
            _core->running = false;
        }
        _core->wake.notify_all();
        // From inside a callback the thread cannot join itself; it holds the
        // core and ends on its own once the callback returns.
        if (_core->thread.get_id() == std::this_thread::get_id())
            _core->thread.detach();
        else
            _core->thread.join();
    }

    // Permission comes first, then camera state. If the Permissions object is gone, the weak
    // pointer yields null and this counts as not authorized. The error may be null, and it is
    // written only on failure.
    bool openInput(QString* error) override
    {
        auto fail = [error](const QString& text) {
            if (error)
                *error = text;
            return false;
        };
        auto permissions = _core->permissions.lock();
        if (!permissions || permissions->check(Permissions::Kind::Camera) != Permissions::Status::Granted)
            return fail(QStringLiteral("The application is not authorized to use the camera."));
        {
            std::lock_guard<std::mutex> cam(_core->camera->mutex);
            if (!_core->camera->plugged)
                return fail(QStringLiteral("The camera is not connected."));
            if (_core->camera->openFails)
                return fail(QStringLiteral("The camera could not be opened."));
        }
        std::lock_guard<std::mutex> lock(_core->mutex);
        // Nothing stops a second call; opening again succeeds.
        _core->inputOpen = true;
        return true;
    }

    // Reads the camera and core mutexes one after the other, never nested.
    bool canAddInput() const override
    {
        bool refused;
        {
            std::lock_guard<std::mutex> cam(_core->camera->mutex);
            refused = _core->camera->inputRefused;
        }
        std::lock_guard<std::mutex> lock(_core->mutex);
        return _core->inputOpen && !_core->inputAdded && !refused;
    }

    void addInput() override
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        // Before a successful openInput(), this leaves inputAdded false.
        _core->inputAdded = _core->inputOpen;
    }

    void setOutput(const OutputSettings& settings, CaptureDelegate* delegate) override
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        _core->settings = settings;
        // The delegate is not owned; a null delegate stops production.
        _core->delegate = delegate;
    }

    void addOutput() override
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        _core->outputAdded = true;
    }

    void removeOutput() override
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        _core->outputAdded = false;
    }

    // Running is set only if the input was added and the camera is still plugged; the output is
    // checked later, by produce().
    void startRunning() override
    {
        bool plugged;
        {
            std::lock_guard<std::mutex> cam(_core->camera->mutex);
            plugged = _core->camera->plugged;
        }
        {
            std::lock_guard<std::mutex> lock(_core->mutex);
            _core->running = _core->inputAdded && plugged;
        }
        // Wakes the thread so the realtime loop starts ticking.
        _core->wake.notify_all();
    }

    void stopRunning() override
    {
        {
            std::lock_guard<std::mutex> lock(_core->mutex);
            _core->running = false;
        }
        _core->wake.notify_all();
    }

    bool isRunning() const override
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        // Can turn false without any call on this session, when unplug() stops it.
        return _core->running;
    }

private:
    std::shared_ptr<CameraSystem::Core> _core;
};

} // namespace

// The product camera is added here, so it comes first in devices().
CameraSystem::CameraSystem(std::shared_ptr<Permissions> permissions, std::shared_ptr<PictureControls> pictureControls)
    : _permissions(std::move(permissions))
    , _pictureControls(std::move(pictureControls))
    , _scene(std::make_shared<SceneChoice>())
{
    addCamera(CameraDevice{productCameraId(), productCameraName(), CameraDevice::Kind::External});
}

CameraSystem::~CameraSystem() = default;

QString CameraSystem::productCameraId()
{
    // As the system forms USB camera ids: location id, then vendor and product id.
    return usbLocationText(PictureControls::kLocationId) + QStringLiteral("1d6b0c45");
}

QString CameraSystem::productCameraName()
{
    return QStringLiteral("Tessary Camera Pro");
}

// Copies devices in the order they were attached; unplugged cameras are no longer listed.
QList<CameraDevice> CameraSystem::devices() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    QList<CameraDevice> list;
    for (const auto& camera : _cameras)
        list << camera->device;
    return list;
}

CameraSystem::Authorization CameraSystem::authorization() const
{
    // Granted falls out of the switch to Authorized.
    switch (_permissions->check(Permissions::Kind::Camera)) {
    case Permissions::Status::Undetermined:
        return Authorization::NotDetermined;
    case Permissions::Status::Denied:
        return Authorization::Denied;
    case Permissions::Status::Granted:
        break;
    }
    return Authorization::Authorized;
}

void CameraSystem::requestAccess(std::function<void(bool granted)> answer)
{
    // The answer runs on the permissions answer thread; a null answer is skipped.
    _permissions->request(Permissions::Kind::Camera, [answer = std::move(answer)](Permissions::Status status) {
        if (answer)
            answer(status == Permissions::Status::Granted);
    });
}

// Each call makes a fresh core that takes the current clock. Expired entries are pruned here, so
// the list holds no more than the live cores plus the new one.
std::unique_ptr<CaptureSession> CameraSystem::createSession(const CameraDevice& device)
{
    auto core = std::make_shared<Core>();
    core->permissions = _permissions;
    core->camera = find(device.uniqueId);
    if (!core->camera) {
        // A camera that is gone: a session whose input never opens.
        core->camera = std::make_shared<Camera>();
        core->camera->device = device;
        core->camera->plugged = false;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        core->clock = _clock;
        _sessions.erase(std::remove_if(_sessions.begin(), _sessions.end(),
                                       [](const std::weak_ptr<Core>& w) { return w.expired(); }),
                        _sessions.end());
        _sessions.push_back(core);
    }
    return std::make_unique<Session>(core);
}

// Stores the clock for future sessions and pushes it to live ones; _mutex is released before any
// core lock is taken.
void CameraSystem::setClock(Clock clock)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _clock = clock;
    }
    // An empty id matches every session.
    for (const auto& core : liveSessions({})) {
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            core->clock = clock;
        }
        core->wake.notify_all();
    }
}

CameraSystem::Clock CameraSystem::clock() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _clock;
}

// The default source renders into a new frame. Weak captures keep it from holding the picture
// controls or scene alive; if the controls are gone, the frame comes back unrendered.
void CameraSystem::addCamera(const CameraDevice& device, FrameSource source)
{
    auto camera = std::make_shared<Camera>();
    camera->device = device;
    if (source) {
        camera->source = std::move(source);
    } else {
        std::weak_ptr<PictureControls> controls = _pictureControls;
        std::weak_ptr<SceneChoice> choice = _scene;
        camera->source = [controls, choice](int w, int h, qint64 index) -> VideoFramePtr {
            auto frame = VideoFrame::create(w, h);
            const auto c = controls.lock();
            if (!c)
                return frame;
            const auto scene = choice.lock();
            // current() gives a pointer that stays valid for the whole render.
            if (const std::shared_ptr<const PersonScene> person = scene ? scene->current() : nullptr)
                person->render(*frame, index, *c);
            else
                renderTestScene(*frame, index, *c);
            return frame;
        };
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _cameras.push_back(std::move(camera));
}

// Takes effect from the next frame rendered by a default source.
void CameraSystem::setPersonScene(std::shared_ptr<const PersonScene> scene)
{
    std::lock_guard<std::mutex> lock(_scene->mutex);
    _scene->person = std::move(scene);
}

// Removal comes first, so find() no longer returns the camera and later failure switches for this
// id do nothing. Existing sessions keep the shared Camera and see plugged false. A later
// startRunning() on them therefore leaves them stopped.
void CameraSystem::unplug(const QString& uniqueId)
{
    std::shared_ptr<Camera> camera;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = std::find_if(_cameras.begin(), _cameras.end(),
                               [&](const auto& c) { return c->device.uniqueId == uniqueId; });
        if (it == _cameras.end())
            return;
        camera = *it;
        _cameras.erase(it);
    }
    {
        std::lock_guard<std::mutex> cam(camera->mutex);
        camera->plugged = false;
    }
    for (const auto& core : liveSessions(uniqueId)) {
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            core->running = false;
        }
        core->wake.notify_all();
    }
}

// Two passes let sessions work in parallel: first queue frames on each running session and wake
// it, then wait for each one. The result sums each session's rise in delivered. Under the realtime
// clock, that sum can include timer frames produced in the meantime.
int CameraSystem::deliver(int frames, const QString& uniqueId)
{
    if (frames <= 0)
        return 0;
    struct Ticket {
        std::shared_ptr<Core> core;
        // The requested value after this call's addition; the wait ends once processed reaches it.
        quint64 target;
        quint64 deliveredBefore;
    };
    std::vector<Ticket> tickets;
    for (auto& core : liveSessions(uniqueId)) {
        std::lock_guard<std::mutex> lock(core->mutex);
        // Stopped or quitting sessions get no frames and add nothing to the count.
        if (!core->running || core->quit)
            continue;
        core->requested += quint64(frames);
        tickets.push_back({core, core->requested, core->delivered});
        core->wake.notify_all();
    }
    int delivered = 0;
    for (auto& t : tickets) {
        std::unique_lock<std::mutex> lock(t.core->mutex);
        // Quit also ends the wait, so a session destroyed mid-wait cannot hang the caller.
        t.core->handled.wait(lock, [&] { return t.core->processed >= t.target || t.core->quit; });
        delivered += int(t.core->delivered - t.deliveredBefore);
    }
    return delivered;
}

// Returns the first camera with the id, or null for an unknown or unplugged id.
std::shared_ptr<CameraSystem::Camera> CameraSystem::find(const QString& uniqueId) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& camera : _cameras) {
        if (camera->device.uniqueId == uniqueId)
            return camera;
    }
    return {};
}

// Returns strong pointers, so callers can use the cores after _mutex is released. An empty id
// matches all, and expired entries are skipped but not removed.
std::vector<std::shared_ptr<CameraSystem::Core>> CameraSystem::liveSessions(const QString& uniqueId) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::shared_ptr<Core>> result;
    for (const auto& weak : _sessions) {
        auto core = weak.lock();
        if (core && (uniqueId.isEmpty() || core->camera->device.uniqueId == uniqueId))
            result.push_back(std::move(core));
    }
    return result;
}

namespace {

// A null camera, from an unknown or unplugged id, makes every failure switch a no-op.
template <typename F>
void withCamera(const std::shared_ptr<CameraSystem::Camera>& camera, F&& f)
{
    if (!camera)
        return;
    std::lock_guard<std::mutex> lock(camera->mutex);
    f(*camera);
}

} // namespace

void CameraSystem::setOpenFails(const QString& uniqueId, bool fails)
{
    withCamera(find(uniqueId), [&](Camera& c) { c.openFails = fails; });
}

void CameraSystem::setInputRefused(const QString& uniqueId, bool refused)
{
    withCamera(find(uniqueId), [&](Camera& c) { c.inputRefused = refused; });
}

void CameraSystem::setStalled(const QString& uniqueId, bool stalled)
{
    withCamera(find(uniqueId), [&](Camera& c) { c.stalled = stalled; });
}

void CameraSystem::dropFrames(const QString& uniqueId, int count)
{
    // A negative count becomes zero, and the call replaces any pending count instead of adding to
    // it.
    withCamera(find(uniqueId), [&](Camera& c) { c.dropNext = std::max(0, count); });
}

void CameraSystem::setFrameFault(const QString& uniqueId, FrameFault fault)
{
    withCamera(find(uniqueId), [&](Camera& c) { c.fault = fault; });
}

void CameraSystem::setNativeSize(const QString& uniqueId, QSize size)
{
    withCamera(find(uniqueId), [&](Camera& c) { c.nativeSize = size; });
}

// Counts cores still alive, stopped sessions included.
int CameraSystem::sessionCount(const QString& uniqueId) const
{
    return int(liveSessions(uniqueId).size());
}

int CameraSystem::runningSessionCount(const QString& uniqueId) const
{
    int count = 0;
    for (const auto& core : liveSessions(uniqueId)) {
        std::lock_guard<std::mutex> lock(core->mutex);
        count += core->running ? 1 : 0;
    }
    return count;
}

} // namespace platform::sim
