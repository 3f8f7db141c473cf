#pragma once

#include "platform/PersonSegmenter.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class SegmentationNetwork;

// A person segmenter running the selfie-segmentation network on the CPU.
// The model file is loaded at the first frame; a missing or damaged file is
// logged once and every later frame yields no mask.
class ModelSegmenter : public PersonSegmenter {
public:
    explicit ModelSegmenter(QString modelPath = defaultModelPath());
    ~ModelSegmenter() override;

    QImage segment(const QImage& frame) override;

    // The person probabilities of the last frame (network height × width), for tests.
    std::vector<float> lastProbabilities() const;
    // False when the model could not be loaded (loads it when not tried yet).
    bool isUsable() override;

    // models/<name> beside the executable when present, else the build tree's.
    static QString defaultModelPath();
    static QString modelPathFor(const QString& executableDir);

private:
    bool ensureLoaded();

    mutable std::mutex _mutex;
    const QString _modelPath;
    bool _loadTried = false;
    std::unique_ptr<SegmentationNetwork> _network;
    QImage _scaled;
};

} // namespace platform
