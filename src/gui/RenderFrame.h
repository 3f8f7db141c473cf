#pragma once

#include "gui/ShadowedFrame.h"

#include <QImage>

#include <mutex>

// The camera preview: the latest image, covering the rounded panel, mirrored
// when the General group's FlipHorizontal is on.
class RenderFrame : public ShadowedFrame {
    Q_OBJECT
public:
    explicit RenderFrame(QWidget* parent = nullptr);
    ~RenderFrame() override;

    // Where an image of imageSize is drawn so that it covers outlineSize,
    // centred in a frame of frameSize.
    static QRect coveringRect(const QSize& imageSize, const QSizeF& outlineSize, const QSize& frameSize);

public slots:
    // Callable from any thread; the repaint happens on the main thread.
    // ignoreMirroring: the image is shown as it is whatever the flip setting says.
    void onNewFrame(const QImage& image, bool ignoreMirroring);

protected:
    void paint(QPainter* painter) override;

private:
    // Guards the image and its flag only: the drawing runs on copies.
    std::mutex _mutex;
    QImage _image;
    bool _ignoreMirroring = false;
};
