// The pyramid's own halving and upscaling against what they replace:
// OpenCV's INTER_AREA halving, and the upscale the effects used before (an
// INTER_LINEAR resize across, then each target row a pair of those rows
// weighted in 1/256). Both must come out the same to the bit.
#include "media/ImageGaussian.h"
#include "media/ImageMat.h"
#include "media/ImageScale.h"

#include <QRandomGenerator>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Noise: every rounding difference shows somewhere.
QImage noise(QSize size, QImage::Format format, quint32 seed)
{
    QImage image(size, format);
    // A fixed seed gives the same picture on every run, so a failing row can be reproduced.
    QRandomGenerator random(seed);
    // Every byte of each scan line is filled, padding included. ARGB bytes are independent here,
    // so colour may exceed alpha.
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int i = 0; i < image.bytesPerLine(); ++i)
            row[i] = uchar(random.bounded(256));
    }
    return image;
}

// The upscale as it was done before, with OpenCV's resize across.
QImage twoPassUpscale(const QImage& source, QSize to)
{
    // First pass: the target width at the source height, filled by OpenCV's linear resize across.
    QImage wide(to.width(), source.height(), source.format());
    cv::Mat wideMat = matOf(wide);
    cv::resize(constMatOf(source), wideMat, wideMat.size(), 0, 0, cv::INTER_LINEAR);
    QImage out(to, source.format());
    const int sh = source.height();
    // Source rows per target row. It is below 1 when scaling up and above 1 for the "down" row.
    const double step = double(sh) / double(to.height());
    // Only the pixel bytes of a row are blended: four per pixel for ARGB32, one for Grayscale8.
    const int bytes = to.width() * source.depth() / 8;
    for (int y = 0; y < to.height(); ++y) {
        // Centre-aligned mapping from a target row back to the source. Take 90 rows scaled to 720,
        // so step is 0.125. Row 4 gives sy = 4.5 × 0.125 − 0.5 = 0.0625, so y0 is 0 and w is
        // round(0.0625 × 256) = 16. Row 0 gives sy = −0.4375, which the clamp below turns into a
        // plain copy of row 0.
        const double sy = (y + 0.5) * step - 0.5;
        int y0 = int(std::floor(sy));
        // Weight of the lower row in 1/256. The upper row gets 256 − w.
        int w = int(std::lround((sy - y0) * 256.0));
        // Rounding can reach 256 when the fraction is at least 255.5/256. That point is the next
        // row taken whole.
        if (w >= 256) {
            ++y0;
            w = 0;
        }
        // Target rows above the centre of the first source row repeat that row.
        if (y0 < 0) {
            y0 = 0;
            w = 0;
        }
        // Rows at or past the last source row repeat it. With w at 0, b then only matters for
        // staying in range.
        if (y0 >= sh - 1) {
            y0 = sh - 1;
            w = 0;
        }
        const uchar* a = wide.constScanLine(y0);
        // Once y0 is clamped to the last row, std::min keeps b on that same row.
        const uchar* b = wide.constScanLine(std::min(y0 + 1, sh - 1));
        uchar* o = out.scanLine(y);
        for (int i = 0; i < bytes; ++i)
            o[i] = uchar((a[i] * (256 - w) + b[i] * w + 128) >> 8);
    }
    return out;
}

// First differing pixel within `rect`, as text; empty when all match.
QString firstDifference(const QImage& a, const QImage& b, const QRect& rect)
{
    // Bytes per pixel. Pixels are compared whole with memcmp, so a difference in any channel
    // counts.
    const int bytes = a.depth() / 8;
    // Bounds are inclusive, since QRect::bottom() is top + height − 1. An empty rect, such as a
    // zero-height strip above a part at row 0, runs no loop and reports no difference.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (std::memcmp(a.constScanLine(y) + x * bytes, b.constScanLine(y) + x * bytes, size_t(bytes)) != 0)
                return QStringLiteral("differs at %1,%2").arg(x).arg(y);
    return {};
}

} // namespace

// Qt Test runs each private slot as a test. A slot with a _data twin runs once per row that the
// twin adds, and QFETCH reads that row's columns.
class ImageScaleTest : public QObject {
    Q_OBJECT

private slots:
    void halveMatchesAreaResize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("720p") << QSize(1280, 720);
        QTest::newRow("1080p half") << QSize(960, 540);
        // Halving 38 gives 19 columns.
        QTest::newRow("width not a multiple of 16") << QSize(38, 6);
        QTest::newRow("smallest") << QSize(2, 2);
        // Odd sides average partial blocks: OpenCV's own way.
        QTest::newRow("odd width") << QSize(81, 46);
        QTest::newRow("odd height") << QSize(80, 45);
    }

    void halveMatchesAreaResize()
    {
        QFETCH(QSize, size);
        const QImage source = noise(size, QImage::Format_ARGB32_Premultiplied, 7);
        // Rounding up: 81 × 46 halves to 41 × 23 and 80 × 45 to 40 × 23. INTER_AREA averages the
        // partial edge blocks.
        QImage expected(QSize((size.width() + 1) / 2, (size.height() + 1) / 2), source.format());
        cv::Mat expectedMat = matOf(expected);
        cv::resize(constMatOf(source), expectedMat, expectedMat.size(), 0, 0, cv::INTER_AREA);
        QImage out;
        // out starts null, so halve has to size it itself.
        ImageScale::halve(source, out);
        QCOMPARE(out.size(), expected.size());
        QCOMPARE(firstDifference(out, expected, out.rect()), QString());
        // A buffer of the right size is reused.
        const qint64 key = out.cacheKey() >> 32;
        ImageScale::halve(source, out);
        QCOMPARE(out.cacheKey() >> 32, key);
    }

    // Halved twice in one pass: the pixels of two halvings, for sizes the
    // pass takes and for those it leaves to them.
    void quarterMatchesTwoHalvings_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1080p") << QSize(1920, 1080);
        QTest::newRow("width not a multiple of 32") << QSize(36, 8);
        QTest::newRow("smallest") << QSize(4, 4);
        // 362 halves to 181 and then to 91. The height is not a multiple of 4.
        QTest::newRow("height not a multiple of 4") << QSize(640, 362);
        QTest::newRow("odd width") << QSize(81, 44);
    }

    void quarterMatchesTwoHalvings()
    {
        QFETCH(QSize, size);
        const QImage source = noise(size, QImage::Format_ARGB32_Premultiplied, 9);
        QImage half;
        QImage expected;
        // Two halvings are the reference, and the test above ties halve to INTER_AREA.
        ImageScale::halve(source, half);
        ImageScale::halve(half, expected);
        QImage out;
        ImageScale::quarter(source, out);
        QCOMPARE(out.size(), expected.size());
        QCOMPARE(firstDifference(out, expected, out.rect()), QString());
    }

    // The half made row by row as the upscale reads it: the pixels of the
    // half made whole first, with and without smoothing, over a part, and
    // for sizes the rows cannot be halved one by one.
    void upscaleOfTheHalfMatchesHalvingFirst_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<int>("smooth");
        QTest::addColumn<QRect>("part");
        QTest::newRow("1080p, three taps") << QSize(1920, 1080) << 11 << QRect(0, 0, 1920, 1080);
        // Rows 5 to 715 and columns 301 to 1000. The part starts off any even column.
        QTest::newRow("720p, five taps, part") << QSize(1280, 720) << 47 << QRect(301, 5, 700, 711);
        QTest::newRow("no smoothing") << QSize(640, 360) << 0 << QRect(0, 0, 640, 360);
        QTest::newRow("tiny, five taps") << QSize(6, 4) << 64 << QRect(0, 0, 6, 4);
        QTest::newRow("odd size") << QSize(81, 45) << 20 << QRect(0, 0, 81, 45);
    }

    void upscaleOfTheHalfMatchesHalvingFirst()
    {
        QFETCH(QSize, from);
        QFETCH(int, smooth);
        QFETCH(QRect, part);
        const QImage source = noise(from, QImage::Format_ARGB32_Premultiplied, 19);
        QImage half;
        ImageScale::halve(source, half);
        QImage expected(from, source.format());
        // Reference: the whole half made first, then scaled back up to the source size over the
        // whole target.
        ImageScale::upscale(half, expected, expected.rect(), smooth);
        QImage out(from, source.format());
        // Zeroed so every pixel in part must come from the upscale. Only part is compared.
        out.fill(0);
        // The trailing true makes upscale take the full-size source and produce the half row by
        // row itself.
        ImageScale::upscale(source, out, part, smooth, true);
        QCOMPARE(firstDifference(out, expected, part), QString());
    }

    void upscaleMatchesTwoPasses_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<bool>("grey");
        QTest::newRow("eighth, 720p") << QSize(160, 90) << QSize(1280, 720) << false;
        QTest::newRow("quarter, 720p") << QSize(320, 180) << QSize(1280, 720) << false;
        QTest::newRow("half, 720p") << QSize(640, 360) << QSize(1280, 720) << false;
        QTest::newRow("eighth, 1080p") << QSize(240, 135) << QSize(1920, 1080) << false;
        QTest::newRow("eighth, 360p") << QSize(80, 45) << QSize(640, 360) << false;
        // Three columns scaled up by 8, narrower than the group the name refers to.
        QTest::newRow("narrower than a group") << QSize(3, 2) << QSize(24, 16) << false;
        QTest::newRow("by 2, tiny") << QSize(5, 3) << QSize(10, 6) << false;
        QTest::newRow("one column") << QSize(1, 4) << QSize(8, 32) << false;
        QTest::newRow("mask, 720p") << QSize(256, 144) << QSize(1280, 720) << true;
        QTest::newRow("mask by 4") << QSize(320, 180) << QSize(1280, 720) << true;
        QTest::newRow("odd ratio") << QSize(81, 45) << QSize(640, 360) << false;
        QTest::newRow("mask, odd ratio") << QSize(81, 45) << QSize(645, 362) << true;
        QTest::newRow("same size") << QSize(64, 36) << QSize(64, 36) << false;
        // Target smaller than the source and not in proportion, so step exceeds 1 down the rows.
        QTest::newRow("down") << QSize(256, 144) << QSize(64, 64) << true;
    }

    void upscaleMatchesTwoPasses()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(bool, grey);
        const QImage source =
            noise(from, grey ? QImage::Format_Grayscale8 : QImage::Format_ARGB32_Premultiplied, 11);
        // The test demands bit-equality with the two-pass reference, not closeness.
        const QImage expected = twoPassUpscale(source, to);
        QImage out(to, source.format());
        ImageScale::upscale(source, out);
        QCOMPARE(firstDifference(out, expected, out.rect()), QString());
    }

    // The chain scales only the part of the frame it uses: a part must hold
    // the pixels of the whole, whatever its columns, and leave the rest alone.
    void partMatchesTheWhole_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<QRect>("part");
        // Columns 285 to 994 and rows 3 to 702.
        QTest::newRow("eighth, middle") << QSize(160, 90) << false << QRect(285, 3, 710, 700);
        QTest::newRow("eighth, left edge") << QSize(160, 90) << false << QRect(0, 0, 13, 720);
        // Ends on column 1279, so the strip right of the part checked below is empty.
        QTest::newRow("eighth, right edge") << QSize(160, 90) << false << QRect(1270, 100, 10, 5);
        QTest::newRow("half, unaligned") << QSize(640, 360) << false << QRect(3, 1, 1001, 718);
        QTest::newRow("quarter, one column") << QSize(320, 180) << false << QRect(777, 0, 1, 720);
        QTest::newRow("mask") << QSize(256, 144) << true << QRect(285, 0, 710, 720);
    }

    void partMatchesTheWhole()
    {
        QFETCH(QSize, from);
        QFETCH(bool, grey);
        QFETCH(QRect, part);
        const QSize to(1280, 720);
        const QImage source =
            noise(from, grey ? QImage::Format_Grayscale8 : QImage::Format_ARGB32_Premultiplied, 13);
        QImage whole(to, source.format());
        ImageScale::upscale(source, whole);

        QImage out(to, source.format());
        // Zeroed so any write outside the part shows against untouched.
        out.fill(0);
        ImageScale::upscale(source, out, part);
        QCOMPARE(firstDifference(out, whole, part), QString());
        QImage untouched(to, source.format());
        untouched.fill(0);
        // Three strips are checked: the rows above the part, then the columns left and right of it
        // over the part's rows.
        QCOMPARE(firstDifference(out, untouched, QRect(0, 0, 1280, part.top())), QString());
        QCOMPARE(firstDifference(out, untouched, QRect(0, part.top(), part.left(), part.height())), QString());
        QCOMPARE(firstDifference(out, untouched, QRect(part.right() + 1, part.top(), 1279 - part.right(), part.height())), QString());

        // Row by row, rows skipped and asked for again.
        const int bytes = source.depth() / 8;
        // The column range is half-open, right + 1 exclusive. row(y) yields part.width() pixels
        // that match whole from part.left().
        ImageScale::Rows rows(source, to, part.left(), part.right() + 1);
        // Top, bottom, middle, then top again: a jump forward, a jump back and a repeat must all
        // give the same pixels.
        for (int y : {part.top(), part.bottom(), part.top() + part.height() / 2, part.top()}) {
            QVERIFY2(std::memcmp(rows.row(y), whole.constScanLine(y) + part.left() * bytes,
                                 size_t(part.width() * bytes))
                         == 0,
                     qPrintable(QStringLiteral("row %1").arg(y)));
        }
    }

    // The smallest blurs' three taps applied row by row inside the upscale
    // (never making the blurred picture) against the blurred picture scaled
    // up: the same to the bit, whatever the sizes, part and order of rows.
    void smoothedMatchesBlurThenScale_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<int>("smooth");
        QTest::addColumn<QRect>("part");
        QTest::newRow("half of 720p, widest") << QSize(640, 360) << QSize(1280, 720) << 32 << QRect(0, 0, 1280, 720);
        QTest::newRow("half of 1080p, part") << QSize(960, 540) << QSize(1920, 1080) << 11 << QRect(301, 7, 1003, 1001);
        QTest::newRow("odd sizes by 2") << QSize(81, 45) << QSize(162, 90) << 5 << QRect(0, 0, 162, 90);
        QTest::newRow("odd ratio") << QSize(81, 45) << QSize(640, 360) << 20 << QRect(3, 2, 600, 350);
        QTest::newRow("by 4") << QSize(160, 90) << QSize(640, 360) << 17 << QRect(0, 0, 640, 360);
        QTest::newRow("five taps, by 8, part") << QSize(160, 90) << QSize(1280, 720) << 45 << QRect(77, 3, 900, 700);
        QTest::newRow("five taps, widest, odd ratio")
            << QSize(81, 45) << QSize(640, 360) << 64 << QRect(0, 0, 640, 360);
        QTest::newRow("five taps, tiny") << QSize(3, 2) << QSize(6, 4) << 55 << QRect(0, 0, 6, 4);
        QTest::newRow("same size") << QSize(37, 21) << QSize(37, 21) << 29 << QRect(5, 1, 20, 19);
        QTest::newRow("tiny") << QSize(3, 2) << QSize(6, 4) << 24 << QRect(0, 0, 6, 4);
        QTest::newRow("one pixel") << QSize(1, 1) << QSize(8, 8) << 30 << QRect(0, 0, 8, 8);
    }

    void smoothedMatchesBlurThenScale()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(int, smooth);
        QFETCH(QRect, part);
        const QImage source = noise(from, QImage::Format_ARGB32_Premultiplied, 17);
        QImage blurred;
        // Reference: the whole source blurred first, then scaled up unsmoothed.
        ImageGaussian::blurSmoothed(source, blurred, smooth);
        QImage expected(to, source.format());
        ImageScale::upscale(blurred, expected);

        QImage out(to, source.format());
        out.fill(0);
        // The same smoothing, applied to rows inside the upscale over part only.
        ImageScale::upscale(source, out, part, smooth);
        QCOMPARE(firstDifference(out, expected, part), QString());

        ImageScale::Rows rows(source, to, part.left(), part.right() + 1, smooth);
        // Bottom first, then back to the top, then two adjacent middle rows.
        for (int y : {part.bottom(), part.top(), part.top() + part.height() / 2, part.top() + part.height() / 2 + 1}) {
            // A fixed four bytes per pixel, since this test uses only ARGB32.
            QVERIFY2(std::memcmp(rows.row(y), expected.constScanLine(y) + part.left() * 4, size_t(part.width() * 4))
                         == 0,
                     qPrintable(QStringLiteral("row %1").arg(y)));
        }
    }
};

// Builds the test executable's main. The moc include is needed because the Q_OBJECT class lives in
// this .cpp.
QTEST_MAIN(ImageScaleTest)
#include "tst_ImageScale.moc"
