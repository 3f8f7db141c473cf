#include "media/StoppedSinks.h"

#include <QAudioSink>

StoppedSinks& StoppedSinks::instance()
{
    // Never destroyed: sinks still held at exit must not be freed after the
    // application and its sound server connection are gone.
    static auto* sinks = new StoppedSinks;
    return *sinks;
}

void StoppedSinks::hold(std::shared_ptr<QAudioSink> sink)
{
    if (!sink)
        return;
    sink->stop();
    std::lock_guard<std::mutex> lock(_mutex);
    _sinks.emplace_back(++_held, std::move(sink));
}

std::uint64_t StoppedSinks::mark() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _held;
}

void StoppedSinks::released(std::uint64_t mark)
{
    std::vector<std::shared_ptr<QAudioSink>> freed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto firstKept = _sinks.begin();
        while (firstKept != _sinks.end() && firstKept->first <= mark)
            ++firstKept;
        for (auto it = _sinks.begin(); it != firstKept; ++it)
            freed.push_back(std::move(it->second));
        _sinks.erase(_sinks.begin(), firstKept);
    }
    // Freed outside the lock: a sink's destructor runs the event loop.
}
