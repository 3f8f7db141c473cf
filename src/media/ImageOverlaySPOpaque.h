#pragma once

#include "media/SubProcessor.h"

#include <QPoint>
#include <QSize>

// The overlay effects' private state (shared by the logo and the text overlay).
struct ImageOverlaySPOpaque final : SubProcessor::OpaqueBase {
    using OpaqueBase::OpaqueBase;
    ~ImageOverlaySPOpaque() override;

    QImage _overlay; // the positioned picture, premultiplied for compositing
    QPoint _overlayPos;
    QSize _overlaySize{-1, -1}; // the frame size it was built for
    qint64 _overlayStamp = 0;
    QImage _overlayImage; // the picture as generated
    // The last build that gave no picture, so it is not retried every frame.
    bool _failed = false;
    qint64 _failedStamp = 0;
    QSize _failedSize;
    int _generations = 0;
};
