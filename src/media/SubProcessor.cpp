/*
 * Implements the base of every effect. Each effect owns a Worker thread that runs its tasks, and
 * an OpaqueBase that holds the EffectContext and the last output image. _mutex guards the output,
 * the clock and the rate gate's state, so the worker and callers on other threads can read and
 * swap them. passRateGate, takeOutputBuffer and setOutputImage are the protected hooks for derived
 * effects.
 */
#include "media/SubProcessor.h"

#include "core/Worker.h"
#include "media/AlignedImage.h"
#include "media/EffectContext.h"

#include <chrono>

SubProcessor::OpaqueBase::OpaqueBase(SubProcessor* owner, std::shared_ptr<EffectContext> context)
    : _owner(owner)
    , _context(context ? std::move(context) : std::make_shared<EffectContext>())
{
}

SubProcessor::OpaqueBase::~OpaqueBase() = default;

SubProcessor::SubProcessor(std::shared_ptr<EffectContext> context, QObject*)
    : QObject(nullptr)
    , _clock(&SubProcessor::monotonicMs)
{
    _worker = Worker::create(this, true);
    _opaque = std::make_shared<OpaqueBase>(this, std::move(context));
}

SubProcessor::~SubProcessor()
{
    // The worker stops before _opaque is dropped, so a task still running still finds the output.
    stopWorker();
    _worker.reset();
    _opaque.reset();
}

void SubProcessor::stopWorker()
{
    // Kept (not reset) so that later calls find a worker that takes no more work.
    if (_worker)
        _worker->shutdown();
}

qint64 SubProcessor::monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SubProcessor::setClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _clock = clock ? std::move(clock) : Clock(&SubProcessor::monotonicMs);
}

QImage SubProcessor::processImage(const QImage&, const float&, const float&, const CameraSetting&)
{
    return {};
}

QImage SubProcessor::processImageAsync(const QImage& image, const float& w, const float& h,
                                       const CameraSetting& setting)
{
    // The copies keep the pixels alive however long the task waits.
    const QImage copy = image.copy();
    _worker->runFunctionAsync([copy, w, h, setting](QObject* object) {
        static_cast<SubProcessor*>(object)->processImage(copy, w, h, setting);
    });
    // The queued task has likely not run yet, so this is usually an earlier frame's output, or a
    // null image before any.
    return getOutputImage();
}

bool SubProcessor::runOnOwnThread(std::function<void()> task)
{
    // False also when there is no worker.
    return _worker && _worker->runFunctionAsync([task = std::move(task)](QObject*) { task(); });
}

QImage SubProcessor::getOutputImage()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _opaque->_output;
}

bool SubProcessor::passRateGate()
{
    std::lock_guard<std::mutex> lock(_mutex);
    const qint64 now = _clock();
    // The interval comes from integer division: at 30 runs a second it is 33 ms, so a call 20 ms
    // after the last run is refused and leaves _lastRunMs unchanged.
    if (_hasRun && now - _lastRunMs < 1000 / _maxRunsPerSecond)
        return false;
    _hasRun = true;
    _lastRunMs = now;
    return true;
}

void SubProcessor::setOutputImage(const QImage& image)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _opaque->_output = image;
}

QImage SubProcessor::takeOutputBuffer(const QSize& size)
{
    std::lock_guard<std::mutex> lock(_mutex);
    QImage buffer = std::move(_opaque->_output);
    _opaque->_output = QImage();
    // Reused only with matching size and format and unshared pixels, so writing into it cannot
    // change an image another holder still sees.
    if (buffer.size() == size && buffer.format() == QImage::Format_ARGB32_Premultiplied && buffer.isDetached())
        return buffer;
    return alignedImage(size);
}
