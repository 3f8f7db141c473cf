#include "media/EffectContext.h"

#include "media/AlignedImage.h"
#include "media/ImageScale.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <mutex>

EffectContext::EffectContext()
{
    // The chain runs on the virtual camera's thread alone; OpenCV's own pool
    // would only spin on cores the rest of the system needs.
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(0); });
}

void EffectContext::makeHalf(const QImage& frame)
{
    if (_halfKey == frame.cacheKey() && !_half.isNull())
        return;
    const QSize half((frame.width() + 1) / 2, (frame.height() + 1) / 2);
    // Reused unless a caller still holds last frame's level.
    if (_half.size() != half || !_half.isDetached())
        _half = alignedImage(half);
    // 2×2 box averages: several times cheaper than Gaussian pyramid steps at
    // this size, and smooth enough for masks and blur input.
    ImageScale::halve(frame, _half);
    _halfKey = frame.cacheKey();
}

QImage EffectContext::half(const QImage& frame)
{
    if (frame.isNull())
        return {};
    std::lock_guard lock(_mutex);
    makeHalf(frame);
    return _half;
}

QImage EffectContext::quarter(const QImage& frame)
{
    if (frame.isNull())
        return {};
    std::unique_lock lock(_mutex);
    // Another frame's quarter still in the making: it is cached next.
    _quarterMade.wait(lock, [&] { return _made == _started || _key == frame.cacheKey(); });
    if (_key != frame.cacheKey() || _quarter.isNull()) {
        const QSize half((frame.width() + 1) / 2, (frame.height() + 1) / 2);
        const QSize quarter((half.width() + 1) / 2, (half.height() + 1) / 2);
        if (_quarter.size() != quarter || !_quarter.isDetached())
            _quarter = alignedImage(quarter);
        _key = frame.cacheKey();
        if (_halfKey == frame.cacheKey() && !_half.isNull()) {
            ImageScale::halve(_half, _quarter);
            return _quarter;
        }
        if (!ImageScale::quartersInOnePass(frame)) {
            ImageScale::quarter(frame, _quarter);
            return _quarter;
        }
        // Most frames need no half-size level: it is made only when asked for.
        _quarterBits = _quarter.bits();
        _bands = (quarter.height() + kBandRows - 1) / kBandRows;
        _nextBand = _bandsDone = 0;
        ++_started;
    }
    // This frame's, even if the next frame's is begun before this caller wakes.
    const QImage result = _quarter;
    const qint64 making = _started;
    while (_nextBand < _bands) {
        const int band = _nextBand++;
        uchar* const bits = _quarterBits;
        const qsizetype stride = result.bytesPerLine();
        const int rows = result.height();
        lock.unlock();
        ImageScale::quarterRows(frame, bits, stride, band * kBandRows, std::min(rows, (band + 1) * kBandRows));
        lock.lock();
        if (++_bandsDone == _bands) {
            _made = making;
            _quarterMade.notify_all();
        }
    }
    _quarterMade.wait(lock, [&] { return _made >= making; });
    return result;
}
