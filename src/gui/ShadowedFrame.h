#pragma once

#include "gui/ShadowParams.h"

#include <QFrame>
#include <QImage>
#include <QPainterPath>

class QPainter;

// A frame that paints a rounded panel with a soft drop shadow. The shadow is
// rendered once into an image and reused until the size or the parameters change.
class ShadowedFrame : public QFrame {
    Q_OBJECT
public:
    explicit ShadowedFrame(bool translucent = false, QWidget* parent = nullptr);
    ~ShadowedFrame() override;

    ShadowParams shadowParams() const { return _params; }
    // The rounded panel of the last shadow generation, in frame coordinates.
    QPainterPath outline() const { return _outline; }
    // The cached shadow image; null until the next paint or resize builds it.
    QImage shadowImage() const { return _shadow; }

    virtual void setShadowParams(ShadowParams params);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Called at the end of every paint event, clipped to the panel when the
    // shadow is enabled.
    virtual void paint(QPainter* painter);

private:
    void generateShadow();

    QImage _shadow;
    QPainterPath _outline;
    ShadowParams _params;
};
