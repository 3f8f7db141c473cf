#pragma once

#include <QImage>

namespace platform {

// Finds the person in a camera frame.
class PersonSegmenter {
public:
    virtual ~PersonSegmenter() = default;
    // `frame` is ARGB32 (premultiplied or not) of any size. The result is a
    // Grayscale8 mask (row 0 at the top, 255 on the person) at the segmenter's
    // own resolution, or a null image when nobody is in view or the segmenter
    // cannot run. Called from one thread at a time.
    virtual QImage segment(const QImage& frame) = 0;
    // False once the segmenter knows it cannot run (its model is missing or
    // damaged); it has said why in the log.
    virtual bool isUsable() { return true; }
};

} // namespace platform
