// The rotation's own resampling against OpenCV's warpAffine and resize, which
// it replaces: same pixel placement, rounding within one step.
#include "media/ImageMat.h"
#include "media/ImageScale.h"
#include "media/ImageWarp.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// A smooth opaque picture: neighbours differ by a few steps, so a sampling
// point placed a little differently changes a pixel by at most one.
QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / std::max(w - 1, 64), y * 255 / std::max(h - 1, 64),
                                      (x + y) * 255 / std::max(w + h - 2, 64)));
    return image;
}

int largestDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < a.bytesPerLine() && i < a.width() * (a.depth() / 8); ++i)
            worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
    return worst;
}

ImageWarp::Inverse inverseOf(const cv::Mat& forward)
{
    cv::Mat inverse;
    cv::invertAffineTransform(forward, inverse);
    ImageWarp::Inverse m;
    m.xx = inverse.at<double>(0, 0);
    m.xy = inverse.at<double>(0, 1);
    m.x0 = inverse.at<double>(0, 2);
    m.yx = inverse.at<double>(1, 0);
    m.yy = inverse.at<double>(1, 1);
    m.y0 = inverse.at<double>(1, 2);
    return m;
}

// The largest channel difference from OpenCV's warpAffine over the same
// turn: where both are opaque, and elsewhere.
void compareWithWarpAffine(const QImage& source, double degrees, double scale, bool replicate, int& inner, int& edge)
{
    const QSize size = source.size();
    const cv::Point2f centre((size.width() - 1) * 0.5f, (size.height() - 1) * 0.5f);
    const cv::Mat forward = cv::getRotationMatrix2D(centre, degrees, scale);
    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    cv::Mat expectedMat = matOf(expected);
    cv::warpAffine(constMatOf(source), expectedMat, forward, expectedMat.size(), cv::INTER_LINEAR,
                   replicate ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::red);
    ImageWarp::warp(source, out, 0, size.width(), inverseOf(forward), replicate);
    // Where a sample straddles the transparent border OpenCV's 1/32-pixel
    // grid moves the edge a little; elsewhere one step at most.
    inner = 0;
    edge = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb a = expected.pixel(x, y);
            const QRgb b = out.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            int& worst = qAlpha(a) == 255 && qAlpha(b) == 255 ? inner : edge;
            worst = std::max(worst, d);
        }
    }
}

// Premultiplied noise: neighbours share nothing, so a pixel read from the
// wrong row or column shows in every channel.
QImage noise(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int a = int(seed >> 24);
            image.setPixel(x, y, qRgba(int(seed >> 16 & 0xff) * a / 255, int(seed >> 8 & 0xff) * a / 255,
                                       int(seed & 0xff) * a / 255, a));
        }
    }
    return image;
}

// One target pixel the slow, obvious way with the warp's own fixed-point
// conventions: the row's start rounded to 1/65536 of a pixel, whole steps
// along it, the top eight fractional bits as weights, channels rounded once.
quint32 fixedPointSample(const QImage& source, const ImageWarp::Inverse& m, int left, int x, int y, bool replicate)
{
    const qint64 dx = std::llround(m.xx * 65536.0);
    const qint64 dy = std::llround(m.yx * 65536.0);
    const qint64 px = std::llround((m.xx * left + m.xy * y + m.x0) * 65536.0) + (x - left) * dx;
    const qint64 py = std::llround((m.yx * left + m.yy * y + m.y0) * 65536.0) + (x - left) * dy;
    const qint64 sx = px >> 16;
    const qint64 sy = py >> 16;
    auto tap = [&](qint64 tx, qint64 ty) -> quint32 {
        if (replicate) {
            tx = std::clamp<qint64>(tx, 0, source.width() - 1);
            ty = std::clamp<qint64>(ty, 0, source.height() - 1);
        } else if (tx < 0 || ty < 0 || tx >= source.width() || ty >= source.height()) {
            return 0;
        }
        return reinterpret_cast<const quint32*>(source.constScanLine(int(ty)))[tx];
    };
    const quint32 fx = quint32(px >> 8) & 0xffu;
    const quint32 fy = quint32(py >> 8) & 0xffu;
    const quint32 w11 = (fx * fy + 128) >> 8;
    const quint32 w[4] = {256 - fx - fy + w11, fx - w11, fy - w11, w11};
    const quint32 p[4] = {tap(sx, sy), tap(sx + 1, sy), tap(sx, sy + 1), tap(sx + 1, sy + 1)};
    quint32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        quint32 sum = 128;
        for (int k = 0; k < 4; ++k)
            sum += (p[k] >> shift & 0xffu) * w[k];
        out |= (sum >> 8) << shift;
    }
    return out;
}

} // namespace

class ImageWarpTest : public QObject {
    Q_OBJECT

private slots:
    void matchesWarpAffine_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("degrees");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("replicate");
        QTest::newRow("fine turn, zoomed") << QSize(320, 180) << 3.5 << 1.0825 << true;
        QTest::newRow("fine turn, other way") << QSize(320, 180) << -10.0 << 1.2355 << true;
        QTest::newRow("upright, smaller") << QSize(320, 180) << -90.0 << 0.984375 << false;
        QTest::newRow("upright, turned on") << QSize(320, 180) << -86.5 << 0.984375 << false;
        QTest::newRow("crop") << QSize(320, 180) << -90.0 << 320.0 / 180.0 << true;
        QTest::newRow("odd size") << QSize(77, 41) << 17.0 << 0.7 << false;
        QTest::newRow("one row") << QSize(50, 1) << 0.0 << 1.5 << true;
        // Quarter turns with a scale go through the separable path.
        QTest::newRow("upright, other way") << QSize(320, 180) << 90.0 << 0.984375 << false;
        QTest::newRow("crop, other way") << QSize(320, 180) << 90.0 << 320.0 / 180.0 << true;
        QTest::newRow("quarter, odd size") << QSize(77, 41) << -90.0 << 0.7 << false;
        QTest::newRow("quarter, odd size, replicating") << QSize(83, 45) << 90.0 << 83.0 / 45.0 << true;
        QTest::newRow("quarter, enlarged") << QSize(45, 29) << -90.0 << 3.0 << true;
        // Eight target rows then read more source columns than one band loads.
        QTest::newRow("quarter, shrunk to a third") << QSize(101, 67) << 90.0 << 0.33 << false;
        QTest::newRow("quarter, narrower than a band") << QSize(13, 11) << -90.0 << 0.9 << true;
        // Wider than the 32-bit fast path takes: the careful way, same result.
        QTest::newRow("very wide") << QSize(16500, 2) << 0.0 << 1.01 << true;
    }

    void matchesWarpAffine()
    {
        QFETCH(QSize, size);
        QFETCH(double, degrees);
        QFETCH(double, scale);
        QFETCH(bool, replicate);
        const QImage source = gradient(size.width(), size.height());
        int inner = 0;
        int edge = 0;
        compareWithWarpAffine(source, degrees, scale, replicate, inner, edge);
        QVERIFY2(inner <= 1, qPrintable(QString::number(inner)));
        QVERIFY2(edge <= 12, qPrintable(QString::number(edge)));
    }

    // The fixed-point map is kept between calls: a new transform or strip on
    // pictures of the same size must not reuse the old one.
    void mapFollowsTheTransform()
    {
        const QImage source = gradient(160, 90);
        const struct {
            double degrees;
            double scale;
        } turns[] = {{-90.0, 0.984375}, {-86.5, 0.984375}, {-90.0, 0.984375}, {90.0, 0.984375},
                     {-90.0, 160.0 / 90.0}, {3.5, 1.0825}, {-90.0, 0.984375}};
        for (const auto& turn : turns) {
            int inner = 0;
            int edge = 0;
            compareWithWarpAffine(source, turn.degrees, turn.scale, false, inner, edge);
            QVERIFY2(inner <= 1 && edge <= 12, qPrintable(QStringLiteral("%1° ×%2: %3, %4")
                                                              .arg(turn.degrees)
                                                              .arg(turn.scale)
                                                              .arg(inner)
                                                              .arg(edge)));
        }
        // The same transform over a narrower strip.
        const cv::Mat forward = cv::getRotationMatrix2D(cv::Point2f(79.5f, 44.5f), -90.0, 0.984375);
        QImage whole(source.size(), QImage::Format_ARGB32_Premultiplied);
        ImageWarp::warp(source, whole, 0, 160, inverseOf(forward), false);
        QImage strip(source.size(), QImage::Format_ARGB32_Premultiplied);
        strip.fill(Qt::red);
        ImageWarp::warp(source, strip, 40, 120, inverseOf(forward), false);
        for (int y = 0; y < 90; ++y) {
            QCOMPARE(strip.pixel(39, y), qRgb(255, 0, 0));
            QCOMPARE(strip.pixel(40, y), whole.pixel(40, y));
            QCOMPARE(strip.pixel(119, y), whole.pixel(119, y));
            QCOMPARE(strip.pixel(120, y), qRgb(255, 0, 0));
        }
    }

    void quarterTurnsOfNoise_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("degrees");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("left");
        QTest::newRow("upright") << QSize(160, 90) << -90.0 << 0.984375 << 35;
        QTest::newRow("upright, other way") << QSize(160, 90) << 90.0 << 0.984375 << 35;
        QTest::newRow("crop") << QSize(97, 61) << -90.0 << 97.0 / 61.0 << 0;
        QTest::newRow("crop, other way") << QSize(97, 61) << 90.0 << 97.0 / 61.0 << 3;
        QTest::newRow("shrunk to half") << QSize(99, 53) << -90.0 << 0.5 << 1;
    }

    // Where neighbouring pixels share nothing, a sample from a wrong pair of
    // rows or columns shows: every sample inside the picture stays within
    // rounding of the true bilinear value, all four channels.
    void quarterTurnsOfNoise()
    {
        QFETCH(QSize, size);
        QFETCH(double, degrees);
        QFETCH(double, scale);
        QFETCH(int, left);
        const int w = size.width();
        const int h = size.height();
        QImage source(size, QImage::Format_ARGB32_Premultiplied);
        quint32 seed = 12345;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int a = int(seed >> 24);
                source.setPixel(x, y, qRgba(int(seed >> 16 & 0xff) * a / 255, int(seed >> 8 & 0xff) * a / 255,
                                            int(seed & 0xff) * a / 255, a));
            }
        }
        const cv::Point2f centre((w - 1) * 0.5f, (h - 1) * 0.5f);
        const ImageWarp::Inverse m = inverseOf(cv::getRotationMatrix2D(centre, degrees, scale));
        QImage out(size, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::red);
        const int right = w - left;
        ImageWarp::warp(source, out, left, right, m, false);
        const auto* bits = reinterpret_cast<const quint32*>(source.constBits());
        const int stride = int(source.bytesPerLine() / 4);
        int worst = 0;
        int checked = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QRgb got = reinterpret_cast<const quint32*>(out.constScanLine(y))[x];
                if (x < left || x >= right) {
                    QCOMPARE(got, qRgb(255, 0, 0));
                    continue;
                }
                const double sx = m.xx * x + m.xy * y + m.x0;
                const double sy = m.yx * x + m.yy * y + m.y0;
                if (sx < 0.01 || sy < 0.01 || sx > w - 1.01 || sy > h - 1.01)
                    continue;
                const int x0 = int(sx);
                const int y0 = int(sy);
                const double fx = sx - x0;
                const double fy = sy - y0;
                const quint32* p = bits + y0 * stride + x0;
                for (int shift = 0; shift < 32; shift += 8) {
                    auto c = [&](quint32 v) { return double(v >> shift & 0xff); };
                    const double want = (c(p[0]) * (1 - fx) + c(p[1]) * fx) * (1 - fy)
                                        + (c(p[stride]) * (1 - fx) + c(p[stride + 1]) * fx) * fy;
                    worst = std::max(worst, int(std::ceil(std::fabs(want - double(got >> shift & 0xff)) - 1e-9)));
                }
                ++checked;
            }
        }
        QVERIFY(checked > (right - left) * h / 8);
        // Fractions of 1/256 move a sample by up to 1/512 of a pixel each way: two steps, one more for rounding.
        QVERIFY2(worst <= 3, qPrintable(QString::number(worst)));
    }

    void fineTurnsOfNoise_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<double>("degrees");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("shift"); // added to the source point of every target pixel
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::addColumn<bool>("replicate");
        // Near no turn: target rows run along the source's rows, up or down,
        // less than a pixel per step (eight-pixel windows) and more (sixteen).
        QTest::newRow("along, zoomed") << QSize(160, 90) << QSize(160, 90) << 3.5 << 1.0825 << QPointF() << 0 << 160
                                       << true;
        QTest::newRow("along, other way, odd") << QSize(97, 61) << QSize(97, 61) << -3.5 << 1.0825 << QPointF() << 0
                                               << 97 << false;
        QTest::newRow("along, shrunk") << QSize(161, 91) << QSize(161, 91) << 2.0 << 0.6 << QPointF() << 0 << 161
                                       << false;
        QTest::newRow("along, mirrored") << QSize(160, 90) << QSize(160, 90) << 176.5 << 0.984375 << QPointF()
                                         << 0 << 160 << true;
        QTest::newRow("along, strip") << QSize(160, 90) << QSize(160, 90) << -3.5 << 1.0825 << QPointF() << 37
                                      << 117 << false;
        // Reading the bottom rows and right columns: windows that would run
        // past the end of the picture.
        QTest::newRow("along, bottom right corner")
            << QSize(83, 45) << QSize(83, 45) << 1.5 << 1.0 << QPointF(40.3, 21.7) << 0 << 83 << true;
        QTest::newRow("along, wider target") << QSize(41, 23) << QSize(67, 31) << -2.0 << 1.0 << QPointF(10.6, 4.2)
                                             << 0 << 67 << false;
        QTest::newRow("along, in bands") << QSize(1100, 60) << QSize(1100, 60) << 3.5 << 1.0825 << QPointF() << 5
                                         << 1090 << false;
        // Sixteen pixels reading across up to thirty-two columns, some more.
        QTest::newRow("along, shrunk by half")
            << QSize(161, 91) << QSize(161, 91) << 2.0 << 0.48 << QPointF() << 0 << 161 << false;
        // Too steep or too fast for a window: the general kernels.
        QTest::newRow("along, steep") << QSize(97, 61) << QSize(97, 61) << 12.0 << 1.0 << QPointF() << 0 << 97
                                      << false;
        QTest::newRow("along, fast") << QSize(161, 91) << QSize(161, 91) << 3.0 << 0.4 << QPointF() << 0 << 161
                                     << true;
        // Near a quarter turn: down the source's columns, both ways round.
        QTest::newRow("across, upright") << QSize(160, 90) << QSize(160, 90) << -86.5 << 0.984375 << QPointF()
                                         << 35 << 125 << false;
        QTest::newRow("across, upright, other way")
            << QSize(160, 90) << QSize(160, 90) << 93.5 << 0.984375 << QPointF() << 35 << 125 << false;
        QTest::newRow("across, odd, crop") << QSize(97, 61) << QSize(97, 61) << -93.5 << 97.0 / 61.0 << QPointF()
                                           << 0 << 97 << true;
        QTest::newRow("across, zoomed, other way")
            << QSize(97, 61) << QSize(97, 61) << 86.5 << 1.0825 << QPointF() << 3 << 90 << true;
        QTest::newRow("across, bottom right corner")
            << QSize(83, 45) << QSize(83, 45) << 91.5 << 1.0 << QPointF(40.3, 21.7) << 0 << 83 << true;
        QTest::newRow("across, narrower than a block")
            << QSize(13, 11) << QSize(13, 11) << -87.0 << 0.9 << QPointF() << 0 << 13 << false;
        // The chain's upright picture, shrunk to fit: sixteen pixels cross up to two rows.
        QTest::newRow("across, shrunk to fit")
            << QSize(160, 90) << QSize(160, 90) << 93.5 << 0.5625 << QPointF() << 57 << 103 << false;
        QTest::newRow("across, steep") << QSize(97, 61) << QSize(97, 61) << -78.0 << 1.0 << QPointF() << 0 << 97
                                       << false;
    }

    // Whichever kernel a turn takes, every pixel is the same fixed-point
    // bilinear sample, bit for bit, and only the strip asked for is written.
    void fineTurnsOfNoise()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(double, degrees);
        QFETCH(double, scale);
        QFETCH(QPointF, shift);
        QFETCH(int, left);
        QFETCH(int, right);
        QFETCH(bool, replicate);
        const QImage source = noise(from.width(), from.height(), 777);
        const cv::Point2f centre((from.width() - 1) * 0.5f, (from.height() - 1) * 0.5f);
        ImageWarp::Inverse m = inverseOf(cv::getRotationMatrix2D(centre, degrees, scale));
        m.x0 += shift.x();
        m.y0 += shift.y();
        QImage out(to, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::red);
        ImageWarp::warp(source, out, left, right, m, replicate);
        for (int y = 0; y < to.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(out.constScanLine(y));
            for (int x = 0; x < to.width(); ++x) {
                const quint32 want =
                    x < left || x >= right ? quint32(qRgb(255, 0, 0)) : fixedPointSample(source, m, left, x, y, replicate);
                if (row[x] != want)
                    QFAIL(qPrintable(QStringLiteral("%1,%2: %3, not %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(row[x], 8, 16, QLatin1Char('0'))
                                         .arg(want, 8, 16, QLatin1Char('0'))));
            }
        }
    }

    // Near a quarter turn the source is turned a strip at a time into a
    // buffer kept from call to call: a second picture through the same turn
    // must not show any of the first.
    void nextPictureThroughTheSameTurn_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<quint32>("seed"); // new pictures for every row: none left over from the last
        QTest::newRow("one way") << -86.5 << 10u;
        QTest::newRow("other way") << 86.5 << 20u;
        QTest::newRow("past the quarter") << 93.5 << 30u;
    }

    void nextPictureThroughTheSameTurn()
    {
        QFETCH(double, degrees);
        QFETCH(quint32, seed);
        const QSize size(160, 90);
        const cv::Point2f centre((size.width() - 1) * 0.5f, (size.height() - 1) * 0.5f);
        const ImageWarp::Inverse m = inverseOf(cv::getRotationMatrix2D(centre, degrees, 0.984375));
        QImage out(size, QImage::Format_ARGB32_Premultiplied);
        ImageWarp::warp(noise(size.width(), size.height(), seed), out, 30, 130, m, false);
        const QImage second = noise(size.width(), size.height(), seed + 1);
        ImageWarp::warp(second, out, 30, 130, m, false);
        for (int y = 0; y < size.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(out.constScanLine(y));
            for (int x = 30; x < 130; ++x)
                QCOMPARE(row[x], fixedPointSample(second, m, 30, x, y, false));
        }
    }

    // Only the columns asked for are written.
    void leavesOtherColumnsAlone()
    {
        const QImage source = gradient(64, 32);
        QImage out(64, 32, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::red);
        ImageWarp::warp(source, out, 10, 20, ImageWarp::Inverse{}, false);
        for (int y = 0; y < 32; ++y) {
            QCOMPARE(out.pixel(9, y), qRgb(255, 0, 0));
            QCOMPARE(out.pixel(10, y), source.pixel(10, y));
            QCOMPARE(out.pixel(19, y), source.pixel(19, y));
            QCOMPARE(out.pixel(20, y), qRgb(255, 0, 0));
        }
    }

    void quarterTurnsCopyPixels_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("clockwise");
        QTest::addColumn<bool>("replicate");
        QTest::newRow("clockwise") << QSize(7, 5) << true << false;
        QTest::newRow("counter-clockwise") << QSize(7, 5) << false << false;
        QTest::newRow("clockwise, replicating") << QSize(7, 5) << true << true;
        // Large enough for the blocks of eight by eight, with rows and columns left over.
        QTest::newRow("blocks, clockwise") << QSize(83, 45) << true << false;
        QTest::newRow("blocks, counter-clockwise") << QSize(83, 45) << false << true;
        // Target rows longer than one band of copies.
        QTest::newRow("blocks, rows past a band") << QSize(45, 1100) << true << false;
    }

    // A picture turned into an upright one (and a pixel beyond it on every
    // side): every pixel is one of the source's, untouched.
    void quarterTurnsCopyPixels()
    {
        QFETCH(QSize, size);
        QFETCH(bool, clockwise);
        QFETCH(bool, replicate);
        const int w = size.width();
        const int h = size.height();
        QImage source(w, h, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                source.setPixel(x, y, qRgb(x * 37 & 0xff, y * 51 & 0xff, (x * 7 + y * 13) & 0xff));
        ImageWarp::Inverse turn;
        turn.xx = 0;
        turn.yy = 0;
        if (clockwise) {
            // Target (x, y) shows source (y − 1, h − x): offset by one for the rim.
            turn.xy = 1;
            turn.x0 = -1;
            turn.yx = -1;
            turn.y0 = h;
        } else {
            turn.xy = -1;
            turn.x0 = w;
            turn.yx = 1;
            turn.y0 = -1;
        }
        QVERIFY(ImageWarp::isExact(turn));
        QImage out(h + 2, w + 2, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::red);
        ImageWarp::warp(source, out, 0, out.width(), turn, replicate);
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                const int sx = int(turn.xy) * y + int(turn.x0);
                const int sy = int(turn.yx) * x + int(turn.y0);
                QRgb want = 0;
                if (replicate)
                    want = source.pixel(std::clamp(sx, 0, w - 1), std::clamp(sy, 0, h - 1));
                else if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                    want = source.pixel(sx, sy);
                QVERIFY2(out.pixel(x, y) == want, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
        }
    }

    void exactOnlyForWholePixels_data()
    {
        QTest::addColumn<double>("xy");
        QTest::addColumn<double>("x0");
        QTest::addColumn<bool>("exact");
        QTest::newRow("turned") << 1.0 << 3.0 << true;
        QTest::newRow("half-pixel offset") << 1.0 << 3.5 << false;
        QTest::newRow("scaled") << 1.01 << 3.0 << false;
    }

    void exactOnlyForWholePixels()
    {
        QFETCH(double, xy);
        QFETCH(double, x0);
        QFETCH(bool, exact);
        ImageWarp::Inverse m;
        m.xx = 0;
        m.xy = xy;
        m.x0 = x0;
        m.yx = -1;
        m.yy = 0;
        m.y0 = 9;
        QCOMPARE(ImageWarp::isExact(m), exact);
    }

    void upscaleMatchesResize_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<bool>("grey");
        QTest::newRow("eighth up, colour") << QSize(160, 90) << QSize(1280, 720) << false;
        QTest::newRow("mask up, grey") << QSize(256, 144) << QSize(1280, 720) << true;
        QTest::newRow("odd ratio") << QSize(81, 45) << QSize(640, 360) << false;
        QTest::newRow("same size") << QSize(64, 36) << QSize(64, 36) << true;
        QTest::newRow("down") << QSize(256, 144) << QSize(64, 64) << true;
    }

    void upscaleMatchesResize()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(bool, grey);
        QImage source = gradient(from.width(), from.height());
        if (grey)
            source = source.convertToFormat(QImage::Format_Grayscale8);
        QImage expected(to, source.format());
        cv::Mat expectedMat = matOf(expected);
        cv::resize(constMatOf(source), expectedMat, expectedMat.size(), 0, 0, cv::INTER_LINEAR);
        QImage out(to, source.format());
        ImageScale::upscale(source, out);
        QVERIFY2(largestDifference(out, expected) <= 1, qPrintable(QString::number(largestDifference(out, expected))));
    }
};

QTEST_MAIN(ImageWarpTest)
#include "tst_ImageWarp.moc"
