#pragma once

#include "platform/VideoFrame.h"

namespace platform::sim {

struct PictureControls;

// The synthetic camera's picture: a gradient with a bar that moves with the
// frame number, as seen through the picture controls (zoom, white balance,
// saturation, contrast, brightness). Pixel (0,0) carries the frame number in
// B, G, R (low byte first) so a frame can be followed through the chain; the
// timing carries it too (frame n presents at n * frameDurationUs).
void renderTestScene(VideoFrame& frame, qint64 index, const PictureControls& controls);

// Writes the frame number into pixel (0,0) as renderTestScene does.
void markTestSceneFrame(VideoFrame& frame, qint64 index);

// The frame number of a frame rendered by renderTestScene (or a copy of one).
qint64 testSceneMarker(const VideoFrame& frame);

inline constexpr qint64 kFrameDurationUs = 33333; // 30 fps

} // namespace platform::sim
