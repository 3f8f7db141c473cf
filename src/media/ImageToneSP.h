#pragma once

#include "media/SubProcessor.h"

#include <array>

// Skin tone: turns the hue of skin-coloured areas (found by their chroma on a
// quarter-size copy of the frame) about the grey axis; other areas keep theirs.
class ImageToneSP final : public SubProcessor {
    Q_OBJECT
public:
    ImageToneSP(std::shared_ptr<EffectContext> context, QObject* parent = nullptr);
    ~ImageToneSP() override;

    QImage processImage(const QImage& image, const float& w, const float& h, const CameraSetting& setting) override;
    // The same, mixing only the pixels of `region`: the rest of the output is
    // left as it was (the chain passes the part a later step reads).
    QImage processImage(const QImage& image, const float& w, const float& h, const CameraSetting& setting,
                        const QRect& region);
    // The same mixed straight into `target` (the image's size, ARGB32
    // premultiplied), say a buffer the chain owns: only `region` is written,
    // no output is kept, so no rate gate either. False (target untouched)
    // when the target does not fit. With `skin`, pixels that keep their
    // colour are not copied into the target when a whole block of them does:
    // `skin` then holds the skin mask at the image's size, valid over the
    // region, and a block of kBlock pixels, counted along each row from the
    // region's left edge, was left out exactly when its mask is all 0.
    bool processInto(const QImage& image, const CameraSetting& setting, const QRect& region, QImage& target,
                     QImage* skin = nullptr);
    static constexpr int kBlock = 32;
    // From `x` (a multiple of kBlock) along a row of `width` skin mask bytes:
    // the end of the run of whole blocks that are all left out (`clear`: all
    // their bytes 0) or all not. Tone, blend and fill walk a row in these runs.
    static int blockRun(const uchar* mask, int x, int width, bool& clear);

    // Radians: +0.5 at the control's minimum, 0 in the middle, -0.5 at its maximum.
    static double hueAngle(const CameraSetting& setting);
    // The skin likelihood (0..1) of a colour with components in 0..1.
    static float skinMask(float r, float g, float b);
    // Row-major RGB rotation about the grey axis; positive angles turn red towards yellow.
    static std::array<double, 9> hueMatrix(double angle);

private:
    void mixInto(const QImage& image, const CameraSetting& setting, const QRect& part, QImage& out,
                 bool copyUntouched);
};
