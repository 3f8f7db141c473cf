/*
 * Hands out reusable BGRA buffers of one size, capped in number, as shared pointers whose deleter
 * gives them back. The pool and every outstanding buffer share one Shared block: acquire() counts
 * a buffer out under its mutex, and the deleter counts it back and parks it on the free list, or
 * deletes it once the pool's state is gone.
 */
#include "platform/FramePool.h"

#include <mutex>

#include <vector>

namespace platform {

struct FramePool::Shared {
    int width = 0;
    int height = 0;
    int maxOutstanding = 0;
    mutable std::mutex mutex;
    int outstanding = 0;
    std::vector<std::unique_ptr<VideoFrame>> free;

    // Takes ownership of the raw pointer back from the deleter; new buffers are made only while
    // fewer than maxOutstanding are out.
    void giveBack(VideoFrame* frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        --outstanding;
        free.emplace_back(frame);
    }
};

FramePool::FramePool(int width, int height, int maxOutstanding)
    : _shared(std::make_shared<Shared>())
{
    _shared->width = qMax(0, width);
    _shared->height = qMax(0, height);
    _shared->maxOutstanding = qMax(0, maxOutstanding);
    _shared->free.reserve(std::size_t(_shared->maxOutstanding));
}

FramePool::~FramePool() = default;

VideoFramePtr FramePool::acquire()
{
    std::unique_ptr<VideoFrame> frame;
    {
        std::lock_guard<std::mutex> lock(_shared->mutex);
        // A maxOutstanding of zero, including a clamped negative one, makes every call return
        // null.
        if (_shared->outstanding >= _shared->maxOutstanding)
            return {};
        ++_shared->outstanding;
        if (!_shared->free.empty()) {
            frame = std::move(_shared->free.back());
            _shared->free.pop_back();
        }
    }
    if (!frame)
        frame = std::make_unique<VideoFrame>();
    // A user may have re-labelled the buffer; hand it out as the pool's size again.
    {
        // For a 640x480 pool: bytesPerRow 2560 and 1,228,800 bytes; resize keeps a reused buffer's
        // old pixels and allocates only when the buffer grows.
        frame->width = _shared->width;
        frame->height = _shared->height;
        frame->bytesPerRow = _shared->width * 4;
        frame->format = PixelFormat::BGRA;
        frame->bytes.resize(std::size_t(frame->bytesPerRow) * std::size_t(frame->height));
    }
    // Holds the pool's state weakly: a buffer that outlives the pool is freed.
    std::weak_ptr<Shared> weak = _shared;
    return VideoFramePtr(frame.release(), [weak](VideoFrame* f) {
        if (auto shared = weak.lock())
            shared->giveBack(f);
        else
            delete f;
    });
}

int FramePool::width() const { return _shared->width; }
int FramePool::height() const { return _shared->height; }
int FramePool::maxOutstanding() const { return _shared->maxOutstanding; }

int FramePool::outstanding() const
{
    std::lock_guard<std::mutex> lock(_shared->mutex);
    return _shared->outstanding;
}

} // namespace platform
