#include "media/ImageGaussian.h"

#include "media/AlignedImage.h"
#include "platform/CpuSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Taps −r … r in 1/128, summing to 128, then one of weight 0: pairs of taps
// go through one multiply-add each.
std::vector<int> kernelFor(double sigma, int& radius)
{
    radius = std::max(1, int(std::ceil(3.0 * sigma)));
    std::vector<double> g(size_t(2 * radius + 1));
    double sum = 0;
    for (int k = -radius; k <= radius; ++k) {
        g[size_t(k + radius)] = std::exp(-double(k * k) / (2.0 * sigma * sigma));
        sum += g[size_t(k + radius)];
    }
    // Rounded down, then the rest handed out in mirrored pairs (and the
    // centre) by the largest fractions: no one tap takes all the rounding.
    std::vector<int> w(size_t(2 * radius + 2), 0);
    int rest = 128;
    for (int k = 0; k < 2 * radius + 1; ++k) {
        w[size_t(k)] = int(std::floor(128.0 * g[size_t(k)] / sum));
        rest -= w[size_t(k)];
    }
    std::vector<int> order(static_cast<size_t>(radius));
    for (int k = 0; k < radius; ++k)
        order[size_t(k)] = k;
    auto fraction = [&](int k) { return 128.0 * g[size_t(k)] / sum - w[size_t(k)]; };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return fraction(a) > fraction(b); });
    for (size_t i = 0; rest >= 2 && i < order.size(); ++i, rest -= 2) {
        ++w[size_t(order[i])];
        ++w[size_t(2 * radius - order[i])];
    }
    w[size_t(radius)] += rest;
    // Outer taps that round to nothing cost as much as the others.
    int zero = 0;
    while (zero < radius - 1 && w[size_t(zero)] == 0)
        ++zero;
    if (zero > 0) {
        w.erase(w.begin(), w.begin() + zero);
        w.erase(w.end() - 1 - zero, w.end() - 1);
        radius -= zero;
    }
    return w;
}

// out[i] = (Σ rows[k][i] · w[k] + 64) / 128 for `bytes` bytes.
void combinePlain(const uchar* const* rows, const int* w, int taps, uchar* out, int from, int bytes)
{
    for (int i = from; i < bytes; ++i) {
        int acc = 64;
        for (int k = 0; k < taps; ++k)
            acc += rows[k][i] * w[k];
        out[i] = uchar(acc >> 7);
    }
}

// The smoothing's three taps a, 1 − 2a, a as the middle row moved towards
// the mean of its neighbours by 2a (in 1/128): out = (c · (128 − 2a) +
// m · 2a + 64) / 128, m = (l + r + 1) / 2. The mean costs one instruction
// where the outer pair's own products cost four; its rounding moves the
// result by at most a quarter of a level.
void lerp3Plain(const uchar* const* rows, const int* w, uchar* out, int from, int bytes)
{
    const int toward = 2 * w[0];
    const int stay = 128 - toward;
    for (int i = from; i < bytes; ++i) {
        const int mean = (rows[0][i] + rows[2][i] + 1) >> 1;
        out[i] = uchar((rows[1][i] * stay + mean * toward + 64) >> 7);
    }
}

#if defined(__x86_64__)
// The same, 32 bytes at a time, for `Pairs` pairs of taps. Weights are at
// most 127 each (a tap of 128 is no blur) and sum to 128, so no 16-bit sum
// overflows.
template <int Pairs>
__attribute__((target("avx2"))) void combineAvx2(const uchar* const* rows, const int* w, uchar* out, int bytes)
{
    __m256i pair[Pairs];
    const uchar* row[2 * Pairs];
    for (int k = 0; k < Pairs; ++k) {
        pair[k] = _mm256_set1_epi16(short((w[2 * k + 1] << 8) | w[2 * k]));
        row[2 * k] = rows[2 * k];
        row[2 * k + 1] = rows[2 * k + 1];
    }
    const __m256i round = _mm256_set1_epi16(64);
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i lo = round;
        __m256i hi = round;
        for (int k = 0; k < Pairs; ++k) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[2 * k] + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[2 * k + 1] + i));
            lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), pair[k]));
            hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), pair[k]));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_packus_epi16(_mm256_srli_epi16(lo, 7), _mm256_srli_epi16(hi, 7)));
    }
    combinePlain(rows, w, 2 * Pairs, out, i, bytes);
}

// Three taps a, b, a (the half level's small blurs): the outer pair in one
// multiply-add, the middle one with the rounding as its partner; no fourth
// row of weight 0 to read.
__attribute__((target("avx2"))) void combineSymmetric3Avx2(const uchar* const* rows, const int* w, uchar* out,
                                                           int bytes)
{
    const __m256i outer = _mm256_set1_epi16(short((w[0] << 8) | w[0]));
    const __m256i middle = _mm256_set1_epi16(short((64 << 8) | w[1]));
    const __m256i one = _mm256_set1_epi8(1);
    const uchar* r0 = rows[0];
    const uchar* r1 = rows[1];
    const uchar* r2 = rows[2];
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r2 + i));
        const __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, c), outer),
                                            _mm256_maddubs_epi16(_mm256_unpacklo_epi8(b, one), middle));
        const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, c), outer),
                                            _mm256_maddubs_epi16(_mm256_unpackhi_epi8(b, one), middle));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_packus_epi16(_mm256_srli_epi16(lo, 7), _mm256_srli_epi16(hi, 7)));
    }
    combinePlain(rows, w, 3, out, i, bytes);
}

// The smoothing's three taps as lerp3Plain makes them: the neighbours'
// mean by the byte average, the rounding by a rounding multiply.
__attribute__((target("avx2"))) void lerp3Avx2(const uchar* const* rows, const int* w, uchar* out, int bytes)
{
    const __m256i weights = _mm256_set1_epi16(short(((2 * w[0]) << 8) | (128 - 2 * w[0])));
    // (x · 256 + 2¹⁴) >> 15 = (x + 64) >> 7.
    const __m256i round = _mm256_set1_epi16(256);
    const uchar* r0 = rows[0];
    const uchar* r1 = rows[1];
    const uchar* r2 = rows[2];
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i));
        const __m256i m = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r2 + i)));
        const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, m), weights), round);
        const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, m), weights), round);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
    }
    lerp3Plain(rows, w, out, i, bytes);
}

TESSARY_AVX512_BEGIN
__attribute__((target("avx512f,avx512bw"))) void lerp3Avx512(const uchar* const* rows, const int* w, uchar* out,
                                                             int bytes)
{
    const __m512i weights = _mm512_set1_epi16(short(((2 * w[0]) << 8) | (128 - 2 * w[0])));
    const __m512i round = _mm512_set1_epi16(256);
    const uchar* r0 = rows[0];
    const uchar* r1 = rows[1];
    const uchar* r2 = rows[2];
    int i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m512i c = _mm512_loadu_si512(r1 + i);
        const __m512i m = _mm512_avg_epu8(_mm512_loadu_si512(r0 + i), _mm512_loadu_si512(r2 + i));
        const __m512i lo = _mm512_mulhrs_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(c, m), weights), round);
        const __m512i hi = _mm512_mulhrs_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(c, m), weights), round);
        _mm512_storeu_si512(out + i, _mm512_packus_epi16(lo, hi));
    }
    const uchar* rest[3] = {r0 + i, r1 + i, r2 + i};
    lerp3Avx2(rest, w, out + i, bytes - i);
}
TESSARY_AVX512_END

// Five taps o, i, c, i, o (the smoothing's widest): the mirrored pairs in
// one multiply-add each, the middle with the rounding; no sixth row of
// weight 0 to read. c may reach 128 only with o and i at 0, which is no blur.
__attribute__((target("avx2"))) void combineSymmetric5Avx2(const uchar* const* rows, const int* w, uchar* out,
                                                           int bytes)
{
    const __m256i outer = _mm256_set1_epi16(short((w[0] << 8) | w[0]));
    const __m256i inner = _mm256_set1_epi16(short((w[1] << 8) | w[1]));
    const __m256i middle = _mm256_set1_epi16(short((64 << 8) | w[2]));
    const __m256i one = _mm256_set1_epi8(1);
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0] + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[1] + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2] + i));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[3] + i));
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[4] + i));
        const __m256i lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, e), outer),
                                                             _mm256_maddubs_epi16(_mm256_unpacklo_epi8(b, d), inner)),
                                            _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, one), middle));
        const __m256i hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, e), outer),
                                                             _mm256_maddubs_epi16(_mm256_unpackhi_epi8(b, d), inner)),
                                            _mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, one), middle));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_packus_epi16(_mm256_srli_epi16(lo, 7), _mm256_srli_epi16(hi, 7)));
    }
    combinePlain(rows, w, 5, out, i, bytes);
}

TESSARY_AVX512_BEGIN
// combineSymmetric5Avx2 64 bytes at a time, the rest as it combines them.
__attribute__((target("avx512f,avx512bw"))) void combineSymmetric5Avx512(const uchar* const* rows, const int* w,
                                                                         uchar* out, int bytes)
{
    const __m512i outer = _mm512_set1_epi16(short((w[0] << 8) | w[0]));
    const __m512i inner = _mm512_set1_epi16(short((w[1] << 8) | w[1]));
    const __m512i middle = _mm512_set1_epi16(short((64 << 8) | w[2]));
    const __m512i one = _mm512_set1_epi8(1);
    int i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m512i a = _mm512_loadu_si512(rows[0] + i);
        const __m512i b = _mm512_loadu_si512(rows[1] + i);
        const __m512i c = _mm512_loadu_si512(rows[2] + i);
        const __m512i d = _mm512_loadu_si512(rows[3] + i);
        const __m512i e = _mm512_loadu_si512(rows[4] + i);
        const __m512i lo = _mm512_add_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, e), outer),
                                                             _mm512_maddubs_epi16(_mm512_unpacklo_epi8(b, d), inner)),
                                            _mm512_maddubs_epi16(_mm512_unpacklo_epi8(c, one), middle));
        const __m512i hi = _mm512_add_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, e), outer),
                                                             _mm512_maddubs_epi16(_mm512_unpackhi_epi8(b, d), inner)),
                                            _mm512_maddubs_epi16(_mm512_unpackhi_epi8(c, one), middle));
        _mm512_storeu_si512(out + i, _mm512_packus_epi16(_mm512_srli_epi16(lo, 7), _mm512_srli_epi16(hi, 7)));
    }
    const uchar* rest[5] = {rows[0] + i, rows[1] + i, rows[2] + i, rows[3] + i, rows[4] + i};
    combineSymmetric5Avx2(rest, w, out + i, bytes - i);
}
TESSARY_AVX512_END

using Combine = void (*)(const uchar* const*, const int*, uchar*, int);
#endif

inline int reflect(int i, int n)
{
    // n == 1 has no mirror image: the one pixel stands for all.
    if (n == 1)
        return 0;
    while (i < 0 || i >= n)
        i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

} // namespace

namespace {

using RowCombine = void (*)(const uchar* const* rows, const int* w, int taps, uchar* out, int bytes);

void combineRowPlain(const uchar* const* rows, const int* w, int taps, uchar* out, int bytes)
{
    combinePlain(rows, w, taps, out, 0, bytes);
}

#if defined(__x86_64__)
template <Combine Fast>
void combineRowFast(const uchar* const* rows, const int* w, int, uchar* out, int bytes)
{
    Fast(rows, w, out, bytes);
}
#endif

template <void (*Plain)(const uchar* const*, const int*, uchar*, int, int)>
void lerp3Row(const uchar* const* rows, const int* w, int, uchar* out, int bytes)
{
    Plain(rows, w, out, 0, bytes);
}

#if defined(__x86_64__)
// The pair loops for 1 … sizeof...(Pairs) pairs of taps, at index Pairs.
template <int... Pairs>
std::array<RowCombine, sizeof...(Pairs) + 1> pairLoops(std::integer_sequence<int, Pairs...>)
{
    return {nullptr, combineRowFast<combineAvx2<Pairs + 1>>...};
}
#endif

// Up to this many pairs of taps have a loop of their own.
constexpr int kMostPairs = 12;

// The loops this processor takes, picked once: null where the plain row
// loop runs instead.
struct Kernels {
    RowCombine symmetric3 = nullptr; // taps w, v, w
    RowCombine symmetric5 = nullptr; // taps w, v, u, v, w
    RowCombine lerp3 = lerp3Row<lerp3Plain>; // the smoothing's three taps
    std::array<RowCombine, kMostPairs + 1> pairs{}; // by pairs of taps
};

const Kernels& kernels()
{
    static const Kernels chosen = [] {
        Kernels k;
#if defined(__x86_64__)
        if (CpuSupport::widest() >= CpuSupport::Path::Avx2) {
            k.symmetric3 = combineRowFast<combineSymmetric3Avx2>;
            k.symmetric5 = combineRowFast<combineSymmetric5Avx2>;
            k.lerp3 = combineRowFast<lerp3Avx2>;
            k.pairs = pairLoops(std::make_integer_sequence<int, kMostPairs>());
        }
        if (CpuSupport::widest() >= CpuSupport::Path::Avx512) {
            k.lerp3 = combineRowFast<lerp3Avx512>;
            k.symmetric5 = combineRowFast<combineSymmetric5Avx512>;
        }
#endif
        return k;
    }();
    return chosen;
}

// The row loop for `kernel` (kernelFor's layout: 2 × radius + 1 taps, then
// one of weight 0); the plain one where the processor has none other.
RowCombine combineFor(const int* kernel, int taps)
{
    const Kernels& k = kernels();
    if (k.symmetric3 && taps == 4 && kernel[0] == kernel[2] && kernel[1] <= 127)
        return k.symmetric3;
    if (k.symmetric5 && taps == 6 && kernel[0] == kernel[4] && kernel[1] == kernel[3] && kernel[2] <= 127
        && kernel[5] == 0)
        return k.symmetric5;
    if (taps / 2 <= kMostPairs && k.pairs[size_t(taps / 2)])
        return k.pairs[size_t(taps / 2)];
    return combineRowPlain;
}

// Target row y: down through the source rows into the middle of `padded`
// (width + 2 × radius + 1 pixels) with mirrored margins, then across it into
// `out`. `kernel` has 2 × radius + 2 taps, the last of weight 0; `rows` room
// for as many pointers.
void blurRow(const ImageGaussian::RowAt& rowAt, int w, int h, int y, const int* kernel, int radius, RowCombine combine,
             const uchar** rows, quint32* padded, uchar* out)
{
    const int taps = 2 * radius + 2;
    for (int k = 0; k < taps; ++k)
        rows[k] = rowAt(reflect(y + k - radius, h));
    quint32* middle = padded + radius;
    const int rowBytes = w * 4;
    combine(rows, kernel, taps, reinterpret_cast<uchar*>(middle), rowBytes);
    for (int k = 1; k <= radius; ++k)
        middle[-k] = middle[reflect(-k, w)];
    for (int k = 1; k <= radius + 1; ++k)
        middle[w - 1 + k] = middle[reflect(w - 1 + k, w)];
    for (int k = 0; k < taps; ++k)
        rows[k] = reinterpret_cast<const uchar*>(padded + k);
    combine(rows, kernel, taps, out, rowBytes);
}

void blurWith(const QImage& source, QImage& target, const std::vector<int>& kernel, int radius,
              RowCombine combine = nullptr)
{
    if (source.isNull() || source.depth() != 32)
        return;
    if (target.size() != source.size() || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = alignedImage(source.size());
    const int w = source.width();
    const int h = source.height();
    if (kernel[size_t(radius)] >= 128) {
        for (int y = 0; y < h; ++y)
            std::memcpy(target.scanLine(y), source.constScanLine(y), size_t(w) * 4);
        return;
    }
    if (!combine)
        combine = combineFor(kernel.data(), int(kernel.size()));
    std::vector<quint32, AlignedAllocator<quint32>> padded(size_t(w + 2 * radius + 1));
    std::vector<const uchar*> rows(kernel.size());
    const ImageGaussian::RowAt rowAt = [&source](int y) { return source.constScanLine(y); };
    for (int y = 0; y < h; ++y)
        blurRow(rowAt, w, h, y, kernel.data(), radius, combine, rows.data(), padded.data(), target.scanLine(y));
}

} // namespace

void ImageGaussian::blur(const QImage& source, QImage& target, double sigma)
{
    int radius = 0;
    const std::vector<int> kernel = kernelFor(sigma, radius);
    blurWith(source, target, kernel, radius);
}

int ImageGaussian::smoothing(double variance)
{
    return std::clamp(int(std::lround(64.0 * variance)), 0, kMaxSmoothing);
}

namespace {

// The taps of a smoothing (see ImageGaussian::smoothing) in kernelFor's
// layout; the radius, 0 for none.
int smoothingKernel(int smoothing, int (&kernel)[6])
{
    const int s = std::clamp(smoothing, 0, ImageGaussian::kMaxSmoothing);
    if (s == 0)
        return 0;
    if (s <= 32) {
        const int taps[6] = {s, 128 - 2 * s, s, 0, 0, 0};
        std::copy(std::begin(taps), std::end(taps), kernel);
        return 1;
    }
    // Two rounds of a, 1 − 2a, a with 2a = half the variance.
    const double a = s / 256.0;
    const int outer = int(std::lround(128.0 * a * a));
    const int inner = int(std::lround(128.0 * 2.0 * a * (1.0 - 2.0 * a)));
    const int taps[6] = {outer, inner, 128 - 2 * outer - 2 * inner, inner, outer, 0};
    std::copy(std::begin(taps), std::end(taps), kernel);
    return 2;
}

// The row loop of a smoothing's taps.
RowCombine smoothingCombine(int radius, const int* kernel)
{
    return radius == 1 ? kernels().lerp3 : combineFor(kernel, 2 * radius + 2);
}

} // namespace

void ImageGaussian::blurSmoothed(const QImage& source, QImage& target, int smoothing)
{
    int kernel[6];
    const int radius = smoothingKernel(smoothing, kernel);
    if (radius == 0) {
        blurWith(source, target, {0, 128, 0, 0}, 1);
        return;
    }
    blurWith(source, target, std::vector<int>(kernel, kernel + 2 * radius + 2), radius, smoothingCombine(radius, kernel));
}

void ImageGaussian::smoothedRow(const RowAt& rowAt, int width, int height, int y, int smoothing, quint32* out,
                                std::vector<quint32, AlignedAllocator<quint32>>& scratch)
{
    int kernel[6];
    const int radius = smoothingKernel(smoothing, kernel);
    if (radius == 0) {
        std::memcpy(out, rowAt(y), size_t(width) * 4);
        return;
    }
    const uchar* rows[6];
    scratch.resize(size_t(width + 2 * radius + 1));
    blurRow(rowAt, width, height, y, kernel, radius, smoothingCombine(radius, kernel), rows, scratch.data(),
            reinterpret_cast<uchar*>(out));
}
