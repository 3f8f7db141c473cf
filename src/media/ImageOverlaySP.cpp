/*
 * Draws a logo picture, decoded from bytes in the settings map, over each camera frame.
 * prepareOverlay decodes, scales, flips, shadows and fades the logo, places it by margins and
 * alignment, and splits each premultiplied row into opaque and blended spans. It rebuilds only
 * when the frame size changes or the LastModified stamp is newer, and does not retry a failed
 * build for the same stamp and size. layOver walks those spans for each frame row, copying opaque
 * ones and compositing the rest with source-over. All of this state lives in the
 * ImageOverlaySPOpaque behind _opaque, which processImage reaches behind the rate gate.
 */
#include "media/ImageOverlaySP.h"

#include "core/BaseSettings.h"
#include "platform/CpuSupport.h"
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

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Shorthand for one sub-setting of the map, as BaseSettings stores it.
QVariant value(const QMap<QString, QVariant>& settings, BaseSettings::SubSettings key)
{
    return BaseSettings::getSubSetting(settings, key);
}

// Premultiplied source over: d = s + d · (255 − alpha(s)) / 255, rounded as
// QPainter rounds it (x · a + 128 plus its own high byte, over 256), so the
// frame gets the very pixels drawImage gives. Whole pixels as two channel
// pairs in the 16-bit halves of a word; an opaque pixel comes out as itself
// and a clear one leaves the frame's.
void sourceOverPlain(const quint32* src, quint32* dst, int width)
{
    // Selects the channels at bits 0 and 16; after a shift by 8, the ones at 8 and 24. Each
    // channel gets a 16-bit half, room for its product with an 8-bit factor.
    constexpr quint32 pairs = 0x00ff00ffu;
    for (int x = 0; x < width; ++x) {
        const quint32 s = src[x];
        const quint32 d = dst[x];
        // The share of the frame that shows through. Traced for a clear source and a frame channel
        // of 200: 200 · 255 = 51000, plus 51000 >> 8 = 199, plus 128, gives 51327, and >> 8 gives
        // 200 back unchanged.
        const quint32 a = 255 - (s >> 24);
        quint32 even = (d & pairs) * a;
        even = ((even + ((even >> 8) & pairs) + 0x00800080u) >> 8) & pairs;
        quint32 odd = ((d >> 8) & pairs) * a;
        // The product already sits 8 bits up, so its high byte lands where the channel lives;
        // masking keeps it without shifting back.
        odd = (odd + ((odd >> 8) & pairs) + 0x00800080u) & ~pairs;
        // Given a premultiplied source, whose channels are at most its alpha, each channel sum
        // stays within 255, so one 32-bit add carries nothing across channels.
        dst[x] = s + (even | odd);
    }
}

#if defined(__x86_64__)
// The same, eight pixels at a time: each channel's product fits its 16-bit
// lane, and so does the rounding added to it.
__attribute__((target("avx2"))) void sourceOverAvx2(const quint32* src, quint32* dst, int width)
{
    const __m256i pairs = _mm256_set1_epi32(0x00ff00ff);
    const __m256i round = _mm256_set1_epi16(0x80);
    const __m256i full = _mm256_set1_epi32(255);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + x));
        __m256i a = _mm256_sub_epi32(full, _mm256_srli_epi32(s, 24));
        // The complement in both 16-bit halves, so one 16-bit multiply scales both channels of a
        // pair.
        a = _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
        __m256i even = _mm256_mullo_epi16(_mm256_and_si256(d, pairs), a);
        // The 16-bit shift clears each lane's high byte itself, so no mask is needed here, unlike
        // in the plain loop.
        even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(even, _mm256_srli_epi16(even, 8)), round), 8);
        __m256i odd = _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(d, 8), pairs), a);
        odd = _mm256_andnot_si256(pairs, _mm256_add_epi16(_mm256_add_epi16(odd, _mm256_srli_epi16(odd, 8)), round));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_add_epi32(s, _mm256_or_si256(even, odd)));
    }
    // The last width % 8 pixels, or the whole row when it is narrower than eight.
    sourceOverPlain(src + x, dst + x, width - x);
}
#endif

using SourceOver = void (*)(const quint32*, quint32*, int);

SourceOver sourceOverRow()
{
    // Picked once, on the first call, from the widest instruction set the processor reports.
    static const SourceOver chosen = [] {
#if defined(__x86_64__)
        if (CpuSupport::widest() >= CpuSupport::Path::Avx2)
            return SourceOver(sourceOverAvx2);
#endif
        return SourceOver(sourceOverPlain);
    }();
    return chosen;
}

// Clear or opaque runs shorter than this are blended with their neighbours:
// a span's own cost outweighs what a short one saves.
constexpr int kMinRun = 16;

// The spans of one premultiplied row, appended to `spans`.
void findSpans(const quint32* row, int width, std::vector<ImageOverlaySPOpaque::Span>& spans)
{
    // The first index at or after x whose pixel fails `same`, or width.
    auto runEnd = [&](int x, auto same) {
        while (x < width && same(row[x]))
            ++x;
        return x;
    };
    auto clear = [](quint32 p) { return p == 0; };
    auto opaque = [](quint32 p) { return p >= 0xff000000u; };
    int blendFrom = -1; // start of the blended span being gathered
    auto closeBlend = [&](int end) {
        if (blendFrom >= 0 && end > blendFrom)
            spans.push_back({blendFrom, end, false});
        blendFrom = -1;
    };
    for (int x = 0; x < width;) {
        const int clearEnd = runEnd(x, clear);
        // A clear run that reaches the row's end is skipped whatever its length: there is nothing
        // after it to merge it with.
        if (clearEnd - x >= kMinRun || (clearEnd == width && clearEnd > x)) {
            closeBlend(x);
            x = clearEnd;
            continue;
        }
        const int opaqueEnd = runEnd(x, opaque);
        if (opaqueEnd - x >= kMinRun) {
            closeBlend(x);
            spans.push_back({x, opaqueEnd, true});
            x = opaqueEnd;
            continue;
        }
        // Example with kMinRun 16: 4 clear pixels, then 20 opaque. At x = 0 neither run is long
        // enough, so a blend starts at 0 and x jumps to 4. At x = 4 the opaque run is 20 long, so
        // {0, 4, blended} and then {4, 24, opaque} are pushed. Blending a clear pixel leaves the
        // frame's pixel as it was.
        if (blendFrom < 0)
            blendFrom = x;
        // Past the short runs just measured, and at least one pixel on, so the loop always
        // advances.
        x = std::max({x + 1, clearEnd, opaqueEnd});
    }
    closeBlend(width);
}

} // namespace

// `image` drawn with `effect` onto a clear ARGB32 picture grown by `extent` on every side. The
// effect is deleted here for a null image; otherwise the item takes it and the scene takes the
// item. A null effect returns the image unchanged.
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
    // The source area starts at −extent, so what the effect draws around the picture, such as a
    // shadow, lands inside the result.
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
    // The overlay's own state is shared with the opaque part; the rate limit is set far above the
    // frame rate.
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
    // An empty rectangle until an overlay has been built.
    return d->_overlay.isNull() ? QRect() : QRect(d->_overlayPos, d->_overlay.size());
}

int ImageOverlaySP::generationCount() const
{
    // Counts build attempts, including those that failed.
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
    // The largest factor that fits the frame, times the size. Example: a 400 × 200 logo in 1920 ×
    // 1080 at size 0.5 gives min(4.8, 5.4) · 0.5 = 2.4, so 960 × 480.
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
        // Both sides positive, each at most kMaxLogoSide, and the area at most kMaxLogoPixels.
        return size.width() > 0 && size.height() > 0 && size.width() <= kMaxLogoSide && size.height() <= kMaxLogoSide
            && qint64(size.width()) * size.height() <= kMaxLogoPixels;
    };
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize announced = reader.size();
    // A size the header announces is checked before read() decodes any pixels.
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

    // The shadow's radius and margin are 20 % of the shorter side. For 960 × 480 that is 96, so
    // the picture grows to 1152 × 672.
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
    // Opacity is applied by drawing the shadowed picture once onto a cleared one.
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
        // The stamp only needs to be no older, so a map with an older stamp never causes a
        // rebuild.
        const bool current = !d->_overlay.isNull() && d->_overlaySize == size && d->_overlayStamp >= stamp;
        // A picture that failed to build is not tried again for the same map and size.
        const bool failedBefore = d->_failed && d->_failedStamp == stamp && d->_failedSize == size;
        if (!current && !failedBefore) {
            // Stamp and count are updated before the build, so a failing build is still counted
            // and recorded.
            d->_overlayStamp = stamp;
            ++d->_generations;
            const QImage picture = generateOverlayImage(w, h, settings);
            d->_failed = picture.isNull();
            d->_failedStamp = stamp;
            d->_failedSize = size;
            // A failed build leaves the previous overlay in place, and it is still drawn.
            if (!picture.isNull()) {
                qDebug() << "recreating logo overlay image";
                const double marginX = boundedMargin(value(settings, BaseSettings::MarginX).toDouble());
                const double marginY = boundedMargin(value(settings, BaseSettings::MarginY).toDouble());
                // With a horizontal flip, the horizontal margin counts from the opposite side.
                double mx = value(settings, BaseSettings::FlipHorizontal).toBool() ? 1.0 - marginX : marginX;
                double my = marginY;
                // Margins under 1 % put the logo against the edge.
                if (mx < 0.01)
                    mx = 0;
                if (my < 0.01)
                    my = 0;
                const int pw = picture.width();
                const int ph = picture.height();
                // The free space times the margin. Example: frame 1920, width 1152, margin 0.1: x
                // = 76.
                int x = int((double(w) - pw) * mx);
                int y = int((double(h) - ph) * my);
                switch (value(settings, BaseSettings::HAlign).toInt()) {
                // Right alignment measures x from the right edge: 1920 − 1152 − 76 = 692. Centring
                // ignores the margin.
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
                // _overlayImage keeps the straight-alpha picture; blending reads the premultiplied
                // copy.
                d->_overlay = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                d->_spans.clear();
                // Prefix offsets: row r's spans are indices _rowSpans[r] up to _rowSpans[r + 1],
                // so height + 1 entries, which layOver checks.
                d->_rowSpans.assign(1, 0);
                for (int row = 0; row < d->_overlay.height(); ++row) {
                    findSpans(reinterpret_cast<const quint32*>(d->_overlay.constScanLine(row)), d->_overlay.width(),
                              d->_spans);
                    d->_rowSpans.push_back(int(d->_spans.size()));
                }
                d->_overlayPos = QPoint(x, y);
                d->_overlaySize = size;
            }
        }
    }
    // True only when enabled, with picture data, and with an overlay built.
    return render && !d->_overlay.isNull();
}

bool ImageOverlaySP::blendInto(QImage& frame, const float& w, const float& h, const QMap<QString, QVariant>& settings)
{
    // Like processImage, but draws straight into the caller's frame, with no rate gate or copy.
    if (frame.isNull() || !prepareOverlay(w, h, settings))
        return false;
    layOver(frame);
    return true;
}

void ImageOverlaySP::layOver(QImage& frame)
{
    auto* d = static_cast<ImageOverlaySPOpaque*>(_opaque.get());
    // The overlay may lie partly outside the frame; only the overlap is drawn.
    const QRect area = QRect(d->_overlayPos, d->_overlay.size()).intersected(frame.rect());
    if (area.isEmpty())
        return;
    // Any other format, or spans that do not match the overlay, go through QPainter instead.
    if (frame.format() != QImage::Format_ARGB32_Premultiplied
        || d->_overlay.format() != QImage::Format_ARGB32_Premultiplied
        || d->_rowSpans.size() != size_t(d->_overlay.height()) + 1) {
        QPainter painter(&frame);
        painter.drawImage(d->_overlayPos, d->_overlay);
        return;
    }
    // One detach, then plain row pointers.
    uchar* const bits = frame.bits();
    const qsizetype stride = frame.bytesPerLine();
    const int dx = d->_overlayPos.x();
    const int dy = d->_overlayPos.y();
    const int left = area.left();
    const int right = area.right() + 1;
    const SourceOver blend = sourceOverRow();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const int row = y - dy;
        const auto* src = reinterpret_cast<const quint32*>(d->_overlay.constScanLine(row));
        auto* dst = reinterpret_cast<quint32*>(bits + y * stride);
        for (int i = d->_rowSpans[size_t(row)]; i < d->_rowSpans[size_t(row) + 1]; ++i) {
            const ImageOverlaySPOpaque::Span& span = d->_spans[size_t(i)];
            // Span bounds are overlay columns; shifted by dx and clipped to the overlap. Clear
            // runs have no span, so their frame pixels are never touched.
            const int from = std::max(span.from + dx, left);
            const int to = std::min(span.to + dx, right);
            if (from >= to)
                continue;
            if (span.opaque)
                std::memcpy(dst + from, src + (from - dx), size_t(to - from) * 4);
            else
                blend(src + (from - dx), dst + from, to - from);
        }
    }
}

QImage ImageOverlaySP::processImage(const QImage& image, const float& w, const float& h,
                                    const QMap<QString, QVariant>& settings)
{
    if (image.isNull())
        return {};
    // Between runs the last output is returned again.
    if (!passRateGate())
        return getOutputImage();
    if (!prepareOverlay(w, h, settings)) {
        // A copy: the frame may be a camera buffer that goes back to its pool.
        setOutputImage(image.copy());
        return getOutputImage();
    }
    // The frame's pixels are copied in first: one copy when the strides match, otherwise width × 4
    // bytes per row.
    QImage out = takeOutputBuffer(image.size());
    if (out.bytesPerLine() == image.bytesPerLine()) {
        std::memcpy(out.bits(), image.constBits(), size_t(image.sizeInBytes()));
    } else {
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(out.scanLine(y), image.constScanLine(y), size_t(image.width()) * 4);
    }
    layOver(out);
    setOutputImage(out);
    return getOutputImage();
}
