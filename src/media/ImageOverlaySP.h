#pragma once

#include "media/SubProcessor.h"

#include <QMap>
#include <QVariant>

class QGraphicsEffect;

// Renders `effect` around `image` through a graphics scene, on a canvas larger
// by `extent` on every side. Takes ownership of the effect.
QImage applyEffectToImage(QImage image, QGraphicsEffect* effect, int extent);

// Lays the user's logo over the frame, placed and sized by the LogoOverlay
// settings map. The picture is rebuilt only when the frame size changes or the
// map's LastModified stamp grows; otherwise the cached one is composited again.
class ImageOverlaySP : public SubProcessor {
    Q_OBJECT
public:
    ImageOverlaySP(std::shared_ptr<EffectContext> context, QObject* parent = nullptr);
    ~ImageOverlaySP() override;

    using SubProcessor::processImage;
    virtual QImage processImage(const QImage& image, const float& w, const float& h,
                                const QMap<QString, QVariant>& settings);
    // Blends the overlay into `frame` (ARGB32 premultiplied, w × h) where it
    // lies: no copy of the frame. False when there is nothing to lay over it.
    bool blendInto(QImage& frame, const float& w, const float& h, const QMap<QString, QVariant>& settings);
    // The overlay picture (ARGB32), unpositioned; null when there is none.
    virtual QImage generateOverlayImage(const float& w, const float& h, const QMap<QString, QVariant>& settings);
    virtual bool shouldRender(const QMap<QString, QVariant>& settings);

    // Where the built overlay sits on the frame (top-left coordinates) and its
    // size; (0, 0, 0, 0) before the first build. For tests.
    QRect overlayRect() const;
    // How many times a picture was generated. For tests.
    int generationCount() const;

    // Scales a picture to fit a box of `size` times the frame in its limiting direction.
    static QImage scaleToFrame(const QImage& picture, const float& w, const float& h, double size);
    // A stored overlay size brought into 0.01 .. 1 of the frame (NaN counts as the minimum).
    static double boundedSize(double size);

private:
    // Builds the picture when the map or the frame size changed; true when
    // there is one to lay over the frame.
    bool prepareOverlay(const float& w, const float& h, const QMap<QString, QVariant>& settings);
};
