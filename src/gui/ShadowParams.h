#pragma once

#include <QColor>

// How a ShadowedFrame draws its rounded panel and the drop shadow around it.
struct ShadowParams {
    // Inset of the panel from the frame's edges; the shadow spreads into it.
    int margin = 8;
    int radius = 8;
    // Blur radius of the shadow = margin × blurFactor.
    float blurFactor = 2.0f;
    // Painter opacity of the shadow image.
    float shadowOpacity = 1.0f;
    // Alpha of the black shadow colour, as a fraction of 255.
    float shadowAlpha = 0.25f;
    // Applied to red, green and blue of backgroundColor.
    float backgroundFactor = 1.0f;
    // Painter opacity of the fill and of a subclass's content.
    float contentOpacity = 1.0f;
    // Colour of the shadow image around the shadowed shape.
    QColor backgroundColor = Qt::transparent;
    // Colour of the panel; transparent paints no fill.
    QColor fillColor = Qt::transparent;
    // False paints neither shadow nor fill and sets no clip.
    bool enabled = true;
};
