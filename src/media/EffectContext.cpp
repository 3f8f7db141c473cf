#include "media/EffectContext.h"

#include "media/ImageScale.h"

#include <opencv2/core/utility.hpp>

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
        _half = QImage(half, QImage::Format_ARGB32_Premultiplied);
    // 2×2 box averages: several times cheaper than Gaussian pyramid steps at
    // this size, and smooth enough for masks and blur input.
    ImageScale::halve(frame, _half);
    _halfKey = frame.cacheKey();
}

QImage EffectContext::half(const QImage& frame)
{
    if (frame.isNull())
        return {};
    QMutexLocker lock(&_mutex);
    makeHalf(frame);
    return _half;
}

QImage EffectContext::quarter(const QImage& frame)
{
    if (frame.isNull())
        return {};
    QMutexLocker lock(&_mutex);
    if (_key == frame.cacheKey() && !_quarter.isNull())
        return _quarter;
    const QSize half((frame.width() + 1) / 2, (frame.height() + 1) / 2);
    const QSize quarter((half.width() + 1) / 2, (half.height() + 1) / 2);
    if (_quarter.size() != quarter || !_quarter.isDetached())
        _quarter = QImage(quarter, QImage::Format_ARGB32_Premultiplied);
    if (_halfKey == frame.cacheKey() && !_half.isNull()) {
        ImageScale::halve(_half, _quarter);
    } else {
        // Most frames need no half-size level: it is made only when asked for.
        ImageScale::quarter(frame, _quarter);
    }
    _key = frame.cacheKey();
    return _quarter;
}
