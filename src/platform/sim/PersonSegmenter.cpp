/*
 * Wraps ModelSegmenter: while a scripted mask is set, segment and isUsable answer from it under a
 * mutex without the model; otherwise they delegate.
 */
#include "platform/sim/PersonSegmenter.h"

namespace platform::sim {

QImage PersonSegmenter::segment(const QImage& frame)
{
    // Counted before the script check, so scripted answers count too.
    ++_calls;
    {
        std::lock_guard<std::mutex> lock(_scriptMutex);
        if (_scripted)
            return frame.isNull() ? QImage() : _mask;
    }
    return ModelSegmenter::segment(frame);
}

bool PersonSegmenter::isUsable()
{
    {
        std::lock_guard<std::mutex> lock(_scriptMutex);
        if (_scripted)
            return true;
    }
    return ModelSegmenter::isUsable();
}

void PersonSegmenter::setScriptedMask(const QImage& mask)
{
    std::lock_guard<std::mutex> lock(_scriptMutex);
    _scripted = true;
    _mask = mask;
}

void PersonSegmenter::clearScriptedMask()
{
    std::lock_guard<std::mutex> lock(_scriptMutex);
    _scripted = false;
    _mask = QImage();
}

} // namespace platform::sim
