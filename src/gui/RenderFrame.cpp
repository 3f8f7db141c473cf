#include "gui/RenderFrame.h"

#include "core/BaseSettings.h"

#include <QDebug>
#include <QMetaObject>
#include <QPainter>

RenderFrame::RenderFrame(QWidget* parent)
    : ShadowedFrame(true, parent)
{
    setObjectName(QStringLiteral("RenderFrame"));
}

RenderFrame::~RenderFrame()
{
    qDebug() << "RenderFrame DCTOR!";
}

void RenderFrame::onNewFrame(const QImage& image, bool ignoreMirroring)
{
    // The image replaced is released after the lock: the last reference to
    // a frame frees its pixels.
    QImage replaced = image;
    {
        std::scoped_lock lock(_mutex);
        _image.swap(replaced);
        _ignoreMirroring = ignoreMirroring;
    }
    // Queued to this object: dropped if the frame is gone by then.
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

QRect RenderFrame::coveringRect(const QSize& imageSize, const QSizeF& outlineSize, const QSize& frameSize)
{
    if (imageSize.isEmpty())
        return {};
    const double s = qMax(outlineSize.width() / imageSize.width(), outlineSize.height() / imageSize.height());
    const int w = int(imageSize.width() * s);
    const int h = int(imageSize.height() * s);
    return QRect((frameSize.width() - w) / 2, (frameSize.height() - h) / 2, w, h);
}

void RenderFrame::paint(QPainter* painter)
{
    QImage image;
    bool ignoreMirroring = false;
    {
        // A shallow copy: the grabber thread is never held up by the drawing.
        std::scoped_lock lock(_mutex);
        image = _image;
        ignoreMirroring = _ignoreMirroring;
    }
    if (image.isNull())
        return;
    if (!ignoreMirroring) {
        BaseSettings* settings = BaseSettings::application();
        if (settings && settings->getSubSetting(BaseSettings::General, BaseSettings::FlipHorizontal).toBool()) {
            painter->scale(-1, 1);
            painter->translate(-width(), 0);
        }
    }
    QSizeF panel = outline().boundingRect().size();
    if (panel.isEmpty())
        panel = size();
    const QRect target = coveringRect(image.size(), panel, size());
    painter->drawImage(target, image);
}
