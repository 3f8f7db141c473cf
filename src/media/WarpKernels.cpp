/*
 * Provides bilinear sampling and transposing kernels for 32-bit pixels of four 8-bit channels.
 * Each span function fills n target pixels from source points that start at fixed-point (px0, py0)
 * and advance by (dx, dy) per pixel. spanScalar is the plain version that finishes the tails left
 * by the vector ones. The AVX2 spans differ only in how they fetch each pixel's 2x2 neighbours: by
 * gathers, by 64-bit pair loads, or by whole-row loads and permutations, whose limits windowFits
 * tests. turnBlock, transposeRegion and quarterBand move 8x8 blocks through transpose8;
 * quarterBand mixes across and then down.
 */
#include "media/WarpKernels.h"

#include "platform/CpuSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace WarpKernels {

// Each pixel reads src[at], its right neighbour and the two below, so px >> kShift + 1 and py >>
// kShift + 1 must stay inside the image. The weights are bits 8..15 of px and py. With kShift at
// 16 (one pixel is 65536 in windowFits), px = 0x18000 samples column 1 with x weight 0x80, halfway
// to column 2.
void spanScalar(const quint32* src, int stride, quint32* out, int n, int px, int py, int dx, int dy)
{
    for (int i = 0; i < n; ++i, px += dx, py += dy) {
        const int at = (py >> kShift) * stride + (px >> kShift);
        out[i] = bilinear(src[at], src[at + 1], src[at + stride], src[at + stride + 1], quint32(px >> 8) & 0xffu,
                          quint32(py >> 8) & 0xffu);
    }
}

#if defined(__x86_64__)
namespace {

// Eight pixels from their four neighbours (a b over c d), weighted by the
// fractions of their fixed-point coordinates px, py.
__attribute__((target("avx2"))) inline __m256i bilinear8(__m256i a, __m256i b, __m256i c, __m256i d, __m256i px,
                                                         __m256i py)
{
    // pairs keeps channels 0 and 2 of each pixel in the low bytes of its 16-bit halves, and
    // channels 1 and 3 are shifted down by 8 below, so each multiply works on two channels at
    // once; round adds 128 to each half before the final shift.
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
    // The even channels are shifted back into the low bytes; the odd ones are already in the high
    // bytes, so masking off the low bytes leaves their rounded results in place.
    even = _mm256_srli_epi16(_mm256_add_epi16(even, round), 8);
    odd = _mm256_andnot_si256(pairs, _mm256_add_epi16(odd, round));
    return _mm256_or_si256(even, odd);
}

// The fixed-point coordinates of eight consecutive target pixels.
__attribute__((target("avx2"))) inline __m256i firstEight(int p0, int d)
{
    // Lane k holds p0 + k·d.
    return _mm256_add_epi32(_mm256_set1_epi32(p0),
                            _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(d)));
}

} // namespace

__attribute__((target("avx2"))) void spanGather(const quint32* src, int stride, quint32* out, int n, int px0, int py0,
                                                int dx, int dy)
{
    // at is the row-major index of each lane's top-left neighbour. One 64-bit gather per lane
    // reads that pixel with its right neighbour, and a gather from the row below reads the pair
    // under it. The scale is 4 because at counts 32-bit pixels.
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
        // Selector 0x20 joins the low halves of the two sorted vectors, giving the eight left
        // pixels; 0x31 joins the high halves, giving the eight right pixels.
        const __m256i pixels = bilinear8(
            _mm256_permute2x128_si256(t0, t1, 0x20), _mm256_permute2x128_si256(t0, t1, 0x31),
            _mm256_permute2x128_si256(b0, b1, 0x20), _mm256_permute2x128_si256(b0, b1, 0x31), px, py);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixels);
        px = _mm256_add_epi32(px, stepX);
        py = _mm256_add_epi32(py, stepY);
    }
    // The last n mod 8 pixels start where the vector loop stopped, at px0 + i·dx.
    if (i < n)
        spanScalar(src, stride, out + i, n - i, px0 + i * dx, py0 + i * dy, dx, dy);
}

__attribute__((target("avx2"))) void spanPairs(const quint32* src, int stride, quint32* out, int n, int px0, int py0,
                                               int dx, int dy)
{
    // This reads the same neighbours as spanGather, but through eight pairs of 64-bit loads per
    // row, with each lane's address worked out in scalar code.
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
        // The coordinates are only needed here for the weights; the loads above already used the
        // scalar ones.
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

namespace {

// Lane k takes p[o_k] from a window of eight pixels at p, or of sixteen when
// `Wide` (lanes with o_k > 7 flagged in `high`): plain loads and a
// permutation, no gather.
template<bool Wide>
__attribute__((target("avx2"))) inline __m256i pick8(const quint32* p, __m256i o, __m256i high)
{
    // permutevar8x32 uses only the low three bits of each index, so offset o takes p[o & 7] from
    // each load: p[o] from the first and p[8 + (o − 8)] from the second, and `high` picks between
    // them.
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
    // One mask serves all four neighbour picks, since they share the offsets.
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

} // namespace

__attribute__((target("avx2"))) void spanWindow(const quint32* src, int stride, qsizetype size, quint32* out, int n,
                                                int px0, int py0, int dx, int dy)
{
    __m256i px = firstEight(px0, dx);
    __m256i py = firstEight(py0, dy);
    const __m256i stepX = _mm256_set1_epi32(dx * 8);
    const __m256i stepY = _mm256_set1_epi32(dy * 8);
    int i = 0;
    for (; i + 8 <= n; i += 8, px = _mm256_add_epi32(px, stepX), py = _mm256_add_epi32(py, stepY)) {
        // dx or dy may be negative, so the window's corner is the smaller of the first and eighth
        // pixel's column and row.
        const int xa = (px0 + i * dx) >> kShift;
        const int xb = (px0 + (i + 7) * dx) >> kShift;
        const int ya = (py0 + i * dy) >> kShift;
        const int yb = (py0 + (i + 7) * dy) >> kShift;
        const int x0 = std::min(xa, xb);
        const int y0 = std::min(ya, yb);
        // The window handles at most two rows: down is whether the group's first and eighth rows
        // differ, and more rows than that need the limits that windowFits checks.
        const bool down = ya != yb;
        // The last row read, sixteen (or eight) pixels plus one to the right.
        if (qsizetype(y0 + 1 + int(down)) * stride + x0 + 17 > size) {
            // A group whose window would read past size, near the end of the buffer, is done by
            // spanScalar instead.
            spanScalar(src, stride, out + i, 8, px0 + i * dx, py0 + i * dy, dx, dy);
            continue;
        }
        const quint32* p = src + qsizetype(y0) * stride + x0;
        // Each lane's column relative to x0, from 0 to 15 in the wide window.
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
namespace {

// bilinear8 for sixteen pixels.
__attribute__((target("avx512f,avx512bw"))) inline __m512i bilinear16(__m512i a, __m512i b, __m512i c, __m512i d,
                                                                      __m512i px, __m512i py)
{
    const __m512i pairs = _mm512_set1_epi32(0x00ff00ff);
    const __m512i round = _mm512_set1_epi32(0x00800080);
    // shuffle_epi8 works within each 128-bit lane, so the pattern is repeated into all four lanes.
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
    // permutex2var picks from the 32 pixels of lo and hi. Index o gives p[o] and o1 = o + 1 gives
    // its right neighbour, so offsets may reach 30.
    const __m512i lo = _mm512_loadu_si512(p);
    const __m512i hi = _mm512_loadu_si512(p + 16);
    return {_mm512_permutex2var_epi32(lo, o, hi), _mm512_permutex2var_epi32(lo, o1, hi)};
}

// Sixteen pixels reading rows y0 … y0 + Down + 1 of the window at p.
template <int Down>
__attribute__((target("avx512f,avx512bw"))) inline __m512i windowGroup16(const quint32* p, int stride, __m512i o,
                                                                         __m512i px, __m512i py, int y0)
{
    // Down is how many rows below y0 the lowest lane lies, from 0 to 2. Each mask moves the lanes
    // past y0, and then past y0 + 1, one row further down.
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

} // namespace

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
        // The group's 16 pixels may span up to three rows in this path. For example, dy = 0.1
        // pixel covers 1.5 rows and gives down 1 or 2.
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
        // Down is fixed per template instance, so a group within one row loads only the two rows
        // it needs.
        if (down == 0)
            pixels = windowGroup16<0>(p, stride, o, px, py, y0);
        else if (down == 1)
            pixels = windowGroup16<1>(p, stride, o, px, py, y0);
        else
            pixels = windowGroup16<2>(p, stride, o, px, py, y0);
        _mm512_storeu_si512(out + i, pixels);
    }
    // The tail goes to spanWindow, which in turn leaves its last n mod 8 pixels to spanScalar.
    if (i < n)
        spanWindow(src, stride, size, out + i, n - i, px0 + i * dx, py0 + i * dy, dx, dy);
}
TESSARY_AVX512_END

bool windowFits(qint64 dx, qint64 dy)
{
    // floor(p + 7·d) − floor(p) ≤ ceil(7·d), d in 1/65536 of a pixel.
    constexpr qint64 one = qint64(1) << kShift;
    // 7·|dy| ≤ one keeps a group of eight within two rows, and 7·|dx| ≤ 15·one keeps it within the
    // sixteen columns that the wide window reads. For example, dx of 2 pixels gives 14 ≤ 15 and
    // fits, but 2.25 gives 15.75 and does not.
    return 7 * std::abs(dy) <= one && 7 * std::abs(dx) <= 15 * one;
}

namespace {

// Eight vectors of eight pixels turned into eight: out[j] lane k = in[k] lane j.
__attribute__((target("avx2"))) inline void transpose8(const __m256i* r, __m256i* out)
{
    // There are three rounds: 32-bit interleaves of row pairs, then 64-bit interleaves of those,
    // which leave columns c and c + 4 of four rows in u[c]. Finally the halves of u[c] and u[c +
    // 4] are joined across the two sets of four rows.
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

// Eight two-tap mixes, (a·(256 − f) + b·f + 128) >> 8 per channel, worked
// out as a + ((b − a)·f + 128) >> 8 (a·256 drops out of the rounding), which
// is what mulhrs gives for f·128: one multiply per channel pair, not two.
// g holds f·128 in both 16-bit halves of each lane.
__attribute__((target("avx2"))) inline __m256i mix8(__m256i a, __m256i b, __m256i g)
{
    const __m256i pairs = _mm256_set1_epi32(0x00ff00ff);
    const __m256i ea = _mm256_and_si256(a, pairs);
    // mulhrs gives (x·g + 16384) >> 15 for g = f·128, which is (x·f + 128) >> 8, and x = b − a may
    // be negative. For example, a = 100, b = 200, f = 64 gives 100 + 25 = 125, the same as the
    // two-multiply form.
    const __m256i even = _mm256_add_epi16(ea, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_and_si256(b, pairs), ea), g));
    const __m256i oa = _mm256_srli_epi16(a, 8);
    const __m256i odd = _mm256_add_epi16(oa, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_srli_epi16(b, 8), oa), g));
    // Each result lies between a and b, so it fits its byte, and shifting the odd channels left by
    // 8 cannot spill into the even ones.
    return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

// Eight target columns of a band from the rows mixed across (`h`, indexed by
// source row): mixed down, then transposed into the band's rows. `last`
// repeats the final column where fewer than eight are left.
__attribute__((target("avx2"))) inline void quarterColumns(const QuarterBand& b, const Lanes* h, int i, int last,
                                                           __m256i* rows)
{
    __m256i column[8];
    for (int k = 0; k < 8; ++k) {
        // b.ry and b.gy, indexed by target column, give the upper source row and the down weight;
        // h[r] and h[r + 1] hold those two rows already mixed across, one lane per band row.
        const int at = std::min(i + k, last);
        const int r = b.ry[at];
        column[k] = mix8(_mm256_load_si256(reinterpret_cast<const __m256i*>(h[r].v)),
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(h[r + 1].v)),
                         _mm256_set1_epi32(int(b.gy[at])));
    }
    // column[k] lane j is band row j at target column i + k; after the transpose, rows[j] holds
    // band row j for columns i to i + 7.
    transpose8(column, rows);
}

} // namespace

__attribute__((target("avx2"))) void turnBlock(const quint32* src, qsizetype stride, uchar* target, qsizetype targetStride,
                                               qsizetype sx, qsizetype sy, int ay, int bx)
{
    // Eight pixels are read from row sy and then every ay rows. With bx > 0 they cover columns sx
    // to sx + 7; otherwise sx − 7 to sx. The columns are stored in reverse in the second case, so
    // target row 0 always holds source column sx.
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

__attribute__((target("avx2"))) void transposeRegion(const quint32* src, qsizetype stride, int x0, int x1, int y0,
                                                     int y1, quint32* out, qsizetype outStride)
{
    // A region narrower or shorter than 8 pixels is copied pixel by pixel, with source column x
    // becoming target row x − x0.
    if (x1 - x0 < 8 || y1 - y0 < 8) {
        for (int x = x0; x < x1; ++x)
            for (int y = y0; y < y1; ++y)
                out[(x - x0) * outStride + (y - y0)] = src[y * stride + x];
        return;
    }
    for (int yb = y0; yb < y1; yb += 8) {
        // The last block is moved back to end at y1 − 8 (x1 − 8) and overlaps the one before,
        // writing the same values again, so no tail loop is needed. For example, width 13 uses
        // blocks at 0 and 5.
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
        // Lanes past rowsInBand repeat the last row's column and weight, so all eight lanes hold
        // usable offsets.
        const int k = std::min(j, b.rowsInBand - 1);
        offset[j] = b.cx[k] - base;
        weight[j] = b.gx[k];
    }
    const __m256i left = _mm256_load_si256(reinterpret_cast<const __m256i*>(offset));
    const __m256i right = _mm256_add_epi32(left, _mm256_set1_epi32(1));
    const __m256i seven = _mm256_set1_epi32(7);
    // These masks select the second load for offsets above 7, as in pick8.
    const __m256i leftHigh = _mm256_cmpgt_epi32(left, seven);
    const __m256i rightHigh = _mm256_cmpgt_epi32(right, seven);
    const __m256i gx = _mm256_load_si256(reinterpret_cast<const __m256i*>(weight));
    // Chunks of target columns keep `across` small.
    constexpr int kChunk = 256;
    for (int c0 = from; c0 < to; c0 += kChunk) {
        const int c1 = std::min(to, c0 + kChunk);
        // r0 to r1 are the upper source rows of the chunk's columns; row r1 + 1 is also needed as
        // the lower row of the last pair, hence r1 − r0 + 2 entries.
        int r0 = b.ry[c0];
        int r1 = b.ry[c0];
        for (int i = c0 + 1; i < c1; ++i) {
            r0 = std::min(r0, b.ry[i]);
            r1 = std::max(r1, b.ry[i]);
        }
        across.resize(size_t(r1 - r0 + 2));
        // Each source row is mixed across once per chunk, with lane j holding band row j's sample
        // on that row.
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
        // h is offset by r0 so that h[r] is indexed by source row directly.
        const Lanes* h = across.data() - r0;
        int i = c0;
        for (; i + 8 <= c1; i += 8) {
            __m256i rows[8];
            quarterColumns(b, h, i, i + 7, rows);
            // Target column i starts at byte 4·i, and only the first rowsInBand of the eight rows
            // are stored.
            uchar* out = target + qsizetype(i) * 4;
            for (int j = 0; j < b.rowsInBand; ++j)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * targetStride), rows[j]);
        }
        // Fewer than eight columns remain: each row goes through a buffer and only c1 − i pixels
        // are copied, so nothing past column c1 is written.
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

} // namespace WarpKernels
