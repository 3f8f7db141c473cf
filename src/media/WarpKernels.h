#pragma once

#include <QtGlobal>

#include <vector>

// The warp's sampling loops for each processor path: ImageWarp's kernels()
// picks among them once.
namespace WarpKernels {

// Source coordinates carry 16 fractional bits; the weights use the top 8.
constexpr int kShift = 16;
constexpr double kOne = 65536.0;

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
void spanScalar(const quint32* src, int stride, quint32* out, int n, int px, int py, int dx, int dy);

#if defined(__x86_64__)
// Eight pixels at a time, the neighbours gathered: best where a row of the
// target runs down the source's columns (turns near a quarter). Each pixel's
// left and right neighbours come as one 64-bit element: half the elements
// of gathering each neighbour alone.
__attribute__((target("avx2"))) void spanGather(const quint32* src, int stride, quint32* out, int n, int px0, int py0,
                                                int dx, int dy);

// The same with each pixel's two pairs of neighbours loaded as 64-bit
// words: best where a row of the target runs along the source's rows (small
// turns), where gathers cost more than plain loads.
__attribute__((target("avx2"))) void spanPairs(const quint32* src, int stride, quint32* out, int n, int px0, int py0,
                                               int dx, int dy);

// Eight pixels at a time where a row of the target runs along the source's
// rows: eight target pixels then read at most three source rows
// (7·|dy| ≤ one pixel) over a window of at most sixteen columns
// (7·|dx| ≤ fifteen pixels; see windowFits), eight where they fit. Each
// neighbour comes from that window by a permutation, the rows chosen per
// lane where they change inside the eight. Eight whose windows would run
// past the buffer's `size` pixels are done one by one.
__attribute__((target("avx2"))) void spanWindow(const quint32* src, int stride, qsizetype size, quint32* out, int n,
                                                int px0, int py0, int dx, int dy);

// spanWindow sixteen pixels at a time: their window is two registers of
// sixteen source pixels on each of up to four rows, each neighbour picked
// from a row's pair by one permutation. Sixteen that read further across
// or down are left to the eight-pixel loop.
__attribute__((target("avx512f,avx512bw"))) void
spanWindowAvx512(const quint32* src, int stride, qsizetype size, quint32* out, int n, int px0, int py0, int dx, int dy);

// Whether eight target pixels, steps dx, dy apart, stay within the three
// rows and sixteen columns spanWindow loads.
bool windowFits(qint64 dx, qint64 dy);

// Eight target rows by eight columns of a quarter turn: source rows
// sy, sy + ay, … (one per target column) and source columns sx, sx + bx, …
// (one per target row), moved by an 8×8 transposition in registers.
__attribute__((target("avx2"))) void turnBlock(const quint32* src, qsizetype stride, uchar* target,
                                               qsizetype targetStride, qsizetype sx, qsizetype sy, int ay, int bx);

// Source columns [x0, x1) of rows [y0, y1) as rows of `out`:
// out[(x − x0)·outStride + (y − y0)] = src[y·stride + x]. In blocks of eight
// by eight turned in registers; the last block of a row or column overlaps
// the one before rather than running past the region.
__attribute__((target("avx2"))) void transposeRegion(const quint32* src, qsizetype stride, int x0, int x1, int y0,
                                                     int y1, quint32* out, qsizetype outStride);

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

// A quarter turn with any scale is separable: target row y reads the source
// columns cx, cx + 1 (one pair, one weight for the whole row) and target
// column i the source rows ry[i], ry[i] + 1. So eight target rows at a time:
// each source row they touch is mixed across once into one pixel per target
// row (a vector over the eight rows, kept in `across`, which stays in the
// first-level cache), then each target column mixes two of those vectors down
// and eight columns are transposed into the eight rows. Twice rounded, so a
// sample may differ from the one-step mix by one.
// False (nothing written) when the band's rows read columns too far apart
// for two loads of eight pixels.
__attribute__((target("avx2"))) bool quarterBand(const QuarterBand& b, uchar* target, qsizetype targetStride, int from,
                                                 int to, std::vector<Lanes>& across);
#endif

} // namespace WarpKernels
