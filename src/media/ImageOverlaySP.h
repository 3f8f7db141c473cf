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
    // A stored margin brought into 0 .. 1 of the free space (NaN counts as 0).
    static double boundedMargin(double margin);

    // The largest logo drawn: bigger pictures are scaled down to a part of
    // the frame anyway, and decoding one would stall the camera's thread.
    static constexpr int kMaxLogoSide = 8192;
    static constexpr qint64 kMaxLogoPixels = qint64(4096) * 4096;
    // The logo an encoded file gives, its orientation applied; null when it
    // does not decode or is larger than the limits (decided from its header
    // where the format tells the size, so a small file of huge size is not
    // decoded).
    static QImage decodeLogo(const QByteArray& data);

private:
    // Builds the picture when the map or the frame size changed; true when
    // there is one to lay over the frame.
    bool prepareOverlay(const float& w, const float& h, const QMap<QString, QVariant>& settings);
    // The built overlay laid over `frame` as QPainter's drawImage lays it
    // (source over), only where it has pixels that are not clear.
    void layOver(QImage& frame);
};
