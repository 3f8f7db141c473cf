#pragma once

#include "platform/FramePool.h"

#include <QObject>

class BaseSettings;

// The virtual camera's frame step while no effects chain is built in: copies
// each 1280x720 BGRA frame into a pooled buffer for the sink. Same shape as
// the effects chain's processBuffer, so either one can sit in VCam.
class FrameCopyProcessor final {
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;
    static constexpr int kPoolSize = 6;

    explicit FrameCopyProcessor(BaseSettings* settings = nullptr, QObject* parent = nullptr);

    // A pooled copy of `frame` with its timing; `frame` itself when it is not
    // a 1280x720 BGRA frame or no pooled buffer is free; null for null.
    platform::VideoFramePtr processBuffer(platform::VideoFramePtr frame);

private:
    platform::FramePool _pool;
};
