#pragma once

#include "media/ImageOverlaySP.h"

#include <QColor>

// Lays two lines of text with a drop shadow over the frame, from the
// TextOverlay settings map; placed like the logo.
class TextOverlaySP final : public ImageOverlaySP {
    Q_OBJECT
public:
    TextOverlaySP(std::shared_ptr<EffectContext> context, QObject* parent = nullptr);
    ~TextOverlaySP() override;

    QImage generateOverlayImage(const float& w, const float& h, const QMap<QString, QVariant>& settings) override;
    bool shouldRender(const QMap<QString, QVariant>& settings) override;
    virtual QImage generateTextImage(QString fontFamily, const float& w, const float& h, const QString& text,
                                     const float& size, const bool& bold, const QColor& shadowColor,
                                     const QColor& fillColor);

    // The font's pixel size for a line: wide enough for the text, kept
    // between a thirtieth and a third of the frame height.
    static int textPixelSize(const float& w, const float& h, const QString& text, const float& size);

    // The most characters of a line that are drawn, as many as the window
    // lets the user type: the settings file may hold any length.
    static constexpr int kMaxLineLength = 100;
};
