#pragma once

// The photograph of a person the set-up script fetches (NASA's astronaut
// portrait, 512 × 512) and places in it that are plainly person or plainly
// background, for tests that need a real person rather than a drawn one.
#include "platform/sim/PersonScene.h"

#include <QImage>
#include <QList>
#include <QRect>

namespace person_picture {

inline QImage load()
{
    return QImage(platform::sim::PersonScene::defaultPicturePath())
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// In the photograph's own pixels, clear of every outline.
inline QList<QRect> personPlaces()
{
    return {QRect(QPoint(190, 90), QPoint(250, 165)), // face
            QRect(QPoint(60, 260), QPoint(130, 320))}; // suit, left shoulder
}
inline QRect face()
{
    return personPlaces().first();
}
inline QList<QRect> backgroundPlaces()
{
    return {QRect(QPoint(310, 65), QPoint(350, 140)), // plain wall right of the head
            QRect(QPoint(5, 90), QPoint(55, 200)), // stripes of the flag
            QRect(QPoint(375, 60), QPoint(460, 250)), // model of the shuttle
            QRect(QPoint(5, 40), QPoint(60, 85))}; // stars of the flag
}
// The background places with detail enough for a blur to take away.
inline QList<QRect> texturedBackgroundPlaces()
{
    return backgroundPlaces().mid(1);
}

// A 1280 × 720 camera frame of the photograph: scaled to the frame's width,
// picture rows from kTopRow down (to row 328: every place above is in it).
constexpr int kTopRow = 40;
constexpr double kScale = 1280.0 / 512.0;
inline QImage frame()
{
    return load()
        .scaled(1280, 1280, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .copy(0, int(kTopRow * kScale), 1280, 720);
}
// A place of the photograph in that frame.
inline QRect inFrame(const QRect& place)
{
    return QRect(int(place.x() * kScale), int((place.y() - kTopRow) * kScale), int(place.width() * kScale),
                 int(place.height() * kScale));
}

// The picture's detail at (x, y), which a blur takes away: how far the green
// channel stands out from its 5 × 5 neighbourhood (a blurred edge keeps its
// slope, so neighbours' differences would not show the blur).
inline double detailAt(const QImage& image, int x, int y)
{
    int sum = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            sum += qGreen(image.pixel(x + dx, y + dy));
    return qAbs(qGreen(image.pixel(x, y)) - sum / 25.0);
}
inline double detail(const QImage& image, const QRect& r)
{
    double sum = 0;
    int n = 0;
    for (int y = r.top() + 2; y < r.bottom() - 1; ++y)
        for (int x = r.left() + 2; x < r.right() - 1; ++x, ++n)
            sum += detailAt(image, x, y);
    return n ? sum / n : 0;
}

} // namespace person_picture
