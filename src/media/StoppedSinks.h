#pragma once

#include <mutex>

#include <cstdint>
#include <memory>
#include <vector>

class QAudioSink;

// Keeps stopped sinks alive until the sound server can no longer call them.
// Qt 6.4's PulseAudio sink asks for a drain, with itself as the callback's
// target, whenever its stream runs dry while its source says it is at its
// end (a written stream's always does; the output's own feed never does, see
// AudioOutputFeed.h), and stopping does not cancel that request; PipeWire
// answers it when the stream is deleted, after the sink was. A sink
// stopped here is freed once another sink has opened: opening waits on
// round trips over the same connection, which come after that answer.
class StoppedSinks {
public:
    static StoppedSinks& instance();

    // Stops `sink` and holds it.
    void hold(std::shared_ptr<QAudioSink> sink);
    // To be taken before a sink opens, and handed to released() once it has.
    std::uint64_t mark() const;
    // Frees the sinks held before `mark`; call after a sink opened.
    void released(std::uint64_t mark);

private:
    StoppedSinks() = default;

    mutable std::mutex _mutex;
    std::uint64_t _held = 0;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<QAudioSink>>> _sinks;
};
