#include "media/ImageScale.h"

#include "media/AlignedImage.h"
#include "platform/CpuSupport.h"
#include "media/ImageGaussian.h"
#include "media/ImageMat.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Rows of whole pixels: channels in pairs, bytes 0 and 2, then 1 and 3, each
// in a 16-bit lane; four values of at most 255 and the rounding fit.
void halveRowPlain(const quint32* a, const quint32* b, quint32* out, int width)
{
    constexpr quint32 m = 0x00ff00ffu;
    for (int x = 0; x < width; ++x) {
        const quint32 p = a[2 * x], q = a[2 * x + 1], r = b[2 * x], s = b[2 * x + 1];
        const quint32 even = (((p & m) + (q & m) + (r & m) + (s & m) + 0x00020002u) >> 2) & m;
        const quint32 odd = ((((p >> 8) & m) + ((q >> 8) & m) + ((r >> 8) & m) + ((s >> 8) & m) + 0x00020002u) << 6)
                            & ~m;
        out[x] = even | odd;
    }
}

// out = (a · (256 − w) + b · w + 128) / 256 for each byte.
void mixPlain(const uchar* a, const uchar* b, uchar* out, int bytes, int w)
{
    const int v = 256 - w;
    for (int i = 0; i < bytes; ++i)
        out[i] = uchar((a[i] * v + b[i] * w + 128) >> 8);
}

#if defined(__x86_64__)
// Four target pixels (lane by lane: 0 1 | 2 3) from eight of each row as
// rounded 16-bit values: each pair of neighbours' channels side by side,
// summed across by one multiply-add with ones, then the two rows added.
__attribute__((target("avx2"))) inline __m256i halveSums(const quint32* p, const quint32* q)
{
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                                           7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i top = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), pairs);
    const __m256i bottom = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), pairs);
    const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(top, ones), _mm256_maddubs_epi16(bottom, ones));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
}

__attribute__((target("avx2"))) void halveRowAvx2(const quint32* a, const quint32* b, quint32* out, int width)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i first = halveSums(a + 2 * x, b + 2 * x);
        const __m256i second = halveSums(a + 2 * x + 8, b + 2 * x + 8);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packed);
    }
    if (x < width)
        halveRowPlain(a + 2 * x, b + 2 * x, out + x, width - x);
}

TESSARY_AVX512_BEGIN
__attribute__((target("avx512f,avx512bw"))) inline __m512i halveSums512(const quint32* p, const quint32* q)
{
    const __m512i pairs = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    const __m512i ones = _mm512_set1_epi8(1);
    const __m512i top = _mm512_shuffle_epi8(_mm512_loadu_si512(p), pairs);
    const __m512i bottom = _mm512_shuffle_epi8(_mm512_loadu_si512(q), pairs);
    const __m512i sum = _mm512_add_epi16(_mm512_maddubs_epi16(top, ones), _mm512_maddubs_epi16(bottom, ones));
    return _mm512_srli_epi16(_mm512_add_epi16(sum, _mm512_set1_epi16(2)), 2);
}

__attribute__((target("avx512f,avx512bw"))) void halveRowAvx512(const quint32* a, const quint32* b, quint32* out,
                                                                int width)
{
    // Packing works per 128-bit lane: quarters 0 2 4 6 | 1 3 5 7 back in order.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m512i first = halveSums512(a + 2 * x, b + 2 * x);
        const __m512i second = halveSums512(a + 2 * x + 16, b + 2 * x + 16);
        _mm512_storeu_si512(out + x, _mm512_permutexvar_epi64(order, _mm512_packus_epi16(first, second)));
    }
    halveRowAvx2(a + 2 * x, b + 2 * x, out + x, width - x);
}
TESSARY_AVX512_END

#endif

#if defined(__x86_64__)
// (3a + b + 2) / 4 for each byte, the weights of an upscale by 2: the mean
// rounded down, then averaged with a (rounding up), comes out exactly so.
__attribute__((target("avx2"))) inline __m256i threeToOne(__m256i a, __m256i b)
{
    const __m256i odd = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1));
    return _mm256_avg_epu8(a, _mm256_sub_epi8(_mm256_avg_epu8(a, b), odd));
}

__attribute__((target("avx2"))) void mixAvx2(const uchar* a, const uchar* b, uchar* out, int bytes, int w)
{
    int i = 0;
    if (w == 64 || w == 192) {
        const uchar* heavy = w == 64 ? a : b;
        const uchar* light = w == 64 ? b : a;
        for (; i + 32 <= bytes; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                threeToOne(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(heavy + i)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(light + i))));
    } else if (w % 2 == 0 && w > 0) {
        // Even weights (every exact upscale's) halved fit signed bytes: the
        // two rows interleaved, one multiply-add per 16 bytes.
        const __m256i weights = _mm256_set1_epi16(short(((w / 2) << 8) | (128 - w / 2)));
        const __m256i round = _mm256_set1_epi16(64);
        for (; i + 32 <= bytes; i += 32) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
            const __m256i lo = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(p, q), weights), round), 7);
            const __m256i hi = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(p, q), weights), round), 7);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
        }
    } else {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i vw = _mm256_set1_epi16(short(w));
        const __m256i vv = _mm256_set1_epi16(short(256 - w));
        const __m256i round = _mm256_set1_epi16(128);
        for (; i + 32 <= bytes; i += 32) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
            // At most 255 · 256 + 128: unsigned 16-bit lanes hold it.
            const __m256i lo = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(p, zero), vv),
                                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(q, zero), vw)),
                                 round),
                8);
            const __m256i hi = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(p, zero), vv),
                                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(q, zero), vw)),
                                 round),
                8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
        }
    }
    if (i < bytes)
        mixPlain(a + i, b + i, out + i, bytes - i, w);
}

TESSARY_AVX512_BEGIN
__attribute__((target("avx512f,avx512bw"))) inline __m512i threeToOne512(__m512i a, __m512i b)
{
    const __m512i odd = _mm512_and_si512(_mm512_xor_si512(a, b), _mm512_set1_epi8(1));
    return _mm512_avg_epu8(a, _mm512_sub_epi8(_mm512_avg_epu8(a, b), odd));
}

// The upscale by 2's rows (weights 64 and 192, the half level's) 64 bytes
// at a time, the rest as mixAvx2 mixes them.
__attribute__((target("avx512f,avx512bw"))) void mixAvx512(const uchar* a, const uchar* b, uchar* out, int bytes,
                                                           int w)
{
    int i = 0;
    if (w == 64 || w == 192) {
        const uchar* heavy = w == 64 ? a : b;
        const uchar* light = w == 64 ? b : a;
        for (; i + 64 <= bytes; i += 64)
            _mm512_storeu_si512(out + i, threeToOne512(_mm512_loadu_si512(heavy + i), _mm512_loadu_si512(light + i)));
    }
    mixAvx2(a + i, b + i, out + i, bytes - i, w);
}
TESSARY_AVX512_END

// Eight target pixels from source pixels base… of an upscale by `factor`:
// each is a pair of neighbours with weights in 1/128 (exact for these
// factors), gathered by a fixed permutation.
struct AcrossPattern {
    __m256i left;
    __m256i right;
    __m256i weightsLo; // pixels 0, 1 | 4, 5 after unpacking
    __m256i weightsHi; // pixels 2, 3 | 6, 7
};

// The gathers and weights of `Pixels` target pixels (8 or 16) of an upscale
// by 2, 4 or 8, in the layout the loops load: made once per factor, not per
// row (the divisions alone cost a few cycles a pixel of a narrow level).
template <int Pixels>
struct AcrossTable {
    alignas(64) int left[Pixels];
    alignas(64) int right[Pixels];
    // Unpacking takes pixels 0, 1 (low) and 2, 3 (high) of each four, per
    // 128-bit lane: each channel's byte pair, the left weight first.
    alignas(64) signed char weights[2][Pixels * 4];
};

template <int Pixels>
const AcrossTable<Pixels>& acrossTable(int factor)
{
    static const auto tables = [] {
        std::array<AcrossTable<Pixels>, 3> t{};
        for (const int f : {2, 4, 8}) {
            AcrossTable<Pixels>& table = t[size_t(f / 2 - 1 - (f == 8))];
            for (int i = 0; i < Pixels; ++i) {
                const int j = i % f;
                // Source point (x + 0.5) / factor − 0.5 relative to the
                // group's first pixel less one, in 1/128.
                const int point = 128 + (i / f) * 128 + (64 * (2 * j + 1)) / f - 64;
                table.left[i] = point / 128;
                table.right[i] = table.left[i] + 1;
                const int half = (i % 4) / 2;
                const int slot = (i / 4) * 2 + i % 2;
                for (int c = 0; c < 4; ++c) {
                    table.weights[half][slot * 8 + c * 2] = static_cast<signed char>(128 - point % 128);
                    table.weights[half][slot * 8 + c * 2 + 1] = static_cast<signed char>(point % 128);
                }
            }
        }
        return t;
    }();
    return tables[size_t(factor / 2 - 1 - (factor == 8))];
}

__attribute__((target("avx2"))) AcrossPattern acrossPattern(int factor)
{
    const AcrossTable<8>& t = acrossTable<8>(factor);
    AcrossPattern p;
    p.left = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.left));
    p.right = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.right));
    p.weightsLo = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.weights[0]));
    p.weightsHi = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.weights[1]));
    return p;
}

// Target pixels [8·first, 8·last) of a row upscaled by `factor`, written
// from `out` on. `in` is the source row with its first pixel repeated once
// before it and its last at least eight times after it: OpenCV takes the edge
// pixel for points beyond the edge, and so do weights summing to one.
__attribute__((target("avx2"))) void acrossAvx2(const quint32* in, quint32* out, int first, int last, int factor)
{
    if (factor == 2) {
        // Sixteen at a time: each source pixel and its left and right
        // neighbours 3 : 1, the two results interleaved.
        for (; first + 2 <= last; first += 2, out += 16) {
            const quint32* p = in + 4 * first;
            const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i middle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
            const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
            const __m256i even = threeToOne(middle, left);
            const __m256i odd = threeToOne(middle, right);
            const __m256i lo = _mm256_unpacklo_epi32(even, odd);
            const __m256i hi = _mm256_unpackhi_epi32(even, odd);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
    if (first >= last)
        return;
    const AcrossPattern p = acrossPattern(factor);
    const __m256i round = _mm256_set1_epi16(64);
    const int advance = 8 / factor;
    for (int g = first; g < last; ++g, out += 8) {
        const __m256i source = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + g * advance));
        const __m256i l = _mm256_permutevar8x32_epi32(source, p.left);
        const __m256i r = _mm256_permutevar8x32_epi32(source, p.right);
        const __m256i lo = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(l, r), p.weightsLo), round), 7);
        const __m256i hi = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(l, r), p.weightsHi), round), 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi16(lo, hi));
    }
}

TESSARY_AVX512_BEGIN
// acrossAvx2's upscale by 2, 32 target pixels at a time.
__attribute__((target("avx512f,avx512bw"))) void acrossAvx512(const quint32* in, quint32* out, int first, int last,
                                                              int factor)
{
    if (factor == 2) {
        const __m512i lower = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i upper = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        for (; first + 4 <= last; first += 4, out += 32) {
            const quint32* p = in + 4 * first;
            const __m512i left = _mm512_loadu_si512(p);
            const __m512i middle = _mm512_loadu_si512(p + 1);
            const __m512i right = _mm512_loadu_si512(p + 2);
            const __m512i even = threeToOne512(middle, left);
            const __m512i odd = threeToOne512(middle, right);
            _mm512_storeu_si512(out, _mm512_permutex2var_epi32(even, lower, odd));
            _mm512_storeu_si512(out + 16, _mm512_permutex2var_epi32(even, upper, odd));
        }
    }
    if (last - first >= 2) {
        // Sixteen target pixels from a window of sixteen source pixels.
        const AcrossTable<16>& t = acrossTable<16>(factor);
        const __m512i l = _mm512_load_si512(t.left);
        const __m512i r = _mm512_load_si512(t.right);
        const __m512i weightsLo = _mm512_load_si512(t.weights[0]);
        const __m512i weightsHi = _mm512_load_si512(t.weights[1]);
        const __m512i round = _mm512_set1_epi16(64);
        const int advance = 8 / factor;
        for (; first + 2 <= last; first += 2, out += 16) {
            const __m512i source = _mm512_loadu_si512(in + first * advance);
            const __m512i a = _mm512_permutexvar_epi32(l, source);
            const __m512i b = _mm512_permutexvar_epi32(r, source);
            const __m512i lo = _mm512_srli_epi16(
                _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), weightsLo), round), 7);
            const __m512i hi = _mm512_srli_epi16(
                _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), weightsHi), round), 7);
            _mm512_storeu_si512(out, _mm512_packus_epi16(lo, hi));
        }
    }
    acrossAvx2(in, out, first, last, factor);
}
TESSARY_AVX512_END

// Bytes (a mask) across at any ratio: target column k is
// (in[x[k]] · a0 + in[x[k] + 1] · a1 + 1024) / 2048, the weights packed
// a0 | a1 << 16. `in` has three bytes to spare after the row.
__attribute__((target("avx2"))) int acrossBytesAvx2(const uchar* in, const int* x, const int* weights, uchar* out,
                                                    int count)
{
    const __m256i low = _mm256_set1_epi32(0xff);
    const __m256i next = _mm256_set1_epi32(0xff00);
    const __m256i round = _mm256_set1_epi32(1024);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int* base = reinterpret_cast<const int*>(in);
    int k = 0;
    for (; k + 32 <= count; k += 32) {
        __m256i r[4];
        for (int j = 0; j < 4; ++j) {
            const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k + 8 * j));
            const __m256i v = _mm256_i32gather_epi32(base, at, 1);
            // The pixel and its right neighbour as a pair of 16-bit lanes.
            const __m256i pair = _mm256_or_si256(_mm256_and_si256(v, low), _mm256_slli_epi32(_mm256_and_si256(v, next), 8));
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + k + 8 * j));
            r[j] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(pair, w), round), 11);
        }
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permutevar8x32_epi32(bytes, order));
    }
    return k;
}

// The same for upscales, where eight target columns read at most nine
// neighbouring source bytes: each group of eight takes them from a sixteen-
// byte window at its own base, picked into pairs by a byte shuffle (32
// bytes per group, see Rows), cheaper than a gather. `in` has sixteen bytes
// to spare after the row.
__attribute__((target("avx2"))) int acrossBytesPickAvx2(const uchar* in, const int* base, const uchar* pick,
                                                        const int* weights, uchar* out, int count)
{
    const __m256i round = _mm256_set1_epi32(1024);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int k = 0;
    for (; k + 32 <= count; k += 32) {
        __m256i r[4];
        for (int j = 0; j < 4; ++j) {
            const int g = k / 8 + j;
            const __m256i window
                = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base[g])));
            const __m256i pair = _mm256_shuffle_epi8(
                window, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick + size_t(g) * 32)));
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + k + 8 * j));
            r[j] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(pair, w), round), 11);
        }
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permutevar8x32_epi32(bytes, order));
    }
    return k;
}

#endif

using HalveRow = void (*)(const quint32*, const quint32*, quint32*, int);
using MixRow = void (*)(const uchar*, const uchar*, uchar*, int, int);
using Across = void (*)(const quint32*, quint32*, int, int, int);
using AcrossBytes = int (*)(const uchar*, const int*, const int*, uchar*, int);
using AcrossBytesPick = int (*)(const uchar*, const int*, const uchar*, const int*, uchar*, int);

// The loops this processor takes, picked once. The exact upscales across
// (`across`) and the byte rows' (`acrossBytes`, `acrossBytesPick`) are null
// where the general column loop runs instead.
struct Kernels {
    HalveRow halve = halveRowPlain;
    MixRow mix = mixPlain;
    Across across = nullptr;
    AcrossBytes acrossBytes = nullptr;
    AcrossBytesPick acrossBytesPick = nullptr;
};

const Kernels& kernels()
{
    static const Kernels chosen = [] {
        Kernels k;
#if defined(__x86_64__)
        const CpuSupport::Path path = CpuSupport::widest();
        if (path >= CpuSupport::Path::Avx2) {
            k.halve = halveRowAvx2;
            k.mix = mixAvx2;
            k.across = acrossAvx2;
            k.acrossBytes = acrossBytesAvx2;
            k.acrossBytesPick = acrossBytesPickAvx2;
        }
        if (path >= CpuSupport::Path::Avx512) {
            k.halve = halveRowAvx512;
            k.mix = mixAvx512;
            k.across = acrossAvx512;
        }
#endif
        return k;
    }();
    return chosen;
}

} // namespace

void ImageScale::halve(const QImage& source, QImage& target)
{
    if (source.isNull())
        return;
    const QSize size((source.width() + 1) / 2, (source.height() + 1) / 2);
    if (target.size() != size || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = alignedImage(size);
    if (source.depth() != 32 || source.width() % 2 != 0 || source.height() % 2 != 0
        || source.bytesPerLine() % 4 != 0) {
        // Odd sizes average partial blocks with other weights: OpenCV's way.
        cv::Mat targetMat = matOf(target);
        cv::resize(constMatOf(source), targetMat, targetMat.size(), 0, 0, cv::INTER_AREA);
        return;
    }
    const HalveRow row = kernels().halve;
    for (int y = 0; y < size.height(); ++y)
        row(reinterpret_cast<const quint32*>(source.constScanLine(2 * y)),
            reinterpret_cast<const quint32*>(source.constScanLine(2 * y + 1)),
            reinterpret_cast<quint32*>(target.scanLine(y)), size.width());
}

bool ImageScale::quartersInOnePass(const QImage& source)
{
    return !source.isNull() && source.depth() == 32 && source.width() % 4 == 0 && source.height() % 4 == 0
        && source.bytesPerLine() % 4 == 0;
}

void ImageScale::quarter(const QImage& source, QImage& target)
{
    if (source.isNull())
        return;
    if (!quartersInOnePass(source)) {
        QImage half;
        halve(source, half);
        halve(half, target);
        return;
    }
    const QSize size(source.width() / 4, source.height() / 4);
    if (target.size() != size || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = alignedImage(size);
    quarterRows(source, target.bits(), target.bytesPerLine(), 0, size.height());
}

void ImageScale::quarterRows(const QImage& source, uchar* target, qsizetype stride, int first, int last)
{
    const int halfWidth = source.width() / 2;
    const int width = source.width() / 4;
    const HalveRow row = kernels().halve;
    thread_local std::vector<quint32, AlignedAllocator<quint32>> pair;
    pair.resize(size_t(halfWidth) * 2);
    quint32* top = pair.data();
    quint32* bottom = top + halfWidth;
    auto line = [&](int y) { return reinterpret_cast<const quint32*>(source.constScanLine(y)); };
    for (int y = first; y < last; ++y) {
        row(line(4 * y), line(4 * y + 1), top, halfWidth);
        row(line(4 * y + 2), line(4 * y + 3), bottom, halfWidth);
        row(top, bottom, reinterpret_cast<quint32*>(target + y * stride), width);
    }
}

void ImageScale::upscale(const QImage& source, QImage& target, const QRect& region, int smooth, bool halve)
{
    if (source.isNull() || target.isNull() || source.depth() != target.depth()
        || (source.depth() != 8 && source.depth() != 32))
        return;
    const QRect part = region.intersected(target.rect());
    if (part.isEmpty())
        return;
    Rows rows(source, target.size(), part.left(), part.right() + 1, smooth, halve);
    const int offset = part.left() * (target.depth() / 8);
    for (int y = part.top(); y <= part.bottom(); ++y)
        rows.rowInto(y, target.scanLine(y) + offset);
}

ImageScale::Rows::Rows(const QImage& source, QSize target, int left, int right, int smooth, bool halve)
    : _source(source)
{
    _halve = halve && source.depth() == 32 && source.width() % 2 == 0 && source.height() % 2 == 0
        && source.bytesPerLine() % 4 == 0;
    if (halve && !_halve) {
        // Sizes the row-by-row halving does not take: the half made whole.
        QImage half;
        ImageScale::halve(source, half);
        _source = half;
    }
    _sw = _halve ? source.width() / 2 : _source.width();
    _sh = _halve ? source.height() / 2 : _source.height();
    if (_halve) {
        const int radius = source.depth() == 32 ? ImageGaussian::smoothingRadius(smooth) : 0;
        _halfSlots = 2 * radius + 2;
        _halfRows.resize(size_t(_sw) * size_t(_halfSlots));
        std::fill(std::begin(_halfIndex), std::end(_halfIndex), -1);
    }
    const int sw = _sw;
    const int tw = target.width();
    _bytes = _source.depth() / 8;
    _left = std::clamp(left, 0, tw);
    _count = std::max(0, std::min(right, tw) - _left);
    _step = double(_sh) / double(std::max(target.height(), 1));
    _identity = sw == tw;
    if (_bytes == 4 && smooth > 0) {
        _smooth = std::min(smooth, ImageGaussian::kMaxSmoothing);
        _blurred.resize(size_t(sw));
    }
    for (const int f : {2, 4, 8})
        if (_bytes == 4 && tw == sw * f && kernels().across)
            _factor = f;
    int ringPixels = _count;
    if (_factor != 0) {
        // Whole groups of eight around the columns asked for.
        _firstGroup = _left / 8;
        _lastGroup = (_left + _count + 7) / 8;
        _offset = (_left - 8 * _firstGroup) * 4;
        ringPixels = 8 * (_lastGroup - _firstGroup);
        _padded.resize(size_t(sw + 17));
    }
    const size_t rowBytes = size_t(ringPixels) * size_t(_bytes);
    _ring[0].resize(rowBytes);
    _ring[1].resize(rowBytes);
    _out.resize(size_t(_count) * size_t(_bytes));
    if (_identity || _factor != 0)
        return;
    // OpenCV's INTER_LINEAR weights across, in 1/2048.
    const double scale = 1.0 / (double(tw) / double(sw));
    _x0.resize(size_t(_count));
    _x1.resize(size_t(_count));
    _a0.resize(size_t(_count));
    _a1.resize(size_t(_count));
    _packed.resize(size_t(_count));
    if (_bytes == 1)
        _paddedBytes.resize(size_t(sw + 16));
    for (int i = 0; i < _count; ++i) {
        const int dx = _left + i;
        float fx = float((dx + 0.5) * scale - 0.5);
        int sx = int(std::floor(fx));
        fx -= float(sx);
        if (sx < 0) {
            fx = 0;
            sx = 0;
        }
        if (sx >= sw - 1) {
            fx = 0;
            sx = sw - 1;
        }
        _x0[size_t(i)] = sx;
        _x1[size_t(i)] = std::min(sx + 1, sw - 1);
        _a0[size_t(i)] = int(std::lrint((1.f - fx) * 2048.f));
        _a1[size_t(i)] = int(std::lrint(fx * 2048.f));
        _packed[size_t(i)] = _a0[size_t(i)] | (_a1[size_t(i)] << 16);
    }
    if (_bytes == 1 && tw >= sw && kernels().acrossBytesPick) {
        // Upscales: each group of eight reads its pairs from one window.
        const int groups = _count / 8;
        _groupBase.resize(size_t(groups));
        _groupPick.resize(size_t(groups) * 32);
        for (int g = 0; g < groups; ++g) {
            const int base = _x0[size_t(8 * g)];
            _groupBase[size_t(g)] = base;
            for (int j = 0; j < 8; ++j) {
                // Lane j of the 32-bit lanes; lanes 4–7 in the upper half, which
                // holds the same window.
                const int offset = _x0[size_t(8 * g + j)] - base;
                uchar* lane = &_groupPick[size_t(g) * 32 + size_t(j) * 4];
                lane[0] = uchar(offset);
                lane[1] = 0x80;
                lane[2] = uchar(offset + 1);
                lane[3] = 0x80;
            }
        }
    }
}

void ImageScale::Rows::scaleAcross(const uchar* in, uchar* out)
{
#if defined(__x86_64__)
    if (_factor != 0) {
        const int sw = _sw;
        auto* padded = _padded.data();
        const auto* pixels = reinterpret_cast<const quint32*>(in);
        padded[0] = pixels[0];
        std::memcpy(padded + 1, pixels, size_t(sw) * 4);
        std::fill(padded + 1 + sw, padded + 17 + sw, pixels[sw - 1]);
        const Across across = kernels().across;
        across(padded, reinterpret_cast<quint32*>(out), _firstGroup, _lastGroup, _factor);
        return;
    }
#endif
    int k = 0;
#if defined(__x86_64__)
    const Kernels& kernel = kernels();
    if (_bytes == 1 && kernel.acrossBytes) {
        const int sw = _sw;
        std::memcpy(_paddedBytes.data(), in, size_t(sw));
        std::fill(_paddedBytes.begin() + sw, _paddedBytes.end(), in[sw - 1]);
        k = _groupBase.empty() ? kernel.acrossBytes(_paddedBytes.data(), _x0.data(), _packed.data(), out, _count)
                               : kernel.acrossBytesPick(_paddedBytes.data(), _groupBase.data(), _groupPick.data(),
                                                        _packed.data(), out, _count);
    }
#endif
    // Column by column, rounded as OpenCV rounds.
    for (; k < _count; ++k) {
        const size_t s = size_t(k);
        const uchar* p = in + _x0[s] * _bytes;
        const uchar* q = in + _x1[s] * _bytes;
        uchar* o = out + k * _bytes;
        for (int c = 0; c < _bytes; ++c)
            o[c] = uchar((p[c] * _a0[s] + q[c] * _a1[s] + 1024) >> 11);
    }
}

void ImageScale::Rows::scaleAcross(int sourceRow, uchar* out)
{
    if (_smooth == 0) {
        scaleAcross(sourceLine(sourceRow), out);
        return;
    }
    const ImageGaussian::RowAt rowAt = [this](int y) { return sourceLine(y); };
#if defined(__x86_64__)
    if (_factor != 0) {
        // Blurred straight into the middle of the padded row the exact
        // upscales read.
        const int sw = _sw;
        auto* padded = _padded.data();
        ImageGaussian::smoothedRow(rowAt, _sw, _sh, sourceRow, _smooth, padded + 1, _blurScratch);
        padded[0] = padded[1];
        std::fill(padded + 1 + sw, padded + 17 + sw, padded[sw]);
        const Across across = kernels().across;
        across(padded, reinterpret_cast<quint32*>(out), _firstGroup, _lastGroup, _factor);
        return;
    }
#endif
    ImageGaussian::smoothedRow(rowAt, _sw, _sh, sourceRow, _smooth, _blurred.data(), _blurScratch);
    const auto* blurred = reinterpret_cast<const uchar*>(_blurred.data());
    if (_identity)
        std::memcpy(out, blurred + _left * _bytes, size_t(_count) * size_t(_bytes));
    else
        scaleAcross(blurred, out);
}

const uchar* ImageScale::Rows::across(int sourceRow, int keep)
{
    if (_identity && _smooth == 0)
        return sourceLine(sourceRow) + _left * _bytes;
    for (int k = 0; k < 2; ++k)
        if (_ringRow[k] == sourceRow)
            return _ring[k].data() + _offset;
    const int slot = _ringRow[0] == keep ? 1 : 0;
    scaleAcross(sourceRow, _ring[size_t(slot)].data());
    _ringRow[slot] = sourceRow;
    return _ring[size_t(slot)].data() + _offset;
}

const uchar* ImageScale::Rows::sourceLine(int y)
{
    if (!_halve)
        return _source.constScanLine(y);
    const int slot = y % _halfSlots;
    quint32* half = _halfRows.data() + size_t(slot) * size_t(_sw);
    if (_halfIndex[slot] != y) {
        const HalveRow row = kernels().halve;
        row(reinterpret_cast<const quint32*>(_source.constScanLine(2 * y)),
            reinterpret_cast<const quint32*>(_source.constScanLine(2 * y + 1)), half, _sw);
        _halfIndex[slot] = y;
        if (_smooth > 0 && 2 * y + 3 < _source.height()) {
            // The next pair of frame rows on its way while this row is
            // smoothed, scaled and mixed: a large frame's rows otherwise come
            // from the outer cache only as the halving reads them, and the
            // smoothing's work adds to that wait instead of hiding it (a
            // tenth of a 1080p frame's blur at the small values). Every other
            // line: every line cost more than it saved on frames that fit the
            // core's own cache, every other one did not.
            const uchar* next = _source.constScanLine(2 * y + 2);
            const qsizetype bytes = 2 * _source.bytesPerLine();
            for (qsizetype i = 0; i < bytes; i += 128)
                __builtin_prefetch(next + i, 0, 3);
        }
    }
    return reinterpret_cast<const uchar*>(half);
}

int ImageScale::Rows::rowPair(int y, const uchar*& first, const uchar*& second)
{
    const int sh = _sh;
    // Each target row a pair of source rows weighted in 1/256.
    const double sy = (y + 0.5) * _step - 0.5;
    int y0 = int(std::floor(sy));
    int w = int(std::lround((sy - y0) * 256.0));
    if (w >= 256) {
        ++y0;
        w = 0;
    }
    if (y0 < 0) {
        y0 = 0;
        w = 0;
    }
    if (y0 >= sh - 1) {
        y0 = sh - 1;
        w = 0;
    }
    first = across(y0, -1);
    second = w == 0 ? first : across(y0 + 1, y0);
    return w;
}

const uchar* ImageScale::Rows::row(int y, uchar* out)
{
    const uchar* a = nullptr;
    const uchar* b = nullptr;
    const int w = rowPair(y, a, b);
    if (w == 0) {
        if (out == nullptr)
            return a;
        std::memcpy(out, a, size_t(_count) * size_t(_bytes));
        return out;
    }
    if (out == nullptr)
        out = _out.data();
    kernels().mix(a, b, out, _count * _bytes, w);
    return out;
}
