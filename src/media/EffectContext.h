#pragma once

#include <QImage>
#include <QMutex>

// What the effects of one chain share: the frame's downscaled pyramid, built
// once per frame however many effects ask for it (the skin mask, the blur and
// the segmentation input all work at a quarter of the frame size).
class EffectContext final {
public:
    EffectContext();

    // `frame` (ARGB32 premultiplied) halved twice by 2×2 averaging: about a
    // quarter of its width and height. Cached until another image comes.
    QImage quarter(const QImage& frame);
    // The level before: halved once. Cached the same way.
    QImage half(const QImage& frame);

private:
    // Caller holds _mutex.
    void makeHalf(const QImage& frame);

    QMutex _mutex;
    qint64 _halfKey = 0;
    qint64 _key = 0;
    QImage _half;
    QImage _quarter;
};
