#pragma once

#include "platform/VideoFrame.h"

#include <memory>

namespace platform {

// A fixed set of BGRA buffers of one size. At most maxOutstanding are handed
// out at once; a buffer comes back when its last shared_ptr goes away (also
// after the pool itself is gone, in which case it is simply freed). Buffers
// are reused, so the pixel storage is allocated only on first use.
class FramePool final {
public:
    FramePool(int width, int height, int maxOutstanding);
    ~FramePool();

    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A free buffer (its previous pixels and timing left as they were), or
    // null when maxOutstanding buffers are out. Thread-safe.
    VideoFramePtr acquire();

    int width() const;
    int height() const;
    int maxOutstanding() const;
    int outstanding() const;

private:
    struct Shared;
    std::shared_ptr<Shared> _shared;
};

} // namespace platform
