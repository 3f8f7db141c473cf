#include "media/ImageToneSP.h"

#include "platform/CpuSupport.h"
#include "media/EffectContext.h"
#include "media/ImageMat.h"
#include "media/ImageScale.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

struct ImageToneSPOpaque final : SubProcessor::OpaqueBase {
    using OpaqueBase::OpaqueBase;
    ~ImageToneSPOpaque() override { qDebug() << "ImageToneSPOpaque::Opaque DCTOR!"; }
    QImage quarterMask;
    QImage fullMask;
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

// One row: each pixel moves towards its hue-turned colour by its mask value
// (0..255 read as 0..256). The turn is in 12-bit fixed point; the mix keeps
// channel pairs in 16-bit halves of a word, as the blend does.
void mixTurnedHuePlain(const quint32* src, const uchar* mask, quint32* dst, int width, const int* mi)
{
    constexpr quint32 pairs = 0x00ff00ffu;
    for (int x = 0; x < width; ++x) {
        const quint32 p = src[x];
        const int b = int(p & 0xff), g = int((p >> 8) & 0xff), r = int((p >> 16) & 0xff);
        const int a = int(p >> 24);
        const int r2 = std::min(std::max((mi[0] * r + mi[1] * g + mi[2] * b + 2048) >> 12, 0), a);
        const int g2 = std::min(std::max((mi[3] * r + mi[4] * g + mi[5] * b + 2048) >> 12, 0), a);
        const int b2 = std::min(std::max((mi[6] * r + mi[7] * g + mi[8] * b + 2048) >> 12, 0), a);
        const quint32 t = quint32(b2) | quint32(g2) << 8 | quint32(r2) << 16 | (p & 0xff000000u);
        const quint32 m = mask[x] + (mask[x] >> 7);
        const quint32 n = 256 - m;
        const quint32 even = ((t & pairs) * m + (p & pairs) * n + 0x00800080u) >> 8 & pairs;
        const quint32 odd = (((t >> 8) & pairs) * m + ((p >> 8) & pairs) * n + 0x00800080u) & ~pairs;
        dst[x] = even | odd;
    }
}

#if defined(__x86_64__)
// Coefficients for the (blue, red) halves of a word.
__attribute__((target("avx2"))) inline __m256i coefficientPair(int forBlue, int forRed)
{
    return _mm256_set1_epi32(int(quint32(quint16(forBlue)) | quint32(quint16(forRed)) << 16));
}

// One turned channel of eight pixels, clamped to 0..alpha: two 16-bit
// multiply-adds over the (blue, red) and (green, alpha) pairs.
__attribute__((target("avx2"))) inline __m256i turnedChannel(__m256i blueRed, __m256i greenAlpha, __m256i alpha,
                                                             __m256i cBlueRed, __m256i cGreen)
{
    const __m256i sum =
        _mm256_add_epi32(_mm256_madd_epi16(blueRed, cBlueRed), _mm256_madd_epi16(greenAlpha, cGreen));
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(2048)), 12);
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), alpha);
}

// The same as the plain loop, eight pixels at a time.
__attribute__((target("avx2"))) void mixTurnedHueAvx2(const quint32* src, const uchar* mask, quint32* dst, int width,
                                                      const int* mi)
{
    const __m256i pairs = _mm256_set1_epi32(0x00ff00ff);
    const __m256i round = _mm256_set1_epi32(0x00800080);
    const __m256i full = _mm256_set1_epi32(0x01000100);
    // Coefficients of (blue, red) and of (green, 0) for each turned channel.
    const __m256i rBR = coefficientPair(mi[2], mi[0]), rG = _mm256_set1_epi32(quint16(mi[1]));
    const __m256i gBR = coefficientPair(mi[5], mi[3]), gG = _mm256_set1_epi32(quint16(mi[4]));
    const __m256i bBR = coefficientPair(mi[8], mi[6]), bG = _mm256_set1_epi32(quint16(mi[7]));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        const __m256i blueRed = _mm256_and_si256(p, pairs);
        const __m256i greenAlpha = _mm256_and_si256(_mm256_srli_epi32(p, 8), pairs);
        const __m256i alpha = _mm256_srli_epi32(p, 24);
        const __m256i blue = turnedChannel(blueRed, greenAlpha, alpha, bBR, bG);
        const __m256i green = turnedChannel(blueRed, greenAlpha, alpha, gBR, gG);
        const __m256i red = turnedChannel(blueRed, greenAlpha, alpha, rBR, rG);
        const __m256i t = _mm256_or_si256(_mm256_or_si256(blue, _mm256_slli_epi32(green, 8)),
                                          _mm256_or_si256(_mm256_slli_epi32(red, 16), _mm256_slli_epi32(alpha, 24)));
        const __m256i m8 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + x)));
        const __m256i m = _mm256_add_epi32(m8, _mm256_srli_epi32(m8, 7));
        const __m256i mm = _mm256_or_si256(m, _mm256_slli_epi32(m, 16));
        const __m256i nn = _mm256_sub_epi16(full, mm);
        const __m256i even = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(t, pairs), mm),
                                              _mm256_mullo_epi16(blueRed, nn)),
                             round),
            8);
        const __m256i odd = _mm256_andnot_si256(
            pairs, _mm256_add_epi16(
                       _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(t, 8), pairs), mm),
                                        _mm256_mullo_epi16(greenAlpha, nn)),
                       round));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_or_si256(even, odd));
    }
    mixTurnedHuePlain(src + x, mask + x, dst + x, width - x, mi);
}

TESSARY_AVX512_BEGIN

__attribute__((target("avx512f,avx512bw"))) inline __m512i coefficientPair512(int forBlue, int forRed)
{
    return _mm512_set1_epi32(int(quint32(quint16(forBlue)) | quint32(quint16(forRed)) << 16));
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i
turnedChannel512(__m512i blueRed, __m512i greenAlpha, __m512i alpha, __m512i cBlueRed, __m512i cGreen)
{
    const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(blueRed, cBlueRed), _mm512_madd_epi16(greenAlpha, cGreen));
    const __m512i v = _mm512_srai_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(2048)), 12);
    return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), alpha);
}

// The same, sixteen pixels at a time.
__attribute__((target("avx512f,avx512bw"))) void mixTurnedHueAvx512(const quint32* src, const uchar* mask, quint32* dst,
                                                                    int width, const int* mi)
{
    const __m512i pairs = _mm512_set1_epi32(0x00ff00ff);
    const __m512i round = _mm512_set1_epi32(0x00800080);
    const __m512i full = _mm512_set1_epi32(0x01000100);
    const __m512i rBR = coefficientPair512(mi[2], mi[0]), rG = _mm512_set1_epi32(quint16(mi[1]));
    const __m512i gBR = coefficientPair512(mi[5], mi[3]), gG = _mm512_set1_epi32(quint16(mi[4]));
    const __m512i bBR = coefficientPair512(mi[8], mi[6]), bG = _mm512_set1_epi32(quint16(mi[7]));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m512i p = _mm512_loadu_si512(src + x);
        const __m512i blueRed = _mm512_and_si512(p, pairs);
        const __m512i greenAlpha = _mm512_and_si512(_mm512_srli_epi32(p, 8), pairs);
        const __m512i alpha = _mm512_srli_epi32(p, 24);
        const __m512i blue = turnedChannel512(blueRed, greenAlpha, alpha, bBR, bG);
        const __m512i green = turnedChannel512(blueRed, greenAlpha, alpha, gBR, gG);
        const __m512i red = turnedChannel512(blueRed, greenAlpha, alpha, rBR, rG);
        const __m512i t = _mm512_or_si512(_mm512_or_si512(blue, _mm512_slli_epi32(green, 8)),
                                          _mm512_or_si512(_mm512_slli_epi32(red, 16), _mm512_slli_epi32(alpha, 24)));
        const __m512i m8 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + x)));
        const __m512i m = _mm512_add_epi32(m8, _mm512_srli_epi32(m8, 7));
        const __m512i mm = _mm512_or_si512(m, _mm512_slli_epi32(m, 16));
        const __m512i nn = _mm512_sub_epi16(full, mm);
        const __m512i even
            = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(t, pairs), mm),
                                                                  _mm512_mullo_epi16(blueRed, nn)),
                                                 round),
                                8);
        const __m512i odd = _mm512_andnot_si512(
            pairs,
            _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(_mm512_srli_epi32(t, 8), pairs), mm),
                                              _mm512_mullo_epi16(greenAlpha, nn)),
                             round));
        _mm512_storeu_si512(dst + x, _mm512_or_si512(even, odd));
    }
    mixTurnedHueAvx2(src + x, mask + x, dst + x, width - x, mi);
}
TESSARY_AVX512_END
#endif

using MixRow = void (*)(const quint32*, const uchar*, quint32*, int, const int*);

// Whether the n (at most a block's) skin mask bytes from `mask` are all 0.
bool isBlockClear(const uchar* mask, int n)
{
    if (n == ImageToneSP::kBlock) {
        // A whole block as four words: the common case, without a byte loop.
        quint64 words[4];
        static_assert(sizeof words == ImageToneSP::kBlock);
        std::memcpy(words, mask, sizeof words);
        return (words[0] | words[1] | words[2] | words[3]) == 0;
    }
    uchar any = 0;
    for (int i = 0; i < n; ++i)
        any |= mask[i];
    return any == 0;
}

#if defined(__x86_64__)
// Where the run of blocks from x that are all clear (or all not) ends: each
// whole block one 32-byte test.
__attribute__((target("avx2"))) int runEndAvx2(const uchar* mask, int x, int width, bool clear)
{
    static_assert(ImageToneSP::kBlock == 32);
    for (; x + ImageToneSP::kBlock <= width; x += ImageToneSP::kBlock) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + x));
        if (bool(_mm256_testz_si256(block, block)) != clear)
            return x;
    }
    if (x < width && isBlockClear(mask + x, width - x) == clear)
        return width;
    return std::min(x, width);
}
#endif

using RunEnd = int (*)(const uchar*, int, int, bool);

// The loops this processor takes, picked once: runEnd null where the runs
// of blocks are found a block at a time.
struct Kernels {
    MixRow mix = mixTurnedHuePlain;
    RunEnd runEnd = nullptr;
};

const Kernels& kernels()
{
    static const Kernels chosen = [] {
        Kernels k;
#if defined(__x86_64__)
        const CpuSupport::Path path = CpuSupport::widest();
        if (path >= CpuSupport::Path::Avx2) {
            k.mix = mixTurnedHueAvx2;
            k.runEnd = runEndAvx2;
        }
        if (path >= CpuSupport::Path::Avx512)
            k.mix = mixTurnedHueAvx512;
#endif
        return k;
    }();
    return chosen;
}

// The pixels of a `small` picture that bilinear scaling up to `size` mixes
// into `rect`: pixel centres line up as (x + 0.5) · small / size − 0.5.
QRect smallRect(const QRect& rect, QSize size, QSize small)
{
    if (rect.isEmpty())
        return {};
    auto range = [](int from, int to, int full, int part, int& lo, int& hi) {
        const double scale = double(part) / double(full);
        lo = std::max(int(std::floor((from + 0.5) * scale - 0.5)) - 1, 0);
        hi = std::min(int(std::floor((to + 0.5) * scale - 0.5)) + 2, part - 1);
    };
    int left, right, top, bottom;
    range(rect.left(), rect.right(), size.width(), small.width(), left, right);
    range(rect.top(), rect.bottom(), size.height(), small.height(), top, bottom);
    return QRect(QPoint(left, top), QPoint(right, bottom));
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

int ImageToneSP::blockRun(const uchar* mask, int x, int width, bool& clear)
{
    clear = isBlockClear(mask + x, std::min(kBlock, width - x));
    if (const RunEnd runEnd = kernels().runEnd)
        return runEnd(mask, x + kBlock, width, clear);
    for (x += kBlock; x < width && isBlockClear(mask + x, std::min(kBlock, width - x)) == clear;)
        x += kBlock;
    return std::min(x, width);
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

    const qint64 lastBuffer = getOutputImage().cacheKey() >> 32;
    QImage out = takeOutputBuffer(image.size());
    // A new buffer is made whole once: outside the region it would hold
    // whatever the allocator left there.
    const QRect part = (out.cacheKey() >> 32) == lastBuffer ? region.intersected(image.rect()) : image.rect();

    mixInto(image, setting, part, out, true);
    setOutputImage(out);
    return getOutputImage();
}

bool ImageToneSP::processInto(const QImage& image, const CameraSetting& setting, const QRect& region, QImage& target,
                              QImage* skin)
{
    if (image.isNull() || target.size() != image.size() || target.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QRect part = region.intersected(image.rect());
    if (!part.isEmpty())
        mixInto(image, setting, part, target, skin == nullptr);
    if (skin)
        *skin = static_cast<ImageToneSPOpaque*>(_opaque.get())->fullMask;
    return true;
}

void ImageToneSP::mixInto(const QImage& image, const CameraSetting& setting, const QRect& part, QImage& out,
                          bool copyUntouched)
{
    auto* d = static_cast<ImageToneSPOpaque*>(_opaque.get());
    // The skin mask at a quarter of the size, scaled up bilinearly. Only the
    // small pixels the region's pixels are mixed from are worked out.
    const QImage quarter = d->_context->quarter(image);
    if (d->quarterMask.size() != quarter.size()) {
        d->quarterMask = QImage(quarter.size(), QImage::Format_Grayscale8);
        d->quarterMask.fill(0);
    }
    const QRect small = smallRect(part, image.size(), quarter.size());
    for (int y = small.top(); y <= small.bottom(); ++y)
        skinMaskRow(quarter.constScanLine(y) + small.left() * 4, d->quarterMask.scanLine(y) + small.left(),
                    small.width());
    if (d->fullMask.size() != image.size())
        d->fullMask = QImage(image.size(), QImage::Format_Grayscale8);
    ImageScale::upscale(d->quarterMask, d->fullMask, part);

    // Hue turn and mix in one pass, in 12-bit fixed point.
    const auto mf = hueMatrix(hueAngle(setting));
    int mi[9];
    for (int i = 0; i < 9; ++i)
        mi[i] = int(std::lround(mf[size_t(i)] * 4096.0));
    const int width = part.width();
    const MixRow mix = kernels().mix;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const auto* src = reinterpret_cast<const quint32*>(image.constScanLine(y)) + part.left();
        const uchar* mask = d->fullMask.constScanLine(y) + part.left();
        auto* dst = reinterpret_cast<quint32*>(out.scanLine(y)) + part.left();
        // Most of a frame is not skin: runs of blocks the mask leaves alone
        // are copied (or left to a caller that reads them from the picture
        // itself), the rest mixed.
        for (int x = 0; x < width;) {
            bool untouched = false;
            const int end = blockRun(mask, x, width, untouched);
            if (untouched && copyUntouched)
                std::memcpy(dst + x, src + x, size_t(end - x) * 4);
            else if (!untouched)
                mix(src + x, mask + x, dst + x, end - x, mi);
            x = end;
        }
    }
}
