#pragma once

#include "media/SubProcessor.h"

#include <QPoint>
#include <QSize>

#include <vector>

// The overlay effects' private state (shared by the logo and the text overlay).
struct ImageOverlaySPOpaque final : SubProcessor::OpaqueBase {
    using OpaqueBase::OpaqueBase;
    ~ImageOverlaySPOpaque() override;

    QImage _overlay; // the positioned picture, premultiplied for compositing
    QPoint _overlayPos;
    QSize _overlaySize{-1, -1}; // the frame size it was built for
    qint64 _overlayStamp = 0;
    QImage _overlayImage; // the picture as generated
    // Where each row of _overlay has anything to lay over the frame, found
    // once per build: much of a logo's or a text's box is clear margin
    // around its shadow. Runs of opaque pixels are copied, the rest blended.
    struct Span {
        int from = 0;
        int to = 0;
        bool opaque = false;
    };
    std::vector<Span> _spans;
    std::vector<int> _rowSpans; // row y's spans are [_rowSpans[y], _rowSpans[y + 1])
    // The last build that gave no picture, so it is not retried every frame.
    bool _failed = false;
    qint64 _failedStamp = 0;
    QSize _failedSize;
    int _generations = 0;
};
