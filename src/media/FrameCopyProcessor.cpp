/*
 * Copies each 1280x720 BGRA frame into a pooled buffer, and passes any other frame, or one that
 * arrives while the pool is empty, through unchanged.
 */
#include "media/FrameCopyProcessor.h"

#include <cstring>

FrameCopyProcessor::FrameCopyProcessor(BaseSettings*, QObject*)
    : _pool(kWidth, kHeight, kPoolSize)
{
}

platform::VideoFramePtr FrameCopyProcessor::processBuffer(platform::VideoFramePtr frame)
{
    if (!frame)
        return {};
    const bool copyable = frame->format == platform::PixelFormat::BGRA && frame->width == kWidth
        && frame->height == kHeight && frame->bytesPerRow >= kWidth * 4
        && frame->bytes.size() >= std::size_t(frame->bytesPerRow) * kHeight;
    if (!copyable)
        return frame;
    platform::VideoFramePtr out = _pool.acquire();
    if (!out)
        return frame;
    // Copied one row at a time, because the source's bytesPerRow may exceed 1280·4 bytes.
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(out->row(y), frame->row(y), std::size_t(kWidth) * 4);
    out->timing = frame->timing;
    return out;
}
