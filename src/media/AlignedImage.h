#pragma once

#include <QImage>

#include <cstdlib>
#include <new>

// A picture starting on a cache line, laid out as QImage lays it out: where
// a row is whole lines long (640, 1280, 1920 pixels), every row starts on one
// and the pixel loops' wide stores never straddle two lines.
inline QImage alignedImage(QSize size, QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    if (size.isEmpty())
        return QImage(size, format);
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = ((qsizetype(size.width()) * depth + 31) / 32) * 4;
    void* data = ::operator new(size_t(bytesPerLine) * size_t(size.height()), std::align_val_t(64), std::nothrow);
    if (!data)
        return QImage();
    return QImage(
        static_cast<uchar*>(data), size.width(), size.height(), bytesPerLine, format,
        [](void* p) { ::operator delete(p, std::align_val_t(64)); }, data);
}
