#pragma once

#include <QImage>
#include <QRect>

#include "core/AlignedAllocator.h"

#include <vector>

// The steps of the effects' picture pyramid, with OpenCV's pixel conventions
// and results: halving by 2×2 averages (INTER_AREA resize) and scaling back up
// bilinearly (INTER_LINEAR across, then each target row a weighted pair of
// those rows). Exact halves and upscales by 2, 4 and 8, the sizes the chain
// uses, have fixed patterns and run several times faster than OpenCV on one
// core; other sizes take a plain path with the same results.
class ImageScale final {
public:
    // `source` (ARGB32 premultiplied) halved to ((w + 1) / 2, (h + 1) / 2)
    // into `target`, made anew when its size or format differs. Each pixel is
    // (a + b + c + d + 2) / 4 of its 2×2 block.
    static void halve(const QImage& source, QImage& target);
    // `source` halved twice into `target`, the same pixels as two halve()
    // calls, without making the half-size picture: each pair of its rows is
    // made in a small buffer and halved at once.
    static void quarter(const QImage& source, QImage& target);
    // Whether quarter() makes `source`'s quarter in one pass (32-bit, both
    // sides multiples of 4): then quarterRows() can make it in parts.
    static bool quartersInOnePass(const QImage& source);
    // Rows [first, last) of that quarter into `target`, rows `stride` bytes
    // apart. Threads may make different rows of one picture at once.
    static void quarterRows(const QImage& source, uchar* target, qsizetype stride, int first, int last);

    // `source` scaled to `target`'s size, for 8-bit (Grayscale8) or 32-bit
    // pictures of the same depth; only the pixels of `region` are written.
    // With `smooth` (32-bit pictures only), `source` is first blurred by that
    // smoothing down and across, exactly as ImageGaussian::blurSmoothed blurs
    // it, but row by row as the rows are needed: the blurred picture is never
    // made whole.
    // With `halve` (32-bit pictures), the picture scaled up is `source`
    // halved as halve() halves it, each row made as it is first read: the
    // half-size picture is never made whole.
    static void upscale(const QImage& source, QImage& target, const QRect& region, int smooth = 0, bool halve = false);
    static void upscale(const QImage& source, QImage& target) { upscale(source, target, target.rect()); }

    // The same row by row over columns [left, right) of a target of size
    // `target`, never making the whole: each source row is scaled across once,
    // when a target row first needs it. Rows asked for in increasing order
    // cost least.
    class Rows final {
    public:
        Rows(const QImage& source, QSize target, int left, int right, int smooth = 0, bool halve = false);
        // Pixels [left, right) of target row y (0 <= y < height): valid until
        // the next call.
        const uchar* row(int y) { return row(y, nullptr); }
        // The same written to `out`.
        void rowInto(int y, uchar* out) { row(y, out); }
        // Target row y before the mix down: the two source rows scaled
        // across and the second one's weight in 1/256 (the row is
        // (first · (256 − w) + second · w + 128) / 256 per byte). With
        // weight 0 both are the first. Valid until the next call.
        int rowPair(int y, const uchar*& first, const uchar*& second);

    private:
        const uchar* row(int y, uchar* out);
        const uchar* across(int sourceRow, int keep);
        // Row y of the picture scaled (with `halve`, of the half).
        const uchar* sourceLine(int y);
        void scaleAcross(const uchar* in, uchar* out);
        void scaleAcross(int sourceRow, uchar* out);

        QImage _source;
        int _sw = 0; // the size of the picture scaled, halved or not
        int _sh = 0;
        // With `halve`: the last rows of the half made, by index modulo
        // _halfSlots, as many as the smoothing reads at once (see
        // ImageGaussian::smoothedRow: 2 × radius + 2), so that no more of
        // them than that stay in the cache beside the rows read and written.
        static constexpr int kHalfRows = 6;
        int _halfSlots = 2;
        bool _halve = false;
        std::vector<quint32, AlignedAllocator<quint32>> _halfRows;
        int _halfIndex[kHalfRows] = {};
        int _bytes = 4; // per pixel
        int _left = 0;
        int _count = 0; // target columns
        int _factor = 0; // 2, 4 or 8 for an exact upscale of a 32-bit picture, else 0
        bool _identity = false; // the source's own columns
        // With a factor: groups of eight target columns [first, last) are
        // scaled, the columns asked for starting `_offset` bytes in.
        int _firstGroup = 0;
        int _lastGroup = 0;
        int _offset = 0;
        int _smooth = 0; // ImageGaussian's smoothing, 0 for none
        std::vector<quint32, AlignedAllocator<quint32>> _blurred; // a source row blurred by them
        std::vector<quint32, AlignedAllocator<quint32>> _blurScratch;
        std::vector<quint32, AlignedAllocator<quint32>>
            _padded; // a source row, its edge pixels repeated past both ends
        double _step = 1; // source rows per target row
        // Per target column: the two source columns and their weights in 1/2048.
        std::vector<int> _x0, _x1, _a0, _a1;
        std::vector<int> _packed; // a0 | a1 << 16
        std::vector<uchar> _paddedBytes; // a row of bytes with room to read past its end
        // Upscaled bytes, per group of eight target columns: the first source
        // column read, and the shuffle that picks each column's pair from there.
        std::vector<int> _groupBase;
        std::vector<uchar> _groupPick;
        std::vector<uchar, AlignedAllocator<uchar>> _ring[2];
        int _ringRow[2] = {-1, -1};
        std::vector<uchar, AlignedAllocator<uchar>> _out;
    };
};
