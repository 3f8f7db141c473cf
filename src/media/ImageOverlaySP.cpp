#include "media/ImageOverlaySP.h"

#include "core/BaseSettings.h"
#include "media/ImageOverlaySPOpaque.h"

#include <QBuffer>
#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QVariant value(const QMap<QString, QVariant>& settings, BaseSettings::SubSettings key)
{
    return BaseSettings::getSubSetting(settings, key);
}

} // namespace

QImage applyEffectToImage(QImage image, QGraphicsEffect* effect, int extent)
{
    if (image.isNull()) {
        delete effect;
        return {};
    }
    if (!effect)
        return image;
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(image));
    item->setGraphicsEffect(effect);
    scene.addItem(item);
    QImage result(image.size() + QSize(2 * extent, 2 * extent), QImage::Format_ARGB32);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    scene.render(&painter, QRectF(),
                 QRectF(-extent, -extent, image.width() + 2 * extent, image.height() + 2 * extent));
    return result;
}

ImageOverlaySPOpaque::~ImageOverlaySPOpaque()
{
    qDebug() << "ImageOverlaySPOpaque::Opaque DCTOR!";
}

ImageOverlaySP::ImageOverlaySP(std::shared_ptr<EffectContext> context, QObject* parent)
    : SubProcessor(context, parent)
{
    _opaque = std::make_shared<ImageOverlaySPOpaque>(this, std::move(context));
    _maxRunsPerSecond = 1000;
}

ImageOverlaySP::~ImageOverlaySP()
{
    stopWorker();
}

QRect ImageOverlaySP::overlayRect() const
{
    auto* d = static_cast<ImageOverlaySPOpaque*>(_opaque.get());
    return d->_overlay.isNull() ? QRect() : QRect(d->_overlayPos, d->_overlay.size());
}

int ImageOverlaySP::generationCount() const
{
    return static_cast<ImageOverlaySPOpaque*>(_opaque.get())->_generations;
}

bool ImageOverlaySP::shouldRender(const QMap<QString, QVariant>& settings)
{
    return value(settings, BaseSettings::Enabled).toBool()
        && !value(settings, BaseSettings::ImageData).toByteArray().isEmpty();
}

double ImageOverlaySP::boundedSize(double size)
{
    // The settings file may be hand-edited: a huge size would overflow the scaled dimensions.
    if (!(size >= 0.01))
        return 0.01;
    return std::min(size, 1.0);
}

double ImageOverlaySP::boundedMargin(double margin)
{
    // Hand-edited too: beyond the free space the position would not fit an int.
    if (!(margin >= 0.0))
        return 0.0;
    return std::min(margin, 1.0);
}

QImage ImageOverlaySP::scaleToFrame(const QImage& picture, const float& w, const float& h, double size)
{
    if (picture.isNull())
        return {};
    const double s = boundedSize(size);
    const float f = float(double(std::min(w / float(picture.width()), h / float(picture.height()))) * s);
    return picture.scaled(int(float(picture.width()) * f), int(float(picture.height()) * f), Qt::IgnoreAspectRatio,
                          Qt::SmoothTransformation);
}

QImage ImageOverlaySP::decodeLogo(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    auto fits = [](const QSize& size) {
        return size.width() > 0 && size.height() > 0 && size.width() <= kMaxLogoSide && size.height() <= kMaxLogoSide
            && qint64(size.width()) * size.height() <= kMaxLogoPixels;
    };
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize announced = reader.size();
    if (announced.isValid() && !fits(announced))
        return {};
    // Eight bytes a pixel (16-bit channels) at the most pixels, and no more
    // for a format that does not tell its size first.
    reader.setAllocationLimit(int((kMaxLogoPixels * 8) >> 20) + 1);
    const QImage image = reader.read();
    if (image.isNull() || !fits(image.size()))
        return {};
    return image;
}

QImage ImageOverlaySP::generateOverlayImage(const float& w, const float& h, const QMap<QString, QVariant>& settings)
{
    QImage image = decodeLogo(value(settings, BaseSettings::ImageData).toByteArray());
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32);
    image = scaleToFrame(image, w, h, value(settings, BaseSettings::Size).toDouble());
    if (image.isNull())
        return {};
    image = image.mirrored(value(settings, BaseSettings::FlipHorizontal).toBool(),
                           value(settings, BaseSettings::FlipVertical).toBool());

    const float r = float(std::min(image.width(), image.height())) * 0.2f;
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(r);
    shadow->setOffset(0, 0);
    shadow->setColor(value(settings, BaseSettings::LogoShadowColor).value<QColor>());
    image = applyEffectToImage(image, shadow, int(r));

    QImage result(image.size(), QImage::Format_ARGB32);
    result.fill(0);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(value(settings, BaseSettings::Opacity).toDouble());
    painter.drawImage(result.rect(), image, image.rect());
    return result;
}

bool ImageOverlaySP::prepareOverlay(const float& w, const float& h, const QMap<QString, QVariant>& settings)
{
    auto* d = static_cast<ImageOverlaySPOpaque*>(_opaque.get());
    const bool render = shouldRender(settings);
    if (render) {
        const qint64 stamp = value(settings, BaseSettings::LastModified).toLongLong();
        const QSize size{int(w), int(h)};
        const bool current = !d->_overlay.isNull() && d->_overlaySize == size && d->_overlayStamp >= stamp;
        // A picture that failed to build is not tried again for the same map and size.
        const bool failedBefore = d->_failed && d->_failedStamp == stamp && d->_failedSize == size;
        if (!current && !failedBefore) {
            d->_overlayStamp = stamp;
            ++d->_generations;
            const QImage picture = generateOverlayImage(w, h, settings);
            d->_failed = picture.isNull();
            d->_failedStamp = stamp;
            d->_failedSize = size;
            if (!picture.isNull()) {
                qDebug() << "recreating logo overlay image";
                const double marginX = boundedMargin(value(settings, BaseSettings::MarginX).toDouble());
                const double marginY = boundedMargin(value(settings, BaseSettings::MarginY).toDouble());
                double mx = value(settings, BaseSettings::FlipHorizontal).toBool() ? 1.0 - marginX : marginX;
                double my = marginY;
                if (mx < 0.01)
                    mx = 0;
                if (my < 0.01)
                    my = 0;
                const int pw = picture.width();
                const int ph = picture.height();
                int x = int((double(w) - pw) * mx);
                int y = int((double(h) - ph) * my);
                switch (value(settings, BaseSettings::HAlign).toInt()) {
                case Qt::AlignRight: x = int(double(w) - pw - x); break;
                case Qt::AlignHCenter: x = int(double(w) * 0.5 - pw / 2); break;
                default: break;
                }
                switch (value(settings, BaseSettings::VAlign).toInt()) {
                case Qt::AlignBottom: y = int(double(h) - ph - y); break;
                case Qt::AlignVCenter: y = int(double(h) * 0.5 - ph / 2); break;
                default: break;
                }
                d->_overlayImage = picture;
                d->_overlay = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                d->_overlayPos = QPoint(x, y);
                d->_overlaySize = size;
            }
        }
    }
    return render && !d->_overlay.isNull();
}

bool ImageOverlaySP::blendInto(QImage& frame, const float& w, const float& h, const QMap<QString, QVariant>& settings)
{
    if (frame.isNull() || !prepareOverlay(w, h, settings))
        return false;
    auto* d = static_cast<ImageOverlaySPOpaque*>(_opaque.get());
    QPainter painter(&frame);
    painter.drawImage(d->_overlayPos, d->_overlay);
    return true;
}

QImage ImageOverlaySP::processImage(const QImage& image, const float& w, const float& h,
                                    const QMap<QString, QVariant>& settings)
{
    if (image.isNull())
        return {};
    if (!passRateGate())
        return getOutputImage();
    if (!prepareOverlay(w, h, settings)) {
        // A copy: the frame may be a camera buffer that goes back to its pool.
        setOutputImage(image.copy());
        return getOutputImage();
    }
    auto* d = static_cast<ImageOverlaySPOpaque*>(_opaque.get());
    QImage out = takeOutputBuffer(image.size());
    if (out.bytesPerLine() == image.bytesPerLine()) {
        std::memcpy(out.bits(), image.constBits(), size_t(image.sizeInBytes()));
    } else {
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(out.scanLine(y), image.constScanLine(y), size_t(image.width()) * 4);
    }
    {
        QPainter painter(&out);
        painter.drawImage(d->_overlayPos, d->_overlay);
    }
    setOutputImage(out);
    return getOutputImage();
}
