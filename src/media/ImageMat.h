#pragma once

#include <QImage>

#include <opencv2/core/mat.hpp>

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
