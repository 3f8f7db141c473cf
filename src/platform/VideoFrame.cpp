/*
 * Builds a frame with zeroed pixel storage.
 */
#include "platform/VideoFrame.h"

namespace platform {

std::shared_ptr<VideoFrame> VideoFrame::create(int width, int height, PixelFormat format, int bytesPerRow)
{
    auto frame = std::make_shared<VideoFrame>();
    frame->width = qMax(0, width);
    frame->height = qMax(0, height);
    frame->format = format;
    // Rows default to four bytes per pixel whatever the format: 3x2 gives 12-byte rows and 24
    // bytes; zero width or height leaves no image.
    frame->bytesPerRow = bytesPerRow > 0 ? bytesPerRow : frame->width * 4;
    frame->bytes.assign(std::size_t(frame->bytesPerRow) * std::size_t(frame->height), 0);
    return frame;
}

} // namespace platform
