#include "media/ImageWarp.h"

#include "media/CpuSupport.h"
#include "media/ImageMat.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Source coordinates carry 16 fractional bits; the weights use the top 8.
constexpr int kShift = 16;
constexpr double kOne = 65536.0;
// Target pixels are done in tiles so that the source rows a tile reads stay
// in the first-level cache: a turn by about a quarter reads down columns.
constexpr int kTile = 64;
// Whole-pixel turns copy eight target rows at a time (one block's height),
// up to this many columns along: long runs of each target row and of the
// source pixels read, where square tiles made short ones of both.
constexpr int kExactBand = 1024;
// Source columns turned at a time near a quarter turn: a cache line of pixels.
constexpr int kStrip = 16;
// Target columns sampled at a time, all rows down, near no turn, where the
// source rows one target row reads span more than kBandBytes.
constexpr int kBand = 256;
constexpr qint64 kBandBytes = 256 * 1024;

// The four pixels around a point, weighted by its fractions fx, fy (0..255).
// Channels in pairs: bytes 0 and 2, then 1 and 3, each in a 16-bit lane; the
// weights sum to 256, so no lane overflows.
inline quint32 bilinear(quint32 a, quint32 b, quint32 c, quint32 d, quint32 fx, quint32 fy)
{
    const quint32 w11 = (fx * fy + 128) >> 8;
    const quint32 w01 = fx - w11;
    const quint32 w10 = fy - w11;
    const quint32 w00 = 256 - fx - fy + w11;
    constexpr quint32 m = 0x00ff00ffu;
    const quint32 even = ((a & m) * w00 + (b & m) * w01 + (c & m) * w10 + (d & m) * w11 + 0x00800080u) >> 8 & m;
    const quint32 odd =
        (((a >> 8) & m) * w00 + ((b >> 8) & m) * w01 + ((c >> 8) & m) * w10 + ((d >> 8) & m) * w11 + 0x00800080u)
        & ~m;
    return even | odd;
}

// n pixels whose four source pixels all lie inside the source.
void spanScalar(const quint32* src, int stride, quint32* out, int n, int px, int py, int dx, int dy)
{
    for (int i = 0; i < n; ++i, px += dx, py += dy) {
        const int at = (py >> kShift) * stride + (px >> kShift);
        out[i] = bilinear(src[at], src[at + 1], src[at + stride], src[at + stride + 1], quint32(px >> 8) & 0xffu,
                          quint32(py >> 8) & 0xffu);
    }
}

#if defined(__x86_64__)
// Eight pixels from their four neighbours (a b over c d), weighted by the
// fractions of their fixed-point coordinates px, py.
__attribute__((target("avx2"))) inline __m256i bilinear8(__m256i a, __m256i b, __m256i c, __m256i d, __m256i px,
                                                         __m256i py)
{
    const __m256i pairs = _mm256_set1_epi32(0x00ff00ff);
    const __m256i round = _mm256_set1_epi32(0x00800080);
    // The top eight fractional bits into both 16-bit halves of each lane:
    // every weight below is then worked out in both halves at once.
    const __m256i spread = _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1, 1, -1, 1, -1, 5,
                                            -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1);
    const __m256i fx = _mm256_shuffle_epi8(px, spread);
    const __m256i fy = _mm256_shuffle_epi8(py, spread);
    // fx·fy ≤ 65025, + 128 still fits 16 bits.
    const __m256i k11 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(fx, fy), _mm256_set1_epi16(128)), 8);
    const __m256i k01 = _mm256_sub_epi16(fx, k11);
    const __m256i k10 = _mm256_sub_epi16(fy, k11);
    const __m256i k00 = _mm256_add_epi16(_mm256_sub_epi16(_mm256_set1_epi16(256), _mm256_add_epi16(fx, fy)), k11);
    __m256i even = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(a, pairs), k00),
                                                     _mm256_mullo_epi16(_mm256_and_si256(b, pairs), k01)),
                                    _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(c, pairs), k10),
                                                     _mm256_mullo_epi16(_mm256_and_si256(d, pairs), k11)));
    __m256i odd = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(a, 8), k00),
                                                    _mm256_mullo_epi16(_mm256_srli_epi16(b, 8), k01)),
                                   _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(c, 8), k10),
                                                    _mm256_mullo_epi16(_mm256_srli_epi16(d, 8), k11)));
    even = _mm256_srli_epi16(_mm256_add_epi16(even, round), 8);
    odd = _mm256_andnot_si256(pairs, _mm256_add_epi16(odd, round));
    return _mm256_or_si256(even, odd);
}

// The fixed-point coordinates of eight consecutive target pixels.
__attribute__((target("avx2"))) inline __m256i firstEight(int p0, int d)
{
    return _mm256_add_epi32(_mm256_set1_epi32(p0),
                            _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(d)));
}

// Eight pixels at a time, the neighbours gathered: best where a row of the
// target runs down the source's columns (turns near a quarter). Each pixel's
// left and right neighbours come as one 64-bit element: half the elements
// of gathering each neighbour alone.
__attribute__((target("avx2"))) void spanGather(const quint32* src, int stride, quint32* out, int n, int px0, int py0,
                                                int dx, int dy)
{
    __m256i px = firstEight(px0, dx);
    __m256i py = firstEight(py0, dy);
    const __m256i stepX = _mm256_set1_epi32(dx * 8);
    const __m256i stepY = _mm256_set1_epi32(dy * 8);
    const __m256i vstride = _mm256_set1_epi32(stride);
    // a0 b0 a1 b1 | a2 b2 a3 b3 sorted into a0 a1 a2 a3 | b0 b1 b2 b3.
    const __m256i sort = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const auto* base = reinterpret_cast<const long long*>(src);
    const auto* below = reinterpret_cast<const long long*>(src + stride);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(py, kShift), vstride),
                                            _mm256_srai_epi32(px, kShift));
        const __m128i at0 = _mm256_castsi256_si128(at);
        const __m128i at1 = _mm256_extracti128_si256(at, 1);
        const __m256i t0 = _mm256_permutevar8x32_epi32(_mm256_i32gather_epi64(base, at0, 4), sort);
        const __m256i t1 = _mm256_permutevar8x32_epi32(_mm256_i32gather_epi64(base, at1, 4), sort);
        const __m256i b0 = _mm256_permutevar8x32_epi32(_mm256_i32gather_epi64(below, at0, 4), sort);
        const __m256i b1 = _mm256_permutevar8x32_epi32(_mm256_i32gather_epi64(below, at1, 4), sort);
        const __m256i pixels = bilinear8(
            _mm256_permute2x128_si256(t0, t1, 0x20), _mm256_permute2x128_si256(t0, t1, 0x31),
            _mm256_permute2x128_si256(b0, b1, 0x20), _mm256_permute2x128_si256(b0, b1, 0x31), px, py);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixels);
        px = _mm256_add_epi32(px, stepX);
        py = _mm256_add_epi32(py, stepY);
    }
    if (i < n)
        spanScalar(src, stride, out + i, n - i, px0 + i * dx, py0 + i * dy, dx, dy);
}

// The same with each pixel's two pairs of neighbours loaded as 64-bit
// words: best where a row of the target runs along the source's rows (small
// turns), where gathers cost more than plain loads.
__attribute__((target("avx2"))) void spanPairs(const quint32* src, int stride, quint32* out, int n, int px0, int py0,
                                               int dx, int dy)
{
    const __m256i odd = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    int px = px0;
    int py = py0;
    int i = 0;
    for (; i + 8 <= n; i += 8, px += 8 * dx, py += 8 * dy) {
        __m128i top[8];
        __m128i bottom[8];
        for (int k = 0; k < 8; ++k) {
            const quint32* p = src + ((py + k * dy) >> kShift) * stride + ((px + k * dx) >> kShift);
            top[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            bottom[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride));
        }
        // a0 b0 a1 b1 | a2 b2 a3 b3, then sorted into a0 a1 a2 a3 | b0 b1 b2 b3.
        const __m256i t0 = _mm256_permutevar8x32_epi32(
            _mm256_set_m128i(_mm_unpacklo_epi64(top[2], top[3]), _mm_unpacklo_epi64(top[0], top[1])), odd);
        const __m256i t1 = _mm256_permutevar8x32_epi32(
            _mm256_set_m128i(_mm_unpacklo_epi64(top[6], top[7]), _mm_unpacklo_epi64(top[4], top[5])), odd);
        const __m256i b0 = _mm256_permutevar8x32_epi32(
            _mm256_set_m128i(_mm_unpacklo_epi64(bottom[2], bottom[3]), _mm_unpacklo_epi64(bottom[0], bottom[1])), odd);
        const __m256i b1 = _mm256_permutevar8x32_epi32(
            _mm256_set_m128i(_mm_unpacklo_epi64(bottom[6], bottom[7]), _mm_unpacklo_epi64(bottom[4], bottom[5])), odd);
        const __m256i vx = firstEight(px, dx);
        const __m256i vy = firstEight(py, dy);
        const __m256i pixels = bilinear8(
            _mm256_permute2x128_si256(t0, t1, 0x20), _mm256_permute2x128_si256(t0, t1, 0x31),
            _mm256_permute2x128_si256(b0, b1, 0x20), _mm256_permute2x128_si256(b0, b1, 0x31), vx, vy);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixels);
    }
    if (i < n)
        spanScalar(src, stride, out + i, n - i, px, py, dx, dy);
}
#endif

#if defined(__x86_64__)
// Lane k takes p[o_k] from a window of eight pixels at p, or of sixteen when
// `Wide` (lanes with o_k > 7 flagged in `high`): plain loads and a
// permutation, no gather.
template<bool Wide>
__attribute__((target("avx2"))) inline __m256i pick8(const quint32* p, __m256i o, __m256i high)
{
    const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), o);
    if constexpr (!Wide)
        return lo;
    const __m256i hi = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)), o);
    return _mm256_blendv_epi8(lo, hi, high);
}

// Eight pixels whose left neighbours lie at p + o (lane by lane), on the
// row of p or, where `down`, on the next for the lanes of py past y0.
template<bool Wide>
__attribute__((target("avx2"))) inline __m256i windowGroup(const quint32* p, int stride, __m256i o, __m256i px,
                                                           __m256i py, int y0, bool down)
{
    const __m256i high = _mm256_cmpgt_epi32(o, _mm256_set1_epi32(7));
    __m256i a = pick8<Wide>(p, o, high);
    __m256i b = pick8<Wide>(p + 1, o, high);
    __m256i c = pick8<Wide>(p + stride, o, high);
    __m256i d = pick8<Wide>(p + stride + 1, o, high);
    if (down) {
        // Lanes on the lower row take their pairs one row further down.
        const __m256i lower = _mm256_cmpgt_epi32(_mm256_srai_epi32(py, kShift), _mm256_set1_epi32(y0));
        const __m256i e = pick8<Wide>(p + 2 * stride, o, high);
        const __m256i f = pick8<Wide>(p + 2 * stride + 1, o, high);
        a = _mm256_blendv_epi8(a, c, lower);
        b = _mm256_blendv_epi8(b, d, lower);
        c = _mm256_blendv_epi8(c, e, lower);
        d = _mm256_blendv_epi8(d, f, lower);
    }
    return bilinear8(a, b, c, d, px, py);
}

// Eight pixels at a time where a row of the target runs along the source's
// rows: eight target pixels then read at most three source rows
// (7·|dy| ≤ one pixel) over a window of at most sixteen columns
// (7·|dx| ≤ fifteen pixels; see windowFits), eight where they fit. Each
// neighbour comes from that window by a permutation, the rows chosen per
// lane where they change inside the eight. Eight whose windows would run
// past the buffer's `size` pixels are done one by one.
__attribute__((target("avx2"))) void spanWindow(const quint32* src, int stride, qsizetype size, quint32* out, int n,
                                                int px0, int py0, int dx, int dy)
{
    __m256i px = firstEight(px0, dx);
    __m256i py = firstEight(py0, dy);
    const __m256i stepX = _mm256_set1_epi32(dx * 8);
    const __m256i stepY = _mm256_set1_epi32(dy * 8);
    int i = 0;
    for (; i + 8 <= n; i += 8, px = _mm256_add_epi32(px, stepX), py = _mm256_add_epi32(py, stepY)) {
        const int xa = (px0 + i * dx) >> kShift;
        const int xb = (px0 + (i + 7) * dx) >> kShift;
        const int ya = (py0 + i * dy) >> kShift;
        const int yb = (py0 + (i + 7) * dy) >> kShift;
        const int x0 = std::min(xa, xb);
        const int y0 = std::min(ya, yb);
        const bool down = ya != yb;
        // The last row read, sixteen (or eight) pixels plus one to the right.
        if (qsizetype(y0 + 1 + int(down)) * stride + x0 + 17 > size) {
            spanScalar(src, stride, out + i, 8, px0 + i * dx, py0 + i * dy, dx, dy);
            continue;
        }
        const quint32* p = src + qsizetype(y0) * stride + x0;
        const __m256i o = _mm256_sub_epi32(_mm256_srai_epi32(px, kShift), _mm256_set1_epi32(x0));
        __m256i pixels;
        // Steps of about a pixel mostly fit eight.
        if (std::abs(xb - xa) > 7)
            pixels = windowGroup<true>(p, stride, o, px, py, y0, down);
        else
            pixels = windowGroup<false>(p, stride, o, px, py, y0, down);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixels);
    }
    if (i < n)
        spanScalar(src, stride, out + i, n - i, px0 + i * dx, py0 + i * dy, dx, dy);
}

TESSARY_AVX512_BEGIN
// bilinear8 for sixteen pixels.
__attribute__((target("avx512f,avx512bw"))) inline __m512i bilinear16(__m512i a, __m512i b, __m512i c, __m512i d,
                                                                      __m512i px, __m512i py)
{
    const __m512i pairs = _mm512_set1_epi32(0x00ff00ff);
    const __m512i round = _mm512_set1_epi32(0x00800080);
    const __m512i spread
        = _mm512_broadcast_i32x4(_mm_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1));
    const __m512i fx = _mm512_shuffle_epi8(px, spread);
    const __m512i fy = _mm512_shuffle_epi8(py, spread);
    const __m512i k11 = _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(fx, fy), _mm512_set1_epi16(128)), 8);
    const __m512i k01 = _mm512_sub_epi16(fx, k11);
    const __m512i k10 = _mm512_sub_epi16(fy, k11);
    const __m512i k00 = _mm512_add_epi16(_mm512_sub_epi16(_mm512_set1_epi16(256), _mm512_add_epi16(fx, fy)), k11);
    __m512i even = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(a, pairs), k00),
                                                     _mm512_mullo_epi16(_mm512_and_si512(b, pairs), k01)),
                                    _mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(c, pairs), k10),
                                                     _mm512_mullo_epi16(_mm512_and_si512(d, pairs), k11)));
    __m512i odd = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_srli_epi16(a, 8), k00),
                                                    _mm512_mullo_epi16(_mm512_srli_epi16(b, 8), k01)),
                                   _mm512_add_epi16(_mm512_mullo_epi16(_mm512_srli_epi16(c, 8), k10),
                                                    _mm512_mullo_epi16(_mm512_srli_epi16(d, 8), k11)));
    even = _mm512_srli_epi16(_mm512_add_epi16(even, round), 8);
    odd = _mm512_andnot_si512(pairs, _mm512_add_epi16(odd, round));
    return _mm512_or_si512(even, odd);
}

// Row r of a window two registers wide: each lane's pixel at o (left) or o + 1 (right).
struct WindowRow16 {
    __m512i left;
    __m512i right;
};

__attribute__((target("avx512f,avx512bw"))) inline WindowRow16 windowRow16(const quint32* p, __m512i o, __m512i o1)
{
    const __m512i lo = _mm512_loadu_si512(p);
    const __m512i hi = _mm512_loadu_si512(p + 16);
    return {_mm512_permutex2var_epi32(lo, o, hi), _mm512_permutex2var_epi32(lo, o1, hi)};
}

// Sixteen pixels reading rows y0 … y0 + Down + 1 of the window at p.
template <int Down>
__attribute__((target("avx512f,avx512bw"))) inline __m512i windowGroup16(const quint32* p, int stride, __m512i o,
                                                                         __m512i px, __m512i py, int y0)
{
    const __m512i o1 = _mm512_add_epi32(o, _mm512_set1_epi32(1));
    const WindowRow16 r0 = windowRow16(p, o, o1);
    const WindowRow16 r1 = windowRow16(p + stride, o, o1);
    __m512i a = r0.left, b = r0.right, c = r1.left, d = r1.right;
    if constexpr (Down >= 1) {
        // Lanes a row further down take their pairs from there.
        const __m512i row = _mm512_srai_epi32(py, kShift);
        const WindowRow16 r2 = windowRow16(p + 2 * stride, o, o1);
        const __mmask16 one = _mm512_cmpgt_epi32_mask(row, _mm512_set1_epi32(y0));
        a = _mm512_mask_mov_epi32(a, one, r1.left);
        b = _mm512_mask_mov_epi32(b, one, r1.right);
        c = _mm512_mask_mov_epi32(c, one, r2.left);
        d = _mm512_mask_mov_epi32(d, one, r2.right);
        if constexpr (Down >= 2) {
            const WindowRow16 r3 = windowRow16(p + 3 * stride, o, o1);
            const __mmask16 two = _mm512_cmpgt_epi32_mask(row, _mm512_set1_epi32(y0 + 1));
            a = _mm512_mask_mov_epi32(a, two, r2.left);
            b = _mm512_mask_mov_epi32(b, two, r2.right);
            c = _mm512_mask_mov_epi32(c, two, r3.left);
            d = _mm512_mask_mov_epi32(d, two, r3.right);
        }
    }
    return bilinear16(a, b, c, d, px, py);
}

// spanWindow sixteen pixels at a time: their window is two registers of
// sixteen source pixels on each of up to four rows, each neighbour picked
// from a row's pair by one permutation. Sixteen that read further across
// or down are left to the eight-pixel loop.
__attribute__((target("avx512f,avx512bw"))) void spanWindowAvx512(const quint32* src, int stride, qsizetype size,
                                                                  quint32* out, int n, int px0, int py0, int dx, int dy)
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i px = _mm512_add_epi32(_mm512_set1_epi32(px0), _mm512_mullo_epi32(lanes, _mm512_set1_epi32(dx)));
    __m512i py = _mm512_add_epi32(_mm512_set1_epi32(py0), _mm512_mullo_epi32(lanes, _mm512_set1_epi32(dy)));
    const __m512i stepX = _mm512_set1_epi32(dx * 16);
    const __m512i stepY = _mm512_set1_epi32(dy * 16);
    int i = 0;
    for (; i + 16 <= n; i += 16, px = _mm512_add_epi32(px, stepX), py = _mm512_add_epi32(py, stepY)) {
        const int pxi = px0 + i * dx;
        const int pyi = py0 + i * dy;
        const int xa = pxi >> kShift;
        const int xb = (pxi + 15 * dx) >> kShift;
        const int ya = pyi >> kShift;
        const int yb = (pyi + 15 * dy) >> kShift;
        const int x0 = std::min(xa, xb);
        const int y0 = std::min(ya, yb);
        const int down = std::abs(yb - ya);
        // The right neighbours of the last column read come from the same
        // thirty-two pixels; the last row read is y0 + down + 1.
        if (std::abs(xb - xa) > 30 || down > 2 || qsizetype(y0 + down + 1) * stride + x0 + 32 > size) {
            spanWindow(src, stride, size, out + i, 16, pxi, pyi, dx, dy);
            continue;
        }
        const quint32* p = src + qsizetype(y0) * stride + x0;
        const __m512i o = _mm512_sub_epi32(_mm512_srai_epi32(px, kShift), _mm512_set1_epi32(x0));
        __m512i pixels;
        if (down == 0)
            pixels = windowGroup16<0>(p, stride, o, px, py, y0);
        else if (down == 1)
            pixels = windowGroup16<1>(p, stride, o, px, py, y0);
        else
            pixels = windowGroup16<2>(p, stride, o, px, py, y0);
        _mm512_storeu_si512(out + i, pixels);
    }
    if (i < n)
        spanWindow(src, stride, size, out + i, n - i, px0 + i * dx, py0 + i * dy, dx, dy);
}
TESSARY_AVX512_END

// Whether eight target pixels, steps dx, dy apart, stay within the three
// rows and sixteen columns spanWindow loads.
bool windowFits(qint64 dx, qint64 dy)
{
    // floor(p + 7·d) − floor(p) ≤ ceil(7·d), d in 1/65536 of a pixel.
    constexpr qint64 one = qint64(1) << kShift;
    return 7 * std::abs(dy) <= one && 7 * std::abs(dx) <= 15 * one;
}
#endif

#if defined(__x86_64__)
// Eight vectors of eight pixels turned into eight: out[j] lane k = in[k] lane j.
__attribute__((target("avx2"))) inline void transpose8(const __m256i* r, __m256i* out)
{
    __m256i t[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
    }
    __m256i u[8];
    for (int k = 0; k < 8; k += 4) {
        u[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
        u[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
        u[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
        u[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
    }
    // Constant selectors, even where nothing unrolls the loops.
    for (int c = 0; c < 4; ++c) {
        out[c] = _mm256_permute2x128_si256(u[c], u[4 + c], 0x20);
        out[c + 4] = _mm256_permute2x128_si256(u[c], u[4 + c], 0x31);
    }
}

// Eight target rows by eight columns of a quarter turn: source rows
// sy, sy + ay, … (one per target column) and source columns sx, sx + bx, …
// (one per target row), moved by an 8×8 transposition in registers.
__attribute__((target("avx2"))) void turnBlock(const quint32* src, qsizetype stride, uchar* target, qsizetype targetStride,
                                               qsizetype sx, qsizetype sy, int ay, int bx)
{
    const quint32* first = src + (bx > 0 ? sx : sx - 7);
    __m256i r[8];
    for (int k = 0; k < 8; ++k)
        r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + (sy + qsizetype(ay) * k) * stride));
    __m256i columns[8];
    transpose8(r, columns);
    for (int c = 0; c < 8; ++c) {
        // Column c of the loaded block: source column first + c.
        const int row = bx > 0 ? c : 7 - c;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + row * targetStride), columns[c]);
    }
}
#endif

#if defined(__x86_64__)
// Source columns [x0, x1) of rows [y0, y1) as rows of `out`:
// out[(x − x0)·outStride + (y − y0)] = src[y·stride + x]. In blocks of eight
// by eight turned in registers; the last block of a row or column overlaps
// the one before rather than running past the region.
__attribute__((target("avx2"))) void transposeRegion(const quint32* src, qsizetype stride, int x0, int x1, int y0,
                                                     int y1, quint32* out, qsizetype outStride)
{
    if (x1 - x0 < 8 || y1 - y0 < 8) {
        for (int x = x0; x < x1; ++x)
            for (int y = y0; y < y1; ++y)
                out[(x - x0) * outStride + (y - y0)] = src[y * stride + x];
        return;
    }
    for (int yb = y0; yb < y1; yb += 8) {
        const int y = std::min(yb, y1 - 8);
        for (int xb = x0; xb < x1; xb += 8) {
            const int x = std::min(xb, x1 - 8);
            __m256i r[8];
            for (int k = 0; k < 8; ++k)
                r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + (y + k) * stride + x));
            __m256i columns[8];
            transpose8(r, columns);
            quint32* to = out + (x - x0) * outStride + (y - y0);
            for (int c = 0; c < 8; ++c)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + c * outStride), columns[c]);
        }
    }
}
#endif

#if defined(__x86_64__)
// Eight two-tap mixes, (a·(256 − f) + b·f + 128) >> 8 per channel, worked
// out as a + ((b − a)·f + 128) >> 8 (a·256 drops out of the rounding), which
// is what mulhrs gives for f·128: one multiply per channel pair, not two.
// g holds f·128 in both 16-bit halves of each lane.
__attribute__((target("avx2"))) inline __m256i mix8(__m256i a, __m256i b, __m256i g)
{
    const __m256i pairs = _mm256_set1_epi32(0x00ff00ff);
    const __m256i ea = _mm256_and_si256(a, pairs);
    const __m256i even = _mm256_add_epi16(ea, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_and_si256(b, pairs), ea), g));
    const __m256i oa = _mm256_srli_epi16(a, 8);
    const __m256i odd = _mm256_add_epi16(oa, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_srli_epi16(b, 8), oa), g));
    return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}


// A quarter turn with any scale is separable: target row y reads the source
// columns cx, cx + 1 (one pair, one weight for the whole row) and target
// column i the source rows ry[i], ry[i] + 1. So eight target rows at a time:
// each source row they touch is mixed across once into one pixel per target
// row (a vector over the eight rows, kept in `across`, which stays in the
// first-level cache), then each target column mixes two of those vectors down
// and eight columns are transposed into the eight rows. Twice rounded, so a
// sample may differ from the one-step mix by one.
// Eight pixels, one per target row of a band.
struct alignas(32) Lanes {
    quint32 v[8];
};

struct QuarterBand {
    const quint32* src;
    qsizetype stride;
    int sw;
    const int* cx;      // per target row of the band: source column
    const quint32* gx;  // per target row: its weight of the column after (for mix8)
    int rowsInBand;     // 1..8 rows written
    const int* ry;      // per target column: source row
    const quint32* gy;  // per target column: its weight of the row below (for mix8)
};

// Eight target columns of a band from the rows mixed across (`h`, indexed by
// source row): mixed down, then transposed into the band's rows. `last`
// repeats the final column where fewer than eight are left.
__attribute__((target("avx2"))) inline void quarterColumns(const QuarterBand& b, const Lanes* h, int i, int last,
                                                           __m256i* rows)
{
    __m256i column[8];
    for (int k = 0; k < 8; ++k) {
        const int at = std::min(i + k, last);
        const int r = b.ry[at];
        column[k] = mix8(_mm256_load_si256(reinterpret_cast<const __m256i*>(h[r].v)),
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(h[r + 1].v)),
                         _mm256_set1_epi32(int(b.gy[at])));
    }
    transpose8(column, rows);
}

// False (nothing written) when the band's rows read columns too far apart
// for two loads of eight pixels.
__attribute__((target("avx2"))) bool quarterBand(const QuarterBand& b, uchar* target, qsizetype targetStride,
                                                 int from, int to, std::vector<Lanes>& across)
{
    int first = b.cx[0];
    int last = b.cx[0];
    for (int j = 1; j < b.rowsInBand; ++j) {
        first = std::min(first, b.cx[j]);
        last = std::max(last, b.cx[j]);
    }
    // Sixteen pixels from `base` are read: keep them inside the row.
    const int base = std::min(first, b.sw - 16);
    if (base < 0 || last + 1 - base > 15)
        return false;
    alignas(32) int offset[8];
    alignas(32) quint32 weight[8];
    for (int j = 0; j < 8; ++j) {
        const int k = std::min(j, b.rowsInBand - 1);
        offset[j] = b.cx[k] - base;
        weight[j] = b.gx[k];
    }
    const __m256i left = _mm256_load_si256(reinterpret_cast<const __m256i*>(offset));
    const __m256i right = _mm256_add_epi32(left, _mm256_set1_epi32(1));
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i leftHigh = _mm256_cmpgt_epi32(left, seven);
    const __m256i rightHigh = _mm256_cmpgt_epi32(right, seven);
    const __m256i gx = _mm256_load_si256(reinterpret_cast<const __m256i*>(weight));
    // Chunks of target columns keep `across` small.
    constexpr int kChunk = 256;
    for (int c0 = from; c0 < to; c0 += kChunk) {
        const int c1 = std::min(to, c0 + kChunk);
        int r0 = b.ry[c0];
        int r1 = b.ry[c0];
        for (int i = c0 + 1; i < c1; ++i) {
            r0 = std::min(r0, b.ry[i]);
            r1 = std::max(r1, b.ry[i]);
        }
        across.resize(size_t(r1 - r0 + 2));
        for (int r = r0; r <= r1 + 1; ++r) {
            const quint32* p = b.src + r * b.stride + base;
            const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
            const __m256i a = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, left),
                                                 _mm256_permutevar8x32_epi32(hi, left), leftHigh);
            const __m256i c = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, right),
                                                 _mm256_permutevar8x32_epi32(hi, right), rightHigh);
            _mm256_store_si256(reinterpret_cast<__m256i*>(across[size_t(r - r0)].v), mix8(a, c, gx));
        }
        const Lanes* h = across.data() - r0;
        int i = c0;
        for (; i + 8 <= c1; i += 8) {
            __m256i rows[8];
            quarterColumns(b, h, i, i + 7, rows);
            uchar* out = target + qsizetype(i) * 4;
            for (int j = 0; j < b.rowsInBand; ++j)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * targetStride), rows[j]);
        }
        if (i < c1) {
            __m256i rows[8];
            quarterColumns(b, h, i, c1 - 1, rows);
            uchar* out = target + qsizetype(i) * 4;
            for (int j = 0; j < b.rowsInBand; ++j) {
                alignas(32) quint32 part[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(part), rows[j]);
                std::memcpy(out + j * targetStride, part, size_t(c1 - i) * 4);
            }
        }
    }
    return true;
}
#endif

using Span = void (*)(const quint32*, int, quint32*, int, int, int, int, int);
using Window = void (*)(const quint32*, int, qsizetype, quint32*, int, int, int, int, int);
using TurnBlock = void (*)(const quint32*, qsizetype, uchar*, qsizetype, qint64, qint64, int, int);

// The loops this processor takes, picked once. The spans do any steps,
// along the rows or across them; the rest are null where the spans do
// their work instead: `window` steps that stay within a few rows (and,
// with the turned columns, near a quarter turn), `quarter` a quarter turn
// at any scale, `turnBlock` whole-pixel turns eight by eight.
struct Kernels {
    Span alongRows = spanScalar;
    Span acrossRows = spanScalar;
#if defined(__x86_64__)
    Window window = nullptr;
    decltype(&quarterBand) quarter = nullptr;
    TurnBlock turnBlock = nullptr;
#endif
};

const Kernels& kernels()
{
    static const Kernels chosen = [] {
        Kernels k;
#if defined(__x86_64__)
        const CpuSupport::Path path = CpuSupport::widest();
        if (path >= CpuSupport::Path::Avx2) {
            k.alongRows = spanPairs;
            k.acrossRows = spanGather;
            k.window = spanWindow;
            k.quarter = quarterBand;
            k.turnBlock = turnBlock;
        }
        if (path >= CpuSupport::Path::Avx512)
            k.window = spanWindowAvx512;
#endif
        return k;
    }();
    return chosen;
}

// A source pixel, or the border's value outside.
inline quint32 tap(const quint32* src, int stride, int w, int h, qint64 x, qint64 y, bool replicate)
{
    if (replicate) {
        x = std::clamp<qint64>(x, 0, w - 1);
        y = std::clamp<qint64>(y, 0, h - 1);
    } else if (x < 0 || y < 0 || x >= w || y >= h) {
        return 0;
    }
    return src[y * stride + x];
}

// One pixel near or beyond the source's edge.
inline quint32 edgePixel(const quint32* src, int stride, int w, int h, qint64 px, qint64 py, bool replicate)
{
    const qint64 x = px >> kShift;
    const qint64 y = py >> kShift;
    return bilinear(tap(src, stride, w, h, x, y, replicate), tap(src, stride, w, h, x + 1, y, replicate),
                    tap(src, stride, w, h, x, y + 1, replicate), tap(src, stride, w, h, x + 1, y + 1, replicate),
                    quint32(px >> 8) & 0xffu, quint32(py >> 8) & 0xffu);
}

// The steps i in [lo, hi) with 0 <= c + i·d < limit, narrowed from [lo, hi):
// estimated in floating point, then moved until both ends check exactly
// (the set is an interval, so the ends are enough).
void narrow(qint64 c, qint64 d, qint64 limit, int& lo, int& hi)
{
    if (lo >= hi)
        return;
    if (d == 0) {
        if (c < 0 || c >= limit)
            hi = lo;
        return;
    }
    // Stepping up: from −c/d up to before (limit − c)/d. Stepping down: from
    // after (limit − c)/d up to and with −c/d, so an end that falls on a whole
    // step is in.
    const double from = d > 0 ? std::ceil(-double(c) / double(d)) : std::floor(double(limit - c) / double(d)) + 1;
    const double to = d > 0 ? std::ceil(double(limit - c) / double(d)) : std::floor(-double(c) / double(d)) + 1;
    const int first = lo;
    const int end = hi;
    lo = int(std::clamp(from, double(first), double(end)));
    hi = std::max(lo, int(std::clamp(to, double(first), double(end))));
    auto inside = [&](int i) {
        const qint64 v = c + qint64(i) * d;
        return v >= 0 && v < limit;
    };
    while (lo < hi && !inside(lo))
        ++lo;
    while (hi > lo && !inside(hi - 1))
        --hi;
    // The estimate may also fall one short where the quotient is rounded.
    if (lo < hi) {
        while (lo > first && inside(lo - 1))
            --lo;
        while (hi < end && inside(hi))
            ++hi;
    }
}

bool nearInteger(double v, double& whole)
{
    whole = std::round(v);
    return std::fabs(v - whole) < 1e-6;
}

struct Row {
    qint64 px; // fixed-point source point of the row's first target pixel
    qint64 py;
    int lo; // target pixels [lo, hi) read only inside the source
    int hi;
};

// What a fixed-point map was made for.
struct MapKey {
    double xx, xy, x0, yx, yy, y0;
    int left, right, rows, sw, sh, stride;
    bool operator==(const MapKey&) const = default;
};

struct Map {
    MapKey key{std::nan(""), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<Row> rows;
    // A quarter turn: per target row its source column and that column's
    // weight; per target column its source row and the row weights.
    bool quarter = false;
    std::vector<int> cx;
    std::vector<quint32> gx;
    std::vector<int> ry;
    std::vector<quint32> gy;
    // The source pixels the inside parts read, neighbours included: columns
    // [x0, x1) of rows [y0, y1).
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    // Near a quarter turn: the most turned rows one target row reads, -1 until known.
    int span = -1;
};

// One warp's source and the target columns [left, left + n) of its rows.
struct Pass {
    const quint32* src;
    int stride; // source row, in pixels
    int sw;
    int sh;
    qsizetype size; // source buffer, in pixels
    uchar* bits;
    qsizetype targetStride;
    int left;
    int n;
    int rows;

    quint32* out(int y, int i) const { return reinterpret_cast<quint32*>(bits + y * targetStride) + left + i; }
};

// Per target row of a whole-pixel warp, its start and inside part. They
// depend only on the transform and the sizes: kept while they stay, as they
// do from frame to frame.
const std::vector<Row>& exactPlan(const Pass& p, const ImageWarp::Inverse& m)
{
    thread_local std::vector<Row> plan;
    thread_local MapKey planKey{std::nan(""), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const MapKey key{m.xx, m.xy, m.x0, m.yx, m.yy, m.y0, p.left, p.left + p.n, p.rows, p.sw, p.sh, p.stride};
    if (planKey == key)
        return plan;
    const qint64 ax = std::llround(m.xx), bx = std::llround(m.xy), cx = std::llround(m.x0);
    const qint64 ay = std::llround(m.yx), by = std::llround(m.yy), cy = std::llround(m.y0);
    plan.resize(size_t(p.rows));
    for (int y = 0; y < p.rows; ++y) {
        Row& r = plan[size_t(y)];
        r.px = ax * p.left + bx * y + cx;
        r.py = ay * p.left + by * y + cy;
        r.lo = 0;
        r.hi = p.n;
        narrow(r.px, ax, p.sw, r.lo, r.hi);
        narrow(r.py, ay, p.sh, r.lo, r.hi);
    }
    planKey = key;
    return plan;
}

// Whole pixels: plain copies, in bands of eight target rows.
void warpExact(const Pass& p, const ImageWarp::Inverse& m, bool replicate)
{
    const std::vector<Row>& plan = exactPlan(p, m);
    const qint64 ax = std::llround(m.xx), bx = std::llround(m.xy);
    const qint64 ay = std::llround(m.yx), by = std::llround(m.yy);
    const int n = p.n;
    for (int y = 0; y < p.rows; ++y) {
        const Row& r = plan[size_t(y)];
        if (r.lo == 0 && r.hi >= n)
            continue;
        quint32* out = p.out(y, 0);
        for (int i = 0; i < r.lo; ++i)
            out[i] = tap(p.src, p.stride, p.sw, p.sh, r.px + i * ax, r.py + i * ay, replicate);
        for (int i = std::max(r.hi, r.lo); i < n; ++i)
            out[i] = tap(p.src, p.stride, p.sw, p.sh, r.px + i * ax, r.py + i * ay, replicate);
    }
    const qsizetype step = qsizetype(ay) * p.stride + ax;
#if defined(__x86_64__)
    const TurnBlock block = kernels().turnBlock;
#else
    constexpr bool block = false;
#endif
    const bool turned = ax == 0 && by == 0;
    auto copy = [&](int y, int a, int b) {
        const Row& r = plan[size_t(y)];
        quint32* out = p.out(y, 0);
        const quint32* in = p.src + (r.py + a * ay) * p.stride + (r.px + a * ax);
        for (int i = a; i < b; ++i, in += step)
            out[i] = *in;
    };
    for (int ty = 0; ty < p.rows; ty += 8) {
        const int yEnd = std::min(p.rows, ty + 8);
        for (int tx = 0; tx < n; tx += kExactBand) {
            const int xEnd = std::min(n, tx + kExactBand);
            for (int y = ty; y < yEnd;) {
                const Row& r = plan[size_t(y)];
                const int a = std::max(r.lo, tx);
                const int b = std::min(r.hi, xEnd);
                // Eight rows with the same inside part go through in blocks.
                bool alike = turned && block && y + 8 <= yEnd && b - a >= 8;
                for (int j = 1; alike && j < 8; ++j)
                    alike = plan[size_t(y + j)].lo == r.lo && plan[size_t(y + j)].hi == r.hi;
                if (!alike) {
                    if (a < b)
                        copy(y, a, b);
                    ++y;
                    continue;
                }
                int i = a;
#if defined(__x86_64__)
                for (; i + 8 <= b; i += 8)
                    block(p.src, p.stride, reinterpret_cast<uchar*>(p.out(y, i)), p.targetStride, r.px,
                          r.py + i * ay, int(ay), int(bx));
#endif
                for (int j = 0; j < 8; ++j)
                    copy(y + j, i, b);
                y += 8;
            }
        }
    }
}

// The fixed-point map of a warp by steps dx, dy along the target rows; with
// `fits`, the parts of the rows that read only inside the source. It depends
// only on the transform and the sizes: kept while they stay, as they do from
// frame to frame.
Map& fixedPointMap(const Pass& p, const ImageWarp::Inverse& m, qint64 dx, qint64 dy, bool fits)
{
    thread_local Map map;
    const MapKey key{m.xx, m.xy, m.x0, m.yx, m.yy, m.y0, p.left, p.left + p.n, p.rows, p.sw, p.sh, p.stride};
    if (map.key == key)
        return map;
    // The fast path keeps both neighbours inside: x < w - 1, y < h - 1.
    const qint64 limitX = qint64(p.sw - 1) << kShift;
    const qint64 limitY = qint64(p.sh - 1) << kShift;
    map.key = key;
    map.span = -1;
    map.rows.resize(size_t(p.rows));
    bool sameColumns = dx == 0;
    map.x0 = p.sw;
    map.x1 = 0;
    map.y0 = p.sh;
    map.y1 = 0;
    for (int y = 0; y < p.rows; ++y) {
        Row& r = map.rows[size_t(y)];
        r.px = std::llround((m.xx * p.left + m.xy * y + m.x0) * kOne);
        r.py = std::llround((m.yx * p.left + m.yy * y + m.y0) * kOne);
        r.lo = 0;
        r.hi = fits ? p.n : 0;
        narrow(r.px, dx, limitX, r.lo, r.hi);
        narrow(r.py, dy, limitY, r.lo, r.hi);
        sameColumns = sameColumns && r.py == map.rows[0].py;
        if (r.lo < r.hi) {
            // Straight lines: the ends hold the extremes.
            for (const int i : {r.lo, r.hi - 1}) {
                const int x = int((r.px + i * dx) >> kShift);
                const int yy = int((r.py + i * dy) >> kShift);
                map.x0 = std::min(map.x0, x);
                map.x1 = std::max(map.x1, x + 2);
                map.y0 = std::min(map.y0, yy);
                map.y1 = std::max(map.y1, yy + 2);
            }
        }
    }
    // A quarter turn (with any scale): each target row keeps one source
    // column pair, each target column one source row pair.
    map.quarter = sameColumns && fits;
    if (map.quarter) {
        map.cx.resize(size_t(p.rows));
        map.gx.resize(size_t(p.rows));
        // The top eight fractional bits, as mix8 takes them.
        auto weight = [](qint64 v) { return (quint32(v >> 8) & 0xffu) * 128u * 0x10001u; };
        for (int y = 0; y < p.rows; ++y) {
            const qint64 px = map.rows[size_t(y)].px;
            map.cx[size_t(y)] = int(px >> kShift);
            map.gx[size_t(y)] = weight(px);
        }
        map.ry.resize(size_t(p.n));
        map.gy.resize(size_t(p.n));
        for (int i = 0; i < p.n; ++i) {
            const qint64 py = map.rows[0].py + i * dy;
            map.ry[size_t(i)] = int(std::clamp<qint64>(py >> kShift, -1, p.sh));
            map.gy[size_t(i)] = weight(py);
        }
    }
    return map;
}

// The target pixels outside the rows' inside parts, near or beyond the
// source's edge.
void fillEdges(const Pass& p, const std::vector<Row>& plan, qint64 dx, qint64 dy, bool replicate)
{
    for (int y = 0; y < p.rows; ++y) {
        const Row& r = plan[size_t(y)];
        quint32* out = p.out(y, 0);
        for (int i = 0; i < r.lo; ++i)
            out[i] = edgePixel(p.src, p.stride, p.sw, p.sh, r.px + i * dx, r.py + i * dy, replicate);
        for (int i = std::max(r.hi, r.lo); i < p.n; ++i)
            out[i] = edgePixel(p.src, p.stride, p.sw, p.sh, r.px + i * dx, r.py + i * dy, replicate);
    }
}

// Target pixels [a, b) of row y, inside the source.
void spanRow(const Pass& p, Span span, const Row& r, int y, int a, int b, qint64 dx, qint64 dy)
{
    // Inside the source the fixed-point values fit in 32 bits.
    span(p.src, p.stride, p.out(y, a), b - a, int(r.px + a * dx), int(r.py + a * dy), int(dx), int(dy));
}

// The inside parts in tiles, span by span.
void warpTiles(const Pass& p, const std::vector<Row>& plan, Span span, qint64 dx, qint64 dy)
{
    for (int ty = 0; ty < p.rows; ty += kTile) {
        const int yEnd = std::min(p.rows, ty + kTile);
        for (int tx = 0; tx < p.n; tx += kTile) {
            const int xEnd = std::min(p.n, tx + kTile);
            for (int y = ty; y < yEnd; ++y) {
                const Row& r = plan[size_t(y)];
                const int a = std::max(r.lo, tx);
                const int b = std::min(r.hi, xEnd);
                if (a < b)
                    spanRow(p, span, r, y, a, b, dx, dy);
            }
        }
    }
}

#if defined(__x86_64__)
// A quarter turn with any scale: bands of up to eight target rows that read
// the same columns, resampled across, then down.
void warpQuarter(const Pass& p, const Map& map, decltype(&quarterBand) quarter, Span span, qint64 dx, qint64 dy)
{
    const std::vector<Row>& plan = map.rows;
    thread_local std::vector<Lanes> across;
    for (int y = 0; y < p.rows;) {
        const Row& r = plan[size_t(y)];
        if (r.lo >= r.hi) {
            ++y;
            continue;
        }
        // Up to eight rows that read inside the source over the same columns.
        int count = 1;
        while (count < 8 && y + count < p.rows && plan[size_t(y + count)].lo == r.lo
               && plan[size_t(y + count)].hi == r.hi)
            ++count;
        const QuarterBand band{p.src, p.stride, p.sw, map.cx.data() + y, map.gx.data() + y, count, map.ry.data(),
                               map.gy.data()};
        if (!quarter(band, reinterpret_cast<uchar*>(p.out(y, 0)), p.targetStride, r.lo, r.hi, across)) {
            for (int j = 0; j < count; ++j)
                spanRow(p, span, plan[size_t(y + j)], y + j, r.lo, r.hi, dx, dy);
        }
        y += count;
    }
}

// Target rows that run along the source's rows: window by window. The
// source rows one target row reads are read again by the next few. Where
// over a whole row they would not stay in cache, the rows are done in bands
// of columns, each starting at its row's first inside point so that it
// holds whole groups of eight up to the row's end.
void warpAlongRows(const Pass& p, const std::vector<Row>& plan, Window window, qint64 dx, qint64 dy)
{
    const qint64 reach = ((std::abs(dy) * p.n) >> kShift) + 3;
    const int width = reach * p.stride * 4 > kBandBytes ? kBand : p.n;
    for (int band = 0; band < p.n; band += width) {
        for (int y = 0; y < p.rows; ++y) {
            const Row& r = plan[size_t(y)];
            const int a = r.lo + band;
            const int b = std::min(r.hi, a + width);
            if (a < b)
                window(p.src, p.stride, p.size, p.out(y, a), b - a, int(r.px + a * dx), int(r.py + a * dy), int(dx),
                       int(dy));
        }
    }
}

// The turned rows (source column map.x0 + t as row t) that row `r` reads
// lie along it: [from, to).
void turnedRowsRead(const Map& map, const Row& r, qint64 dx, int& from, int& to)
{
    // The ends hold the extremes; each point reads the row after its own.
    const int turnedRows = map.x1 - map.x0;
    const int a = int((r.px + r.lo * dx) >> kShift) - map.x0;
    const int b = int((r.px + (r.hi - 1) * dx) >> kShift) - map.x0;
    from = std::max(std::min(a, b), 0);
    to = std::min(std::max(a, b) + 2, turnedRows);
}

// Target rows that run down the source's columns, near a quarter turn:
// the columns are turned into rows first (source (x, y) at (y, x)), then
// read window by window with the coordinates swapped. The bilinear weights
// are symmetric in x and y, so the pixels come out as the direct reading
// gives them.
void warpDownColumns(const Pass& p, Map& map, Window window, qint64 dx, qint64 dy)
{
    const std::vector<Row>& plan = map.rows;
    const int rows = p.rows;
    const int turnedRows = map.x1 - map.x0;
    const int shiftX = map.y0 << kShift;
    const int shiftY = map.x0 << kShift;
    // The widest span of turned rows over the target rows sets how many must
    // be at hand at once.
    if (map.span < 0) {
        map.span = 0;
        for (int y = 0; y < rows; ++y) {
            const Row& r = plan[size_t(y)];
            int from = 0, to = 0;
            if (r.lo < r.hi)
                turnedRowsRead(map, r, dx, from, to);
            map.span = std::max(map.span, to - from);
        }
    }
    // Row t lives in slot t % ring, turned a strip at a time just
    // before the target rows reach it, so it is read back from cache
    // and the buffer stays small whatever the picture's size. Slots 0
    // and 1 are repeated after the last: a window reading a row and
    // the two below never wraps. Rows padded to whole blocks of
    // eight; windows read up to seventeen pixels past a point,
    // checked against the size.
    int ringShift = 4;
    while ((1 << ringShift) < map.span + 2 * kStrip)
        ++ringShift;
    const int ring = 1 << ringShift;
    const int turnedStride = (map.y1 - map.y0 + 7) & ~7;
    const qsizetype size = qsizetype(ring + 3) * turnedStride;
    thread_local std::vector<quint32> turned;
    if (turned.size() < size_t(size))
        turned.resize(size_t(size));
    quint32* const buffer = turned.data();
    const int capacity = ring / kStrip; // strips held at once
    auto turnStrip = [&](int strip) {
        const int from = strip * kStrip;
        const int to = std::min(from + kStrip, turnedRows);
        const int slot = from & (ring - 1);
        transposeRegion(p.src, p.stride, map.x0 + from, map.x0 + to, map.y0, map.y1,
                        buffer + qsizetype(slot) * turnedStride, turnedStride);
        if (slot == 0)
            std::memcpy(buffer + qsizetype(ring) * turnedStride, buffer, size_t(2 * turnedStride) * 4);
    };
    // Strips [held0, held1) are in their slots.
    int held0 = 0;
    int held1 = 0;
    auto hold = [&](int first, int last) {
        if (last <= held0 || first >= held1) {
            held0 = held1 = first;
        }
        for (; held1 < last; ++held1) {
            turnStrip(held1);
            held0 = std::max(held0, held1 + 1 - capacity);
        }
        while (held0 > first) {
            turnStrip(--held0);
            held1 = std::min(held1, held0 + capacity);
        }
    };
    // The columns move one way along the target rows: going the same
    // way, the strips held stay in use or fall behind.
    const bool forward = plan[size_t(rows - 1)].px >= plan[0].px;
    for (int k = 0; k < rows; ++k) {
        const int y = forward ? k : rows - 1 - k;
        const Row& r = plan[size_t(y)];
        if (r.lo >= r.hi)
            continue;
        int from = 0, to = 0;
        turnedRowsRead(map, r, dx, from, to);
        hold(from / kStrip, (to - 1) / kStrip + 1);
        // Cut where the rows read pass from one round of the ring to the next.
        const qint64 start = r.px + r.lo * dx - shiftY;
        auto lap = [&](int i) { return int((start + qint64(i) * dx) >> kShift) >> ringShift; };
        quint32* out = p.out(y, r.lo);
        const int n = r.hi - r.lo;
        for (int i = 0; i < n;) {
            const int round = lap(i);
            const qint64 base = qint64(round) * ring << kShift;
            // The first point past this round: at or beyond its end
            // going up the rows, before its start going down.
            int j = n;
            if (lap(n - 1) != round) {
                const qint64 ahead = dx > 0 ? base + (qint64(ring) << kShift) - start : start - base + 1;
                const qint64 step = std::abs(dx);
                j = int(std::clamp<qint64>((ahead + step - 1) / step, i + 1, n));
            }
            window(buffer, turnedStride, size, out + i, j - i, int(r.py + (r.lo + i) * dy) - shiftX,
                   int(start + qint64(i) * dx - base), int(dy), int(dx));
            i = j;
        }
    }
}
#endif

// Bilinear samples: the edges one by one, the inside parts by the widest
// path the steps allow.
void warpBilinear(const Pass& p, const ImageWarp::Inverse& m, bool replicate)
{
    const qint64 dx = std::llround(m.xx * kOne);
    const qint64 dy = std::llround(m.yx * kOne);
    const Kernels& kernel = kernels();
    const Span span = std::abs(dx) >= std::abs(dy) ? kernel.alongRows : kernel.acrossRows;
    // The fast path works in 32 bits: offsets into the source and its
    // fixed-point coordinates must fit. Larger pictures go the careful way.
    const bool fits = p.sw < 16384 && p.sh < 16384 && qint64(p.stride) * p.sh < (qint64(1) << 30)
                      && std::abs(dx) < (qint64(1) << 28) && std::abs(dy) < (qint64(1) << 28);
    Map& map = fixedPointMap(p, m, dx, dy, fits);
    fillEdges(p, map.rows, dx, dy, replicate);
#if defined(__x86_64__)
    if (map.quarter && kernel.quarter) {
        warpQuarter(p, map, kernel.quarter, span, dx, dy);
        return;
    }
    // Rows of the target that run along the source's rows, steeply enough
    // that eight pixels stay within a window: plain loads, no gathers; near
    // a quarter turn the same down the columns.
    if (kernel.window && map.x0 < map.x1) {
        const bool along = std::abs(dx) >= std::abs(dy);
        if (along ? windowFits(dx, dy) : windowFits(dy, dx)) {
            if (along)
                warpAlongRows(p, map.rows, kernel.window, dx, dy);
            else
                warpDownColumns(p, map, kernel.window, dx, dy);
            return;
        }
    }
#endif
    warpTiles(p, map.rows, span, dx, dy);
}

} // namespace

bool ImageWarp::isExact(const Inverse& m)
{
    double xx, xy, yx, yy, x0, y0;
    if (!nearInteger(m.xx, xx) || !nearInteger(m.xy, xy) || !nearInteger(m.yx, yx) || !nearInteger(m.yy, yy)
        || !nearInteger(m.x0, x0) || !nearInteger(m.y0, y0))
        return false;
    // A quarter turn, a mirror or both: one ±1 in each row and column.
    const bool straight = std::fabs(xx) == 1 && xy == 0 && yx == 0 && std::fabs(yy) == 1;
    const bool turned = xx == 0 && std::fabs(xy) == 1 && std::fabs(yx) == 1 && yy == 0;
    return straight || turned;
}

void ImageWarp::warp(const QImage& picture, QImage& target, int left, int right, const Inverse& m, bool replicate)
{
    left = std::max(left, 0);
    right = std::min(right, target.width());
    if (picture.isNull() || target.isNull() || right <= left)
        return;
    // Rows are walked in whole pixels: a buffer padded by an odd byte count is copied first.
    const QImage source = picture.bytesPerLine() % 4 == 0 ? picture : picture.copy();
    const Pass pass{reinterpret_cast<const quint32*>(source.constBits()),
                    int(source.bytesPerLine() / 4),
                    source.width(),
                    source.height(),
                    source.sizeInBytes() / 4,
                    target.bits(),
                    target.bytesPerLine(),
                    left,
                    right - left,
                    target.height()};
    if (isExact(m))
        warpExact(pass, m, replicate);
    else
        warpBilinear(pass, m, replicate);
}
