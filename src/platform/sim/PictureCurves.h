#pragma once

#include "platform/sim/PictureControls.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace platform::sim {

// What the picture controls do to a simulated camera's pixels, worked out once
// per frame in fixed point (1/1024) so the per-pixel work is integer only.
struct PictureCurves {
    int zoomDiv = 1024; // up to 4x
    int gainR = 1024;
    int gainB = 1024;
    int sat = 1024;
    // Contrast, then brightness.
    std::array<std::uint8_t, 256> tone{};

    static int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

    explicit PictureCurves(const PictureControls& controls)
    {
        const int brightness = controls.brightness.load(std::memory_order_relaxed);
        const int contrast = controls.contrast.load(std::memory_order_relaxed);
        const int saturation = controls.saturation.load(std::memory_order_relaxed);
        const int whiteBalance = controls.whiteBalance.load(std::memory_order_relaxed);
        const int zoom = std::clamp(controls.zoom.load(std::memory_order_relaxed), 0, 60);
        zoomDiv = 1024 + zoom * 1024 / 20;
        const int wbShift = (whiteBalance - 4600) * 1024 / 6000;
        gainR = std::max(0, 1024 + wbShift);
        gainB = std::max(0, 1024 - wbShift);
        sat = saturation * 1024 / 52;
        const int con = contrast * 1024 / 32;
        for (int v = 0; v < 256; ++v)
            tone[std::size_t(v)] = std::uint8_t(clampByte(((v - 128) * con >> 10) + 128 + brightness));
    }

    // Saturation needs each pixel's grey; without it a table per channel does.
    bool saturationUnchanged() const { return sat == 1024; }

    // A scene position in 1/65536 of the picture, narrowed by the zoom around the centre.
    std::int64_t zoomed(std::int64_t position) const { return 32768 + ((position - 32768) * 1024 / zoomDiv); }

    // One pixel through the controls: B, G, R out.
    void apply(int r, int g, int b, std::uint8_t* out) const
    {
        r = clampByte(r * gainR >> 10);
        b = clampByte(b * gainB >> 10);
        const int grey = (r * 77 + g * 150 + b * 29) >> 8;
        r = clampByte(grey + ((r - grey) * sat >> 10));
        g = clampByte(grey + ((g - grey) * sat >> 10));
        b = clampByte(grey + ((b - grey) * sat >> 10));
        out[0] = tone[std::size_t(b)];
        out[1] = tone[std::size_t(g)];
        out[2] = tone[std::size_t(r)];
    }
};

} // namespace platform::sim
