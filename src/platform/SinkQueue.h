#pragma once

#include "platform/VideoFrame.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// The bounded queue into the virtual camera's sink stream. Producers enqueue
// frames (the queue then holds a reference); the extension's side takes them
// out. Thread-safe.
class SinkQueue final {
public:
    explicit SinkQueue(int capacity);

    // False, leaving the frame with the caller, when full, closed or null.
    bool enqueue(VideoFramePtr frame);
    // The oldest frame, or null when empty.
    VideoFramePtr dequeue();
    // Waits up to timeoutMs for a frame; null on time-out or once closed.
    VideoFramePtr waitDequeue(int timeoutMs);
    void close();
    // Called after every accepted frame, on the producer's thread.
    void setOnEnqueue(std::function<void()> notify);
    void clear();

    int count() const;
    int capacity() const;

private:
    const int _capacity;
    mutable std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<VideoFramePtr> _frames;
    bool _closed = false;
    std::function<void()> _onEnqueue;
};

} // namespace platform
