#pragma once

#include "core/AlignedAllocator.h"

#include <QImage>

#include <functional>
#include <vector>

// Gaussian blur of small ARGB32 premultiplied pictures (the levels of the
// background blur's pyramid), edges mirrored without repeating the edge pixel
// like OpenCV's BORDER_REFLECT_101. Weights in 1/128, each pass rounded to
// 8 bits: within a step or two of OpenCV's GaussianBlur, and on one core
// several times faster at these sizes (OpenCV's set-up alone costs about as
// much as the whole blur of a small level).
class ImageGaussian final {
public:
    // `source` blurred by `sigma` (in its pixels) into `target`, made anew
    // when its size or format differs. `source` and `target` must not share
    // pixels.
    static void blur(const QImage& source, QImage& target, double sigma);

    // A small blur named by its variance in 1/64 px², 0 to kMaxSmoothing:
    // up to 32 three taps a, 1 − 2a, a (a = the smoothing, in 1/128; made
    // as the middle pixel moved 2a of the way to its neighbours' mean, which
    // rounds up: within a quarter of a level of the taps themselves),
    // beyond them five, two such three-tap blurs of half the variance each,
    // so at 64 the binomial 1 4 6 4 1 and at the widest about 1 2 3 2 1
    // (a third each). Not a Gaussian's shape, but after the pyramid's own
    // steps the result is as wide as the Gaussian's, at a fraction of the
    // taps, and cheap enough to apply row by row as an upscale reads the
    // rows.
    static constexpr int kMaxSmoothing = 85;
    static int smoothing(double variance);
    // The rows a smoothing reads either side of the one it makes: 0, 1 or 2.
    static int smoothingRadius(int smoothing) { return smoothing <= 0 ? 0 : smoothing <= 32 ? 1 : 2; }
    static void blurSmoothed(const QImage& source, QImage& target, int smoothing);
    // Row y of that blur of a picture of `width` × `height` whose rows
    // `rowAt` gives, say rows made only as they are needed: the same pixels
    // blurSmoothed gives, into `out` (`width` pixels). A row it gave must
    // stay valid while it is asked for the 2 × radius + 1 after it (radius 2
    // at most). `scratch` is grown as needed and may be kept from row to row.
    using RowAt = std::function<const uchar*(int)>;
    static void smoothedRow(const RowAt& rowAt, int width, int height, int y, int smoothing, quint32* out,
                            std::vector<quint32, AlignedAllocator<quint32>>& scratch);
};
