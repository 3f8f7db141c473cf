#include "media/EffectContext.h"

#include "media/ImageMat.h"

#include <opencv2/imgproc.hpp>

QImage EffectContext::quarter(const QImage& frame)
{
    if (frame.isNull())
        return {};
    QMutexLocker lock(&_mutex);
    if (_key == frame.cacheKey() && !_quarter.isNull())
        return _quarter;
    const QSize half((frame.width() + 1) / 2, (frame.height() + 1) / 2);
    const QSize quarter((half.width() + 1) / 2, (half.height() + 1) / 2);
    // Reused unless a caller still holds last frame's level.
    if (_half.size() != half || !_half.isDetached())
        _half = QImage(half, QImage::Format_ARGB32_Premultiplied);
    if (_quarter.size() != quarter || !_quarter.isDetached())
        _quarter = QImage(quarter, QImage::Format_ARGB32_Premultiplied);
    cv::Mat halfMat = matOf(_half);
    cv::Mat quarterMat = matOf(_quarter);
    cv::pyrDown(constMatOf(frame), halfMat, halfMat.size());
    cv::pyrDown(halfMat, quarterMat, quarterMat.size());
    _key = frame.cacheKey();
    return _quarter;
}
