#pragma once

#include <QImage>

#include <opencv2/core/mat.hpp>

// Per-pixel loops get an AVX2 clone, chosen at load time where the processor
// has it (about twice as fast as SSE2 here). Not under ThreadSanitizer: its
// runtime is not up yet when the loader picks the clone.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define TESSARY_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define TESSARY_PIXEL_LOOP
#endif

// OpenCV views of a QImage's pixels, without copying. Only for 8-bit images
// with 1 or 4 bytes per pixel.
inline cv::Mat matOf(QImage& image)
{
    return cv::Mat(image.height(), image.width(), image.depth() == 8 ? CV_8UC1 : CV_8UC4, image.bits(),
                   size_t(image.bytesPerLine()));
}

// Read-only by contract: OpenCV has no const Mat type.
inline cv::Mat constMatOf(const QImage& image)
{
    return cv::Mat(image.height(), image.width(), image.depth() == 8 ? CV_8UC1 : CV_8UC4,
                   const_cast<uchar*>(image.constBits()), size_t(image.bytesPerLine()));
}
