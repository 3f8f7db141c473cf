/*
 * Renders the synthetic test picture and stamps each frame's number into pixel (0,0), and reads
 * that number back. Scene colours come from positions in 1/65536 of the picture, narrowed by zoom,
 * then go through PictureCurves like any camera pixel.
 */
#include "platform/sim/TestScene.h"

#include "platform/sim/PictureCurves.h"

#include <vector>

namespace platform::sim {

void renderTestScene(VideoFrame& frame, qint64 index, const PictureControls& controls)
{
    const int w = frame.width;
    const int h = frame.height;
    frame.timing = {index * kFrameDurationUs, index * kFrameDurationUs, kFrameDurationUs};
    if (w <= 0 || h <= 0 || frame.format != PixelFormat::BGRA || frame.bytesPerRow < w * 4
        || frame.bytes.size() < std::size_t(frame.bytesPerRow) * std::size_t(h))
        return;

    const PictureCurves curves(controls);

    // Scene coordinates in 1/65536 of the full picture; zoom narrows them around the centre.
    const qint64 barWidth = 65536 / 16;
    // The bar moves 8/1280 of the width per frame and wraps: index 160 gives 160*8*65536/1280 =
    // 65536, which is 0 again. The bar therefore crosses once every 160 frames.
    const qint64 barPos = (index * 8 * 65536 / 1280) % 65536;
    // Per-column scene coordinates, computed once per frame.
    thread_local std::vector<qint64> columns;
    columns.resize(std::size_t(w));
    for (int x = 0; x < w; ++x)
        columns[std::size_t(x)] = curves.zoomed(qint64(x) * 65536 / w);
    for (int y = 0; y < h; ++y) {
        const qint64 sy = curves.zoomed(qint64(y) * 65536 / h);
        // The vertical green ramp is shared by the whole row, from 0 at the top to 254 at the
        // bottom.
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
                // Red averages the two coordinates, giving a diagonal ramp.
                r = int(((sx + sy) * 255) >> 17);
            }
            curves.apply(r, g, b, out);
            out[3] = 255;
            out += 4;
        }
    }
    markTestSceneFrame(frame, index);
}

// Only 24 bits fit, so frame 16777216 reads back as 0. Alpha is forced to 255 like the rest of the
// frame.
void markTestSceneFrame(VideoFrame& frame, qint64 index)
{
    if (!frame.hasImage() || frame.width <= 0 || frame.height <= 0)
        return;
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
    // An RGBA frame holds the same bytes with R and B swapped, so the low byte is read from p[2].
    // A frame without an image gives -1.
    if (frame.format == PixelFormat::RGBA)
        return qint64(p[2]) | (qint64(p[1]) << 8) | (qint64(p[0]) << 16);
    return qint64(p[0]) | (qint64(p[1]) << 8) | (qint64(p[2]) << 16);
}

} // namespace platform::sim
