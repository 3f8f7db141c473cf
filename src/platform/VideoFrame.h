#pragma once

#include "core/AlignedAllocator.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

enum class PixelFormat {
    BGRA,  // 32-bit, bytes B G R A in memory
    RGBA,  // 32-bit, bytes R G B A in memory
    Other, // anything else (planar YUV and the like): not convertible to an image
};

// Times of one frame in microseconds on the capture clock.
struct FrameTiming {
    qint64 presentation = 0;
    qint64 decode = 0;
    qint64 duration = 0;

    friend bool operator==(const FrameTiming&, const FrameTiming&) = default;
};

// One video frame as the capture and the virtual camera hand it around, held
// by std::shared_ptr. Rows are bytesPerRow apart (padding allowed); an empty
// `bytes` stands for a frame that carries no image buffer.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    PixelFormat format = PixelFormat::BGRA;
    FrameTiming timing;
    // On a cache line: the effects read and write whole lines of it.
    std::vector<std::uint8_t, AlignedAllocator<std::uint8_t>> bytes;

    // A frame with its pixel storage allocated (zeroed); bytesPerRow 0 means
    // tightly packed 4-byte pixels.
    static std::shared_ptr<VideoFrame> create(int width, int height,
                                              PixelFormat format = PixelFormat::BGRA,
                                              int bytesPerRow = 0);

    bool hasImage() const { return !bytes.empty(); }
    std::uint8_t* row(int y) { return bytes.data() + std::size_t(y) * std::size_t(bytesPerRow); }
    const std::uint8_t* row(int y) const { return bytes.data() + std::size_t(y) * std::size_t(bytesPerRow); }
};

using VideoFramePtr = std::shared_ptr<VideoFrame>;

} // namespace platform
