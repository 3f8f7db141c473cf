#pragma once

#include "media/SubProcessor.h"

// Rotation: mode 1 ("Vertical") turns the picture upright into the landscape
// frame with black pillars, mode 2 ("Crop") turns it and fills the frame; the
// fine control turns it by -10° to +10° in half-degree steps, zooming in to
// hide the corners.
class ImageRotateSP final : public SubProcessor {
    Q_OBJECT
public:
    ImageRotateSP(std::shared_ptr<EffectContext> context, QObject* parent = nullptr);
    ~ImageRotateSP() override;

    using SubProcessor::processImage;
    virtual QImage processImage(const QImage& image, const float& w, const float& h, const CameraSetting& rotation,
                                const CameraSetting& fineRotation);
    // The same turn drawn straight into `target` (the image's size, ARGB32
    // premultiplied), say the chain's output frame: no copy of the picture and
    // no output kept, so no rate gate either. False (target untouched) when
    // there is nothing to turn or the target does not fit.
    bool processInto(const QImage& image, const float& w, const float& h, const CameraSetting& rotation,
                     const CameraSetting& fineRotation, QImage& target);

    struct Transform {
        double scale = 1.0;
        double angle = 0.0; // radians, counter-clockwise on screen
    };
    static Transform transformFor(long mode, long fine, const float& w, const float& h);
    // The width of each black pillar of mode 1.
    static float pillarWidth(long fine, const float& w, const float& h);
    // The part of a picture of `size` (frame w × h) that the turn reads: the
    // steps before it need to make no other pixels. Empty when it reads none.
    static QRect sourceRect(const QSize& size, const float& w, const float& h, long mode, long fine);

    // The fine control's range, in half degrees.
    static constexpr long kMaxFine = 20;
    // Degrees to radians with 3.14 for pi, kept exactly: the zoom steps depend on it.
    static constexpr float kDegree = 0.017444445f;

private:
    // Mode 1's pillars as whole columns: [0, left) and [right, width) are black.
    static void pillarColumns(long fine, const float& w, const float& h, int width, int& left, int& right);
    void render(const QImage& image, const float& w, const float& h, long mode, long fine, QImage& out);
};
