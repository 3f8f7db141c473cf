#pragma once

#include "media/SubProcessor.h"

// Gaussian blur of the whole frame (the background behind the person).
// At most 35 runs a second.
class ImageBlurSP final : public SubProcessor {
    Q_OBJECT
public:
    ImageBlurSP(std::shared_ptr<EffectContext> context, QObject* parent = nullptr);
    ~ImageBlurSP() override;

    QImage processImage(const QImage& image, const float& w, const float& h, const CameraSetting& setting) override;

    // The background at the size it was blurred at (a half, quarter or eighth
    // of the frame; the frame itself for no blur), to be scaled up to the
    // frame (ImageScale, with `smooth`) only where it is needed. What little
    // blur a level still needs is left to the upscale (`smooth`, see
    // ImageGaussian::smoothing), which applies it row by row as it reads:
    // the level is read once.
    // With `halved`, `image` is the frame itself and the level its half, for
    // the upscale to make row by row as it reads it (ImageScale, `halve`):
    // the half-size picture of the smallest blurs is never made whole. Such
    // a level is valid only while the frame is.
    struct Level {
        QImage image;
        int smooth = 0;
        bool halved = false;
    };
    // Shares the rate gate: between runs, the last result (a halved one
    // made again from the frame given, the last frame's may be gone).
    Level processLevel(const QImage& image, const float& w, const float& h, const CameraSetting& setting);

    // The Gaussian's sigma in pixels: max(w, h) × 1.25 % at the control's maximum.
    static double radius(const float& w, const float& h, const CameraSetting& setting);

private:
    Level blurLevel(const QImage& image, double sigma);
    // The rest of the blur, `rest` in the level's pixels, done on `level`
    // or, up to a variance of `smoothable` (the level's px²), left to the
    // upscale.
    void blurRest(const QImage& level, double rest, double smoothable);
};
