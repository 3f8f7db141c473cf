/*
 * Renders the text overlay. Each of the two configured lines becomes a painter path filled with
 * the fill colour and blurred into a drop shadow. Each picture is then scaled to the frame and
 * mirrored as the flip settings say. The two pictures are stacked with a small gap on a
 * transparent image and aligned left, right or centre. shouldRender asks for the Enabled setting
 * and at least one non-empty line.
 */
#include "media/TextOverlaySP.h"

#include "core/BaseSettings.h"

#include <QDebug>
#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

namespace {

QVariant value(const QMap<QString, QVariant>& settings, BaseSettings::SubSettings key)
{
    return BaseSettings::getSubSetting(settings, key);
}

// What of a line is drawn: at most the characters the window lets the user type.
QString drawnLine(const QString& line)
{
    // Example: a 150-unit line keeps its first 100 UTF-16 units, or 99 when the 100th is a high
    // surrogate.
    constexpr int max = TextOverlaySP::kMaxLineLength;
    if (line.size() <= max)
        return line;
    // Not between the halves of a surrogate pair.
    return line.left(line.at(max - 1).isHighSurrogate() ? max - 1 : max);
}

} // namespace

TextOverlaySP::TextOverlaySP(std::shared_ptr<EffectContext> context, QObject* parent)
    : ImageOverlaySP(std::move(context), parent)
{
}

TextOverlaySP::~TextOverlaySP()
{
    stopWorker();
}

bool TextOverlaySP::shouldRender(const QMap<QString, QVariant>& settings)
{
    return value(settings, BaseSettings::Enabled).toBool()
        && (!value(settings, BaseSettings::TextLine1).toString().isEmpty()
            || !value(settings, BaseSettings::TextLine2).toString().isEmpty());
}

int TextOverlaySP::textPixelSize(const float& w, const float& h, const QString& text, const float& size)
{
    // Example: the size factor is 1.5 × size, capped at 1, times twice the width, split over the
    // characters plus one. With size 0.5, w 1280 and 9 characters this gives 0.75 × 2 × 1280 / 10
    // = 192. For h 720 that stays within the 24 to 240 bounds.
    int px = int(std::min(1.5 * double(size), 1.0) * 2.0 * double(w) / double(text.size() + 1));
    if (px > int(h / 3.f))
        px = int(h / 3.f);
    if (px < int(h / 30.f))
        px = int(h / 30.f);
    return px;
}

QImage TextOverlaySP::generateTextImage(QString fontFamily, const float& w, const float& h, const QString& text,
                                        const float& size, const bool& bold, const QColor& shadowColor,
                                        const QColor& fillColor)
{
    // Sized in pixels, not points: at 96 dpi a point size would come out a third too large.
    QFont font(fontFamily);
    font.setPixelSize(textPixelSize(w, h, text, size));
    font.setWeight(bold ? QFont::Black : QFont::Normal);
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF b = path.boundingRect();
    QSize imageSize(int(b.width()), int(b.height()));
    // Empty text gives a box under a pixel, so an 8×8 image is used instead of a null one.
    if (b.width() < 1 || b.height() < 1)
        imageSize = QSize(8, 8);
    QImage image(imageSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // addText places the baseline at y 0, so glyphs sit mostly at negative y. This shift moves
        // the box's top-left to the image origin.
        painter.translate(int(-b.x()), int(-b.y()));
        qDebug() << image.height() << "vs" << b;
        painter.fillPath(path, QBrush(fillColor));
    }
    // The blur radius is 30% of the picture height: 100 px tall gives 30. The truncated value also
    // goes to applyEffectToImage.
    const float r = float(image.height()) * 0.3f;
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(r);
    shadow->setOffset(0, 0);
    shadow->setColor(shadowColor);
    return applyEffectToImage(image, shadow, int(r));
}

QImage TextOverlaySP::generateOverlayImage(const float& w, const float& h, const QMap<QString, QVariant>& settings)
{
    const QColor shadow = value(settings, BaseSettings::TextShadowColor).value<QColor>();
    const QColor fill = value(settings, BaseSettings::TextFillColor).value<QColor>();
    const QString line1 = drawnLine(value(settings, BaseSettings::TextLine1).toString());
    const QString line2 = drawnLine(value(settings, BaseSettings::TextLine2).toString());
    const double size1 = boundedSize(value(settings, BaseSettings::Line1Size).toDouble());
    const double size2 = boundedSize(value(settings, BaseSettings::Line2Size).toDouble());
    const QString family = value(settings, BaseSettings::TextFontFamily).toString();
    const bool bold = value(settings, BaseSettings::TextBold).toBool();
    const bool flipH = value(settings, BaseSettings::FlipHorizontal).toBool();
    const bool flipV = value(settings, BaseSettings::FlipVertical).toBool();

    // Both lines take the same path: the picture is scaled to the frame by the line's own size,
    // then mirrored.
    auto line = [&](const QString& text, double size) {
        QImage picture = generateTextImage(family, w, h, text, float(size), bold, shadow, fill);
        return scaleToFrame(picture, w, h, size).mirrored(flipH, flipV);
    };
    const QImage first = line(line1, size1);
    const QImage second = line(line2, size2);
    // If either picture is null, nothing is drawn, not even the other line.
    if (first.isNull() || second.isNull())
        return {};
    // The gap is 2.5% of the taller picture: 80 px tall gives int(2.0) = 2 px.
    const int gap = int(std::max(first.height(), second.height()) * 0.025);
    QImage result(std::max(first.width(), second.width()), first.height() + gap + second.height(),
                  QImage::Format_ARGB32);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    // The Opacity setting scales both pictures as they are painted.
    painter.setOpacity(value(settings, BaseSettings::Opacity).toDouble());
    int align = value(settings, BaseSettings::TextHAlign).toInt();
    // With a horizontal flip, left and right alignment swap; centre and other values stay as they
    // are.
    if (flipH && align == Qt::AlignLeft)
        align = Qt::AlignRight;
    else if (flipH && align == Qt::AlignRight)
        align = Qt::AlignLeft;
    const int secondY = first.height() + gap;
    switch (align) {
    case Qt::AlignLeft:
        painter.drawImage(0, 0, first);
        painter.drawImage(0, secondY, second);
        break;
    case Qt::AlignRight:
        painter.drawImage(result.width() - first.width(), 0, first);
        painter.drawImage(result.width() - second.width(), secondY, second);
        break;
    case Qt::AlignHCenter:
        painter.drawImage(result.width() / 2 - first.width() / 2, 0, first);
        painter.drawImage(result.width() / 2 - second.width() / 2, secondY, second);
        break;
    // Any other alignment value draws neither line, leaving the result transparent.
    default:
        break;
    }
    return result;
}
