#include "platform/sim/TestScene.h"

#include "platform/sim/PictureControls.h"

#include <algorithm>
#include <array>
#include <vector>

namespace platform::sim {

namespace {

inline int clampByte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

} // namespace

void renderTestScene(VideoFrame& frame, qint64 index, const PictureControls& controls)
{
    const int w = frame.width;
    const int h = frame.height;
    frame.timing = {index * kFrameDurationUs, index * kFrameDurationUs, kFrameDurationUs};
    if (w <= 0 || h <= 0 || frame.format != PixelFormat::BGRA || frame.bytesPerRow < w * 4
        || frame.bytes.size() < std::size_t(frame.bytesPerRow) * std::size_t(h))
        return;

    const int brightness = controls.brightness.load(std::memory_order_relaxed);
    const int contrast = controls.contrast.load(std::memory_order_relaxed);
    const int saturation = controls.saturation.load(std::memory_order_relaxed);
    const int whiteBalance = controls.whiteBalance.load(std::memory_order_relaxed);
    const int zoom = std::clamp(controls.zoom.load(std::memory_order_relaxed), 0, 60);

    // Fixed point (1/1024) factors, so the per-pixel work is integer only.
    const int zoomDiv = 1024 + zoom * 1024 / 20; // up to 4x
    const int wbShift = (whiteBalance - 4600) * 1024 / 6000;
    const int gainR = std::max(0, 1024 + wbShift);
    const int gainB = std::max(0, 1024 - wbShift);
    const int sat = saturation * 1024 / 52;
    const int con = contrast * 1024 / 32;

    // Tone curve (contrast then brightness) as a table; saturation needs the pixel's grey.
    std::array<std::uint8_t, 256> tone{};
    for (int v = 0; v < 256; ++v)
        tone[std::size_t(v)] = std::uint8_t(clampByte(((v - 128) * con >> 10) + 128 + brightness));

    // Scene coordinates in 1/65536 of the full picture; zoom narrows them around the centre.
    const qint64 barWidth = 65536 / 16;
    const qint64 barPos = (index * 8 * 65536 / 1280) % 65536;
    // Per-column scene coordinates, computed once per frame.
    thread_local std::vector<qint64> columns;
    columns.resize(std::size_t(w));
    for (int x = 0; x < w; ++x)
        columns[std::size_t(x)] = 32768 + ((qint64(x) * 65536 / w - 32768) * 1024 / zoomDiv);
    for (int y = 0; y < h; ++y) {
        const qint64 sy = 32768 + ((qint64(y) * 65536 / h - 32768) * 1024 / zoomDiv);
        const int g0 = int(sy * 255 / 65536);
        std::uint8_t* out = frame.row(y);
        for (int x = 0; x < w; ++x) {
            const qint64 sx = columns[std::size_t(x)];
            int b, g, r;
            if (sx >= barPos && sx < barPos + barWidth) {
                b = g = r = 235;
            } else {
                b = int((sx * 255) >> 16);
                g = g0;
                r = int(((sx + sy) * 255) >> 17);
            }
            r = clampByte(r * gainR >> 10);
            b = clampByte(b * gainB >> 10);
            const int grey = (r * 77 + g * 150 + b * 29) >> 8;
            r = clampByte(grey + ((r - grey) * sat >> 10));
            g = clampByte(grey + ((g - grey) * sat >> 10));
            b = clampByte(grey + ((b - grey) * sat >> 10));
            out[0] = tone[std::size_t(b)];
            out[1] = tone[std::size_t(g)];
            out[2] = tone[std::size_t(r)];
            out[3] = 255;
            out += 4;
        }
    }
    std::uint8_t* marker = frame.row(0);
    marker[0] = std::uint8_t(index & 0xFF);
    marker[1] = std::uint8_t((index >> 8) & 0xFF);
    marker[2] = std::uint8_t((index >> 16) & 0xFF);
    marker[3] = 255;
}

qint64 testSceneMarker(const VideoFrame& frame)
{
    if (!frame.hasImage() || frame.width <= 0 || frame.height <= 0)
        return -1;
    const std::uint8_t* p = frame.row(0);
    if (frame.format == PixelFormat::RGBA)
        return qint64(p[2]) | (qint64(p[1]) << 8) | (qint64(p[0]) << 16);
    return qint64(p[0]) | (qint64(p[1]) << 8) | (qint64(p[2]) << 16);
}

} // namespace platform::sim
