#include "media/ImageToneSP.h"

#include "media/EffectContext.h"
#include "media/ImageMat.h"
#include "media/ImageWarp.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct ImageToneSPOpaque final : SubProcessor::OpaqueBase {
    using OpaqueBase::OpaqueBase;
    ~ImageToneSPOpaque() override { qDebug() << "ImageToneSPOpaque::Opaque DCTOR!"; }
    QImage quarterMask;
    QImage fullMask;
    QImage wideMask;
};

// t²(3 − 2t) on the clamped position of x between the edges; falls when e0 > e1.
// The edges are constants: a multiplication by the reciprocal of their
// distance keeps divisions out of the per-pixel loop.
inline float smoothstep(float e0, float e1, float x)
{
    // min/max rather than std::clamp: its branches keep the row loop scalar.
    const float t = std::min(std::max((x - e0) * (1.f / (e1 - e0)), 0.f), 1.f);
    return t * t * (3.f - 2.f * t);
}

// Each chroma axis passes between two soft edges: the rising one counts below
// the band, the falling one above it, and both are 1 inside. Taking the
// smaller of the two is the same without branches, so rows vectorise.
inline float skinMaskOf(float r, float g, float b)
{
    const float cb = -0.1687f * r - 0.3313f * g + 0.5f * b;
    const float cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
    const float skinCb = std::min(smoothstep(-0.280f, -0.250f, cb), smoothstep(0.055f, 0.025f, cb));
    const float skinCr = std::min(smoothstep(-0.005f, 0.025f, cr), smoothstep(0.280f, 0.250f, cr));
    return std::min(std::max(skinCb * skinCr, 0.f), 1.f);
}

TESSARY_PIXEL_LOOP void skinMaskRow(const uchar* p, uchar* m, int width)
{
    constexpr float k = 1.f / 255.f;
    for (int x = 0; x < width; ++x, p += 4)
        m[x] = uchar(skinMaskOf(p[2] * k, p[1] * k, p[0] * k) * 255.f + 0.5f);
}

// One row: each pixel moves towards its hue-turned colour by its mask value.
// Whole pixels as 32-bit words keep the loop simple enough to vectorise.
TESSARY_PIXEL_LOOP void mixTurnedHue(const quint32* src, const uchar* mask, quint32* dst, int width, const int* mi)
{
    for (int x = 0; x < width; ++x) {
        const quint32 p = src[x];
        const int b = int(p & 0xff), g = int((p >> 8) & 0xff), r = int((p >> 16) & 0xff);
        const int a = int(p >> 24);
        const int m = mask[x] * 257;
        const int r2 = std::min(std::max((mi[0] * r + mi[1] * g + mi[2] * b + 2048) >> 12, 0), a);
        const int g2 = std::min(std::max((mi[3] * r + mi[4] * g + mi[5] * b + 2048) >> 12, 0), a);
        const int b2 = std::min(std::max((mi[6] * r + mi[7] * g + mi[8] * b + 2048) >> 12, 0), a);
        const int bo = b + (((b2 - b) * m + 32768) >> 16);
        const int go = g + (((g2 - g) * m + 32768) >> 16);
        const int ro = r + (((r2 - r) * m + 32768) >> 16);
        dst[x] = quint32(bo) | quint32(go) << 8 | quint32(ro) << 16 | quint32(a) << 24;
    }
}

constexpr int kMaskBlock = 32;

// True when all n mask bytes are 0.
inline bool isZero(const uchar* mask, int n)
{
    uchar any = 0;
    for (int i = 0; i < n; ++i)
        any |= mask[i];
    return any == 0;
}

} // namespace

ImageToneSP::ImageToneSP(std::shared_ptr<EffectContext> context, QObject* parent)
    : SubProcessor(context, parent)
{
    _opaque = std::make_shared<ImageToneSPOpaque>(this, std::move(context));
    _maxRunsPerSecond = 1000;
}

ImageToneSP::~ImageToneSP()
{
    stopWorker();
}

double ImageToneSP::hueAngle(const CameraSetting& s)
{
    if (s.max <= s.min)
        return 0.0;
    const long value = std::clamp(s.value, s.min, s.max);
    return 0.5 - (double(value) - double(s.min)) / (double(s.max) - double(s.min));
}

float ImageToneSP::skinMask(float r, float g, float b)
{
    return skinMaskOf(r, g, b);
}

std::array<double, 9> ImageToneSP::hueMatrix(double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle) / std::sqrt(3.0);
    const double d = c + (1.0 - c) / 3.0;
    const double o = (1.0 - c) / 3.0;
    return {d, o - s, o + s, o + s, d, o - s, o - s, o + s, d};
}

QImage ImageToneSP::processImage(const QImage& image, const float& w, const float& h, const CameraSetting& setting)
{
    return processImage(image, w, h, setting, image.rect());
}

QImage ImageToneSP::processImage(const QImage& image, const float& w, const float& h, const CameraSetting& setting,
                                 const QRect& region)
{
    Q_UNUSED(w);
    Q_UNUSED(h);
    if (image.isNull())
        return {};
    if (!passRateGate())
        return getOutputImage();
    auto* d = static_cast<ImageToneSPOpaque*>(_opaque.get());

    // The skin mask at a quarter of the size, scaled up bilinearly.
    const QImage quarter = d->_context->quarter(image);
    if (d->quarterMask.size() != quarter.size())
        d->quarterMask = QImage(quarter.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < quarter.height(); ++y)
        skinMaskRow(quarter.constScanLine(y), d->quarterMask.scanLine(y), quarter.width());
    if (d->fullMask.size() != image.size())
        d->fullMask = QImage(image.size(), QImage::Format_Grayscale8);
    ImageWarp::upscale(d->quarterMask, d->fullMask, d->wideMask);

    // Hue turn and mix in one pass, in 12-bit fixed point.
    const auto mf = hueMatrix(hueAngle(setting));
    int mi[9];
    for (int i = 0; i < 9; ++i)
        mi[i] = int(std::lround(mf[size_t(i)] * 4096.0));
    const qint64 lastBuffer = getOutputImage().cacheKey() >> 32;
    QImage out = takeOutputBuffer(image.size());
    // A new buffer is made whole once: outside the region it would hold
    // whatever the allocator left there.
    const QRect part = (out.cacheKey() >> 32) == lastBuffer ? region.intersected(image.rect()) : image.rect();
    const int width = part.width();
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const auto* src = reinterpret_cast<const quint32*>(image.constScanLine(y)) + part.left();
        const uchar* mask = d->fullMask.constScanLine(y) + part.left();
        auto* dst = reinterpret_cast<quint32*>(out.scanLine(y)) + part.left();
        // Most of a frame is not skin: runs of blocks the mask leaves alone
        // are copied, the rest mixed.
        for (int x = 0; x < width;) {
            const int start = x;
            const bool untouched = isZero(mask + x, std::min(kMaskBlock, width - x));
            for (x += kMaskBlock; x < width && isZero(mask + x, std::min(kMaskBlock, width - x)) == untouched;)
                x += kMaskBlock;
            x = std::min(x, width);
            if (untouched)
                std::memcpy(dst + start, src + start, size_t(x - start) * 4);
            else
                mixTurnedHue(src + start, mask + start, dst + start, x - start, mi);
        }
    }
    setOutputImage(out);
    return getOutputImage();
}
