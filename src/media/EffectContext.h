#pragma once

#include <QImage>

#include <condition_variable>
#include <mutex>

// What the effects of one chain share: the frame's downscaled pyramid, built
// once per frame however many effects ask for it (the skin mask, the blur and
// the segmentation input all work at a quarter of the frame size).
class EffectContext final {
public:
    EffectContext();

    // `frame` (ARGB32 premultiplied) halved twice by 2×2 averaging: about a
    // quarter of its width and height. Cached until another image comes.
    // Callers on other threads asking for the same frame meanwhile make a
    // share of its rows rather than wait for all of them.
    QImage quarter(const QImage& frame);
    // The level before: halved once. Cached the same way.
    QImage half(const QImage& frame);

private:
    // Caller holds _mutex.
    void makeHalf(const QImage& frame);

    std::mutex _mutex;
    qint64 _halfKey = 0;
    qint64 _key = 0;
    QImage _half;
    QImage _quarter;
    // Quarter rows made at a time: a few hundred kilobytes of the frame read.
    static constexpr int kBandRows = 8;
    // Quarters made in bands of rows, counted: the last begun and the last
    // done. The one in the making is frame _key's: the next band to take and
    // how many are done, of _bands.
    std::condition_variable _quarterMade;
    qint64 _started = 0;
    qint64 _made = 0;
    // Its rows, taken once: bits() on each call would count a detach, from
    // every thread making bands.
    uchar* _quarterBits = nullptr;
    int _bands = 0;
    int _nextBand = 0;
    int _bandsDone = 0;
};
