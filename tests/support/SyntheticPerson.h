#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>

// A head-and-shoulders figure in front of a plain wall, drawn at any size: the
// segmentation network recognises it as a person. `personArea` (optional)
// receives the figure's outline for inside/outside checks.
inline QImage syntheticPerson(int width, int height, QPainterPath* personArea = nullptr)
{
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(90, 110, 140));
    const qreal sx = width / 256.0;
    const qreal sy = height / 144.0;
    QPainterPath body;
    body.addEllipse(QRectF(70 * sx, 60 * sy, 116 * sx, 120 * sy));
    QPainterPath head;
    head.addEllipse(QRectF(103 * sx, 15 * sy, 50 * sx, 62 * sy));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 40, 40));
    p.drawPath(body);
    p.setBrush(QColor(220, 170, 140));
    p.drawPath(head);
    p.setBrush(QColor(50, 30, 20));
    p.drawChord(QRectF(100 * sx, 10 * sy, 56 * sx, 40 * sy), 0, 180 * 16);
    if (personArea)
        *personArea = body.united(head);
    return img;
}
