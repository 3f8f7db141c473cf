#include "media/ImageWarp.h"

#include "platform/CpuSupport.h"
#include "media/ImageMat.h"
#include "media/WarpKernels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using WarpKernels::kOne;
using WarpKernels::kShift;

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


using Span = void (*)(const quint32*, int, quint32*, int, int, int, int, int);
using Window = void (*)(const quint32*, int, qsizetype, quint32*, int, int, int, int, int);
using TurnBlock = void (*)(const quint32*, qsizetype, uchar*, qsizetype, qint64, qint64, int, int);

// The loops this processor takes, picked once. The spans do any steps,
// along the rows or across them; the rest are null where the spans do
// their work instead: `window` steps that stay within a few rows (and,
// with the turned columns, near a quarter turn), `quarter` a quarter turn
// at any scale, `turnBlock` whole-pixel turns eight by eight.
struct Kernels {
    Span alongRows = WarpKernels::spanScalar;
    Span acrossRows = WarpKernels::spanScalar;
#if defined(__x86_64__)
    Window window = nullptr;
    decltype(&WarpKernels::quarterBand) quarter = nullptr;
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
            k.alongRows = WarpKernels::spanPairs;
            k.acrossRows = WarpKernels::spanGather;
            k.window = WarpKernels::spanWindow;
            k.quarter = WarpKernels::quarterBand;
            k.turnBlock = WarpKernels::turnBlock;
        }
        if (path >= CpuSupport::Path::Avx512)
            k.window = WarpKernels::spanWindowAvx512;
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
    return WarpKernels::bilinear(tap(src, stride, w, h, x, y, replicate), tap(src, stride, w, h, x + 1, y, replicate),
                                 tap(src, stride, w, h, x, y + 1, replicate),
                                 tap(src, stride, w, h, x + 1, y + 1, replicate), quint32(px >> 8) & 0xffu,
                                 quint32(py >> 8) & 0xffu);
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
void warpQuarter(const Pass& p, const Map& map, decltype(&WarpKernels::quarterBand) quarter, Span span, qint64 dx,
                 qint64 dy)
{
    const std::vector<Row>& plan = map.rows;
    thread_local std::vector<WarpKernels::Lanes> across;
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
        const WarpKernels::QuarterBand band{
            p.src, p.stride, p.sw, map.cx.data() + y, map.gx.data() + y, count, map.ry.data(), map.gy.data()};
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
        WarpKernels::transposeRegion(p.src, p.stride, map.x0 + from, map.x0 + to, map.y0, map.y1,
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
        if (along ? WarpKernels::windowFits(dx, dy) : WarpKernels::windowFits(dy, dx)) {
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
