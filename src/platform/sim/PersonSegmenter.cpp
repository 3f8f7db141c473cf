#include "platform/sim/PersonSegmenter.h"

namespace platform::sim {

QImage PersonSegmenter::segment(const QImage& frame)
{
    ++_calls;
    {
        QMutexLocker lock(&_scriptMutex);
        if (_scripted)
            return frame.isNull() ? QImage() : _mask;
    }
    return ModelSegmenter::segment(frame);
}

bool PersonSegmenter::isUsable()
{
    {
        QMutexLocker lock(&_scriptMutex);
        if (_scripted)
            return true;
    }
    return ModelSegmenter::isUsable();
}

void PersonSegmenter::setScriptedMask(const QImage& mask)
{
    QMutexLocker lock(&_scriptMutex);
    _scripted = true;
    _mask = mask;
}

void PersonSegmenter::clearScriptedMask()
{
    QMutexLocker lock(&_scriptMutex);
    _scripted = false;
    _mask = QImage();
}

} // namespace platform::sim
