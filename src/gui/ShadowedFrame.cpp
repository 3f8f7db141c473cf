/*
 * Paints a rounded panel with a blurred drop shadow behind a subclass's content. generateShadow
 * renders the shadow image for the current size and stores the panel outline. resizeEvent rebuilds
 * both, and setShadowParams drops the image so the next paintEvent rebuilds it. paintEvent draws
 * the shadow, clips to the outline, fills the panel and then calls the virtual paint that
 * subclasses override.
 */
#include "gui/ShadowedFrame.h"

#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVBoxLayout>

ShadowedFrame::ShadowedFrame(bool translucent, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("ShadowedFrame"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    if (translucent) {
        setAttribute(Qt::WA_TranslucentBackground);
        // WA_OpaquePaintEvent stops Qt from erasing the area before paintEvent, so every pixel
        // shown is what paintEvent draws.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_StaticContents);
        setAutoFillBackground(false);
    }
}

ShadowedFrame::~ShadowedFrame()
{
    qDebug() << "ShadowedFrame DCTOR!";
}

void ShadowedFrame::setShadowParams(ShadowParams params)
{
    _params = params;
    // A null image makes the next paintEvent call generateShadow, which also rebuilds the outline
    // with the new margin and radius.
    _shadow = QImage();
    update();
}

void ShadowedFrame::generateShadow()
{
    const int w = width();
    const int h = height();
    const int m = _params.margin;

    QColor background = _params.backgroundColor;
    // Only red, green and blue are scaled; alpha is kept. With a factor of 0.5, (200, 100, 50)
    // becomes (100, 50, 25).
    background.setRgb(int(background.red() * _params.backgroundFactor), int(background.green() * _params.backgroundFactor),
                      int(background.blue() * _params.backgroundFactor), background.alpha());

    QPainterPath outline;
    // With margin 8 on a 100×60 frame, the outline is the rectangle (8, 8, 84, 44) with rounded
    // corners.
    outline.addRoundedRect(QRectF(m, m, w - 2 * m, h - 2 * m), _params.radius, _params.radius);
    _outline = outline;

    // Holding the size to at least 1×1 keeps the image non-null at zero size, so paintEvent does
    // not regenerate it on every paint.
    _shadow = QImage(qMax(w, 1), qMax(h, 1), QImage::Format_ARGB32);
    _shadow.fill(Qt::transparent);

    // The blur comes from the graphics effect of an off-screen pair of frames:
    // a black panel inside a frame of the background colour.
    auto* father = new QFrame;
    father->setObjectName(QStringLiteral("FATHER"));
    father->setAttribute(Qt::WA_DontShowOnScreen);
    father->setFixedSize(w, h);
    father->setStyleSheet(QStringLiteral("#FATHER { background:%1;}").arg(background.name(QColor::HexArgb)));
    auto* layout = new QVBoxLayout(father);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* son = new QFrame(father);
    son->setObjectName(QStringLiteral("SON"));
    son->setFixedSize(qMax(w - 2 * m, 0), qMax(h - 2 * m, 0));
    son->setStyleSheet(
        QStringLiteral("#SON { background: black; border: 1px solid transparent; border-radius: %1px;}").arg(_params.radius));
    layout->addWidget(son, 0, Qt::AlignCenter);

    // The effect belongs to son, so deleting father also frees it.
    auto* effect = new QGraphicsDropShadowEffect(son);
    effect->setBlurRadius(m * _params.blurFactor);
    effect->setOffset(0, 0);
    effect->setColor(QColor(0, 0, 0, int(_params.shadowAlpha * 255)));
    son->setGraphicsEffect(effect);

    // Activating the layout centres son before the render; without it the panel may not be placed
    // yet.
    layout->activate();
    {
        QPainter painter(&_shadow);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        father->render(&painter, QPoint(0, 0), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    delete father;
}

void ShadowedFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (_params.enabled) {
        if (_shadow.isNull())
            generateShadow();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setClipping(false);
        painter.setOpacity(_params.shadowOpacity);
        painter.drawImage(rect(), _shadow);
        painter.setOpacity(_params.contentOpacity);
        // The clip keeps the fill and the subclass's drawing inside the rounded panel. When the
        // shadow is disabled, no clip is set.
        painter.setClipPath(_outline, Qt::ReplaceClip);
        if (_params.fillColor.alpha() != 0)
            painter.fillRect(rect(), _params.fillColor);
    }
    paint(&painter);
    if (_params.enabled)
        painter.end();
}

void ShadowedFrame::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (_params.enabled)
        generateShadow();
}

void ShadowedFrame::paint(QPainter*) {}
