#pragma once

#include "platform/segmentation/ModelSegmenter.h"

namespace platform::lnx {

// No system segmentation service here: the network runs in-process.
class PersonSegmenter final : public platform::ModelSegmenter {
public:
    using ModelSegmenter::ModelSegmenter;
};

} // namespace platform::lnx
