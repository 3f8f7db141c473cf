/*
 * Draws a simulated camera frame from a photograph held as 32-bit RGB. For each frame size the
 * photograph is scaled once to cover the frame, and that scaled copy is cached. render crops the
 * cover at its horizontal centre and at a vertical offset that swings with the frame index. It
 * samples nearest-neighbour through PictureCurves' zoom and passes each pixel through the colour
 * curves, then stamps the frame number into pixel (0,0).
 */
#include "platform/sim/PersonScene.h"

#include "platform/sim/PictureCurves.h"
#include "platform/sim/TestScene.h"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace platform::sim {

namespace {

// A few sizes are asked for (the camera's and the preview's); more only by tests.
constexpr std::size_t kMaxCovers = 8;

} // namespace

// Converted once to RGB32 so render can read scanlines directly as QRgb values.
PersonScene::PersonScene(const QImage& picture)
    : _picture(picture.convertToFormat(QImage::Format_RGB32))
{
}

// Returns null for an empty path or for a file QImage cannot load.
std::shared_ptr<const PersonScene> PersonScene::load(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QImage picture(path);
    if (picture.isNull())
        return {};
    return std::make_shared<PersonScene>(picture);
}

QString PersonScene::defaultPicturePath()
{
    return QStringLiteral(TESSARY_PERSON_PICTURE);
}

double PersonScene::tiltAt(qint64 index)
{
    // The double modulo keeps the phase in 0..239 even for negative indexes: index -1 gives 239.
    const qint64 phase = ((index % kTiltPeriodFrames) + kTiltPeriodFrames) % kTiltPeriodFrames;
    // Eased at both ends, as a hand-held camera would turn.
    const double t = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(phase) / double(kTiltPeriodFrames));
    // Phase 0 gives 0.03 and phase 120 gives 0.12, so the crop starts between 3% and 12% down the
    // cover.
    return 0.03 + 0.09 * t;
}

std::shared_ptr<const QImage> PersonScene::coverFor(int width, int height) const
{
    const std::pair<int, int> key(width, height);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _covers.find(key);
        if (it != _covers.end())
            return it->second;
    }
    // Scaled outside the lock: two threads may both scale the first frame.
    const double scale = std::max(double(width) / _picture.width(), double(height) / _picture.height());
    // Taking the larger ratio makes both sides reach the frame, and the max stops rounding from
    // leaving a side short. For example, a 1000x500 photograph and a 640x480 frame give scale 0.96
    // and a 960x480 cover.
    const QSize size(std::max(width, int(std::ceil(_picture.width() * scale))),
                     std::max(height, int(std::ceil(_picture.height() * scale))));
    auto cover = std::make_shared<const QImage>(
        _picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32));
    std::lock_guard<std::mutex> lock(_mutex);
    // A full cache is emptied rather than trimmed, but renders still holding a cover keep it
    // alive. If another thread stored this size meanwhile, emplace keeps that entry and this call
    // returns its own copy.
    if (_covers.size() >= kMaxCovers)
        _covers.clear();
    _covers.emplace(key, cover);
    return cover;
}

void PersonScene::render(VideoFrame& frame, qint64 index, const PictureControls& controls) const
{
    const int w = frame.width;
    const int h = frame.height;
    // Timing is set before the checks, so even a rejected frame carries it.
    frame.timing = {index * kFrameDurationUs, index * kFrameDurationUs, kFrameDurationUs};
    if (w <= 0 || h <= 0 || _picture.isNull() || frame.format != PixelFormat::BGRA || frame.bytesPerRow < w * 4
        || frame.bytes.size() < std::size_t(frame.bytesPerRow) * std::size_t(h))
        return;

    const std::shared_ptr<const QImage> cover = coverFor(w, h);
    const int coverWidth = cover->width();
    const int coverHeight = cover->height();
    const int left = (coverWidth - w) / 2;
    // The crop is capped so the window never runs past the bottom. When the cover is exactly the
    // frame's height, as in the 960x480 case, top is 0 and there is no tilt.
    const int top = std::min(coverHeight - h, int(tiltAt(index) * coverHeight));
    const PictureCurves curves(controls);

    // Reused per thread, so a frame costs no allocation; each entry is a cover column, computed
    // once rather than once per row.
    thread_local std::vector<int> columns;
    columns.resize(std::size_t(w));
    for (int x = 0; x < w; ++x) {
        // At zoom 0 positions pass through unchanged. At zoom 20 zoomDiv is 2048, so x 0 maps to
        // 16384, a quarter of the width in from the crop's left.
        const qint64 sx = curves.zoomed(qint64(x) * 65536 / w);
        columns[std::size_t(x)] = std::clamp(left + int(sx * w >> 16), 0, coverWidth - 1);
    }
    // Without a change of saturation every channel is a table of its own.
    std::array<std::uint8_t, 256> red{}, green{}, blue{};
    const bool tables = curves.saturationUnchanged();
    // With sat at 1024 apply maps each channel independently, so feeding grey v,v,v fills all
    // three tables; apply writes B, G, R, hence the order.
    if (tables)
        for (int v = 0; v < 256; ++v) {
            std::uint8_t out[3];
            curves.apply(v, v, v, out);
            blue[std::size_t(v)] = out[0];
            green[std::size_t(v)] = out[1];
            red[std::size_t(v)] = out[2];
        }

    for (int y = 0; y < h; ++y) {
        const qint64 sy = curves.zoomed(qint64(y) * 65536 / h);
        const int row = std::clamp(top + int(sy * h >> 16), 0, coverHeight - 1);
        const auto* in = reinterpret_cast<const QRgb*>(cover->constScanLine(row));
        std::uint8_t* out = frame.row(y);
        for (int x = 0; x < w; ++x, out += 4) {
            const QRgb p = in[columns[std::size_t(x)]];
            if (tables) {
                out[0] = blue[std::size_t(qBlue(p))];
                out[1] = green[std::size_t(qGreen(p))];
                out[2] = red[std::size_t(qRed(p))];
            } else {
                curves.apply(qRed(p), qGreen(p), qBlue(p), out);
            }
            out[3] = 255;
        }
    }
    markTestSceneFrame(frame, index);
}

} // namespace platform::sim
