#pragma once

#include "platform/segmentation/ModelSegmenter.h"

#include <atomic>
#include <mutex>

namespace platform::sim {

// Runs the real network unless a test scripts a fixed mask; counts the calls.
class PersonSegmenter final : public platform::ModelSegmenter {
public:
    using ModelSegmenter::ModelSegmenter;

    QImage segment(const QImage& frame) override;
    bool isUsable() override;

    // A mask returned for every frame instead of the network's (a null image
    // scripts "nobody in view"); cleared by clearScriptedMask().
    void setScriptedMask(const QImage& mask);
    void clearScriptedMask();
    int calls() const { return _calls; }

private:
    std::mutex _scriptMutex;
    bool _scripted = false;
    QImage _mask;
    std::atomic<int> _calls{0};
};

} // namespace platform::sim
