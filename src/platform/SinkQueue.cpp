/*
 * Guards a deque of frames with one mutex and wakes waiting consumers through a condition
 * variable; close() drops queued frames and makes every later enqueue fail.
 */
#include "platform/SinkQueue.h"

#include <chrono>

namespace platform {

// A capacity below one becomes one, so the queue can always hold a frame.
SinkQueue::SinkQueue(int capacity)
    : _capacity(capacity < 1 ? 1 : capacity)
{
}

bool SinkQueue::enqueue(VideoFramePtr frame)
{
    if (!frame)
        return false;
    std::function<void()> notify;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closed || int(_frames.size()) >= _capacity)
            return false;
        _frames.push_back(std::move(frame));
        // The callback is copied under the lock and run after it is released, so it may call back
        // into the queue without deadlocking.
        notify = _onEnqueue;
    }
    _ready.notify_one();
    if (notify)
        notify();
    return true;
}

VideoFramePtr SinkQueue::dequeue()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_frames.empty())
        return {};
    VideoFramePtr frame = std::move(_frames.front());
    _frames.pop_front();
    return frame;
}

VideoFramePtr SinkQueue::waitDequeue(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return _closed || !_frames.empty(); });
    // Checked again because wait_for also returns on time-out with the condition still false.
    if (_closed || _frames.empty())
        return {};
    VideoFramePtr frame = std::move(_frames.front());
    _frames.pop_front();
    return frame;
}

void SinkQueue::close()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = true;
        _frames.clear();
    }
    _ready.notify_all();
}

void SinkQueue::setOnEnqueue(std::function<void()> notify)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _onEnqueue = std::move(notify);
}

void SinkQueue::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _frames.clear();
}

int SinkQueue::count() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return int(_frames.size());
}

int SinkQueue::capacity() const
{
    return _capacity;
}

} // namespace platform
