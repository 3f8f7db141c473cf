#pragma once

#include "media/SubProcessor.h"

namespace platform {
class PersonSegmenter;
}

// Person mask of the frame: a Grayscale8 image, bright on the person, at the
// segmenter's resolution (scale it to the frame to use it). Null when nobody
// is in view or the segmenter fails. At most 35 runs a second.
class PersonSegmentationSP final : public SubProcessor {
    Q_OBJECT
public:
    PersonSegmentationSP(std::shared_ptr<EffectContext> context, QObject* parent = nullptr);
    ~PersonSegmentationSP() override;

    // The setting is ignored.
    QImage processImage(const QImage& image, const float& w, const float& h, const CameraSetting& setting) override;
};
