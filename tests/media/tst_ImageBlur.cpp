// The background blur against OpenCV's GaussianBlur of the whole frame with
// the same sigma: the pyramid, the blur at its levels and the way back up
// must together stay that Gaussian, at every value and frame size.
#include "media/ImageBlurSP.h"
#include "media/ImageGaussian.h"
#include "media/ImageMat.h"
#include "media/ImageScale.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

CameraSetting control(long value)
{
    CameraSetting s;
    s.value = qint32(value);
    s.step = 1;
    s.min = 0;
    s.max = 100;
    return s;
}

// Edges, stripes of several widths and noise: detail at every scale.
QImage scene(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(5);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int stripe = ((x / (1 + y * 16 / h)) % 2) * 120;
            const int noise = int(random.bounded(40));
            row[x] = qRgb(std::min(255, stripe + noise), (x * 255) / w, y < h / 2 ? 30 + noise : 220 - noise);
        }
    }
    QPainter(&image).fillRect(w / 3, h / 4, w / 4, h / 3, Qt::white);
    return image;
}

struct Difference {
    double mean = 0;
    int largest = 0;
};

Difference compare(const QImage& a, const QImage& b)
{
    Difference d;
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; ++i) {
            const int e = std::abs(int(p[i]) - int(q[i]));
            sum += e;
            d.largest = std::max(d.largest, e);
        }
    }
    d.mean = double(sum) / (double(a.width()) * a.height() * 4);
    return d;
}

// The Gaussian itself: its kernel sampled out to 4 sigma, summed in floating
// point, edges mirrored, rounded once.
QImage exactGaussian(const QImage& source, double sigma)
{
    cv::Mat pixels;
    constMatOf(source).convertTo(pixels, CV_32FC4);
    const int radius = int(std::ceil(4.0 * sigma));
    cv::Mat kernel(2 * radius + 1, 1, CV_64F);
    double sum = 0;
    for (int k = -radius; k <= radius; ++k)
        sum += kernel.at<double>(k + radius) = std::exp(-double(k * k) / (2.0 * sigma * sigma));
    kernel /= sum;
    cv::Mat blurred;
    cv::sepFilter2D(pixels, blurred, CV_32F, kernel, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);
    QImage out(source.size(), source.format());
    cv::Mat outMat = matOf(out);
    blurred.convertTo(outMat, CV_8UC4);
    return out;
}

QImage openCvBlur(const QImage& source, double sigma)
{
    QImage out(source.size(), source.format());
    cv::Mat outMat = matOf(out);
    cv::GaussianBlur(constMatOf(source), outMat, cv::Size(), sigma, sigma, cv::BORDER_REFLECT_101);
    return out;
}

} // namespace

class ImageBlurTest : public QObject {
    Q_OBJECT

private slots:
    void matchesGaussianOfTheFrame_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<long>("value");
        for (const QSize size : {QSize(640, 360), QSize(1280, 720), QSize(1920, 1080)})
            for (long value : {2L, 5L, 8L, 10L, 16L, 25L, 33L, 40L, 50L, 100L})
                QTest::addRow("%dx%d at %ld", size.width(), size.height(), value) << size << value;
        // Odd sides: the half-size level the upscale reads is made whole.
        QTest::newRow("641x361 at 5") << QSize(641, 361) << 5L;
    }

    void matchesGaussianOfTheFrame()
    {
        QFETCH(QSize, size);
        QFETCH(long, value);
        const QImage frame = scene(size.width(), size.height());
        ImageBlurSP blur(nullptr);
        const QImage ours = blur.processImage(frame, float(size.width()), float(size.height()), control(value));
        const double sigma = ImageBlurSP::radius(float(size.width()), float(size.height()), control(value));
        // The smallest blurs come out as wide as the pyramid's first step
        // and the way back up make them: about 0.9 px.
        const Difference d = compare(ours, openCvBlur(frame, std::max(sigma, 0.9)));
        QVERIFY2(d.mean <= 2.0 && d.largest <= 50,
                 qPrintable(QStringLiteral("mean %1, largest %2").arg(d.mean).arg(d.largest)));
    }

    // Half strength, the middle of the control, at each frame size: close to
    // the exact Gaussian on average, not only within the bounds above.
    void halfStrengthIsCloseToTheGaussian_data()
    {
        QTest::addColumn<QSize>("size");
        for (const QSize size : {QSize(640, 360), QSize(1280, 720), QSize(1920, 1080)})
            QTest::addRow("%dx%d", size.width(), size.height()) << size;
    }

    void halfStrengthIsCloseToTheGaussian()
    {
        QFETCH(QSize, size);
        const QImage frame = scene(size.width(), size.height());
        ImageBlurSP blur(nullptr);
        const QImage ours = blur.processImage(frame, float(size.width()), float(size.height()), control(50));
        const double sigma = ImageBlurSP::radius(float(size.width()), float(size.height()), control(50));
        const Difference d = compare(ours, exactGaussian(frame, sigma));
        QVERIFY2(d.mean <= 0.8 && d.largest <= 30,
                 qPrintable(QStringLiteral("mean %1, largest %2").arg(d.mean).arg(d.largest)));
    }

    // The blur of a level alone, at sizes down to fewer pixels than the
    // kernel has taps, where the mirrored edges fold more than once.
    void levelBlurMatchesOpenCv_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("sigma");
        QTest::newRow("eighth, wide") << QSize(160, 90) << 2.98;
        QTest::newRow("quarter") << QSize(320, 180) << 0.96;
        QTest::newRow("half, narrow") << QSize(640, 360) << 0.47;
        QTest::newRow("odd width") << QSize(81, 45) << 1.5;
        QTest::newRow("tiny") << QSize(3, 2) << 2.0;
        QTest::newRow("one pixel") << QSize(1, 1) << 1.0;
    }

    void levelBlurMatchesOpenCv()
    {
        QFETCH(QSize, size);
        QFETCH(double, sigma);
        const QImage source = scene(size.width(), size.height());
        QImage ours;
        ImageGaussian::blur(source, ours, sigma);
        QCOMPARE(ours.size(), size);
        const Difference d = compare(ours, openCvBlur(source, sigma));
        // Weights in 1/128 and two roundings: a few steps at most.
        QVERIFY2(d.mean <= 1.0 && d.largest <= 3,
                 qPrintable(QStringLiteral("mean %1, largest %2").arg(d.mean).arg(d.largest)));
    }

    // The smoothing's three taps (up to 32): their weights, their mirrored
    // edges and their SIMD rows against OpenCV's filter with the same taps.
    void threeTapsMatchOpenCv_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("variance");
        QTest::newRow("half of 720p, narrow") << QSize(640, 360) << 0.05;
        QTest::newRow("half of 720p, widest") << QSize(640, 360) << 0.5;
        QTest::newRow("odd width") << QSize(81, 45) << 0.3;
        QTest::newRow("tiny") << QSize(3, 2) << 0.45;
        QTest::newRow("one pixel") << QSize(1, 1) << 0.4;
    }

    void threeTapsMatchOpenCv()
    {
        QFETCH(QSize, size);
        QFETCH(double, variance);
        const QImage source = scene(size.width(), size.height());
        QImage ours;
        ImageGaussian::blurSmoothed(source, ours, ImageGaussian::smoothing(variance));
        QCOMPARE(ours.size(), size);
        const double a = variance / 2.0;
        const cv::Mat taps = (cv::Mat_<double>(3, 1) << a, 1.0 - 2.0 * a, a);
        QImage expected(size, source.format());
        cv::Mat expectedMat = matOf(expected);
        cv::sepFilter2D(constMatOf(source), expectedMat, -1, taps, taps, cv::Point(-1, -1), 0.0,
                        cv::BORDER_REFLECT_101);
        const Difference d = compare(ours, expected);
        // Weights in 1/128 and two roundings.
        QVERIFY2(d.mean <= 0.6 && d.largest <= 2,
                 qPrintable(QStringLiteral("mean %1, largest %2").arg(d.mean).arg(d.largest)));
    }

    // The three taps are made as the middle pixel moved towards its
    // neighbours' mean (rounded up), for less work than three products: the
    // same bytes on every processor's path (this test runs again with the
    // wider ones turned off), widths ending inside a vector included.
    void threeTapsAreTheMeanMovedIn_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("smoothing");
        QTest::newRow("narrowest, odd width") << QSize(81, 45) << 1;
        QTest::newRow("middle, 720p's half") << QSize(640, 6) << 17;
        QTest::newRow("widest, one vector and a rest") << QSize(23, 9) << 32;
    }

    void threeTapsAreTheMeanMovedIn()
    {
        QFETCH(QSize, size);
        QFETCH(int, smoothing);
        const QImage source = scene(size.width(), size.height());
        QImage ours;
        ImageGaussian::blurSmoothed(source, ours, smoothing);
        const int w = size.width();
        const int h = size.height();
        auto mirror = [](int i, int n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; };
        auto moved = [&](int l, int c, int r) {
            return (c * (128 - 2 * smoothing) + ((l + r + 1) >> 1) * 2 * smoothing + 64) >> 7;
        };
        // Down, then across.
        std::vector<int> down(size_t(w) * size_t(h) * 4);
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * 4; ++i)
                down[size_t(y) * size_t(w) * 4 + size_t(i)] = moved(source.constScanLine(mirror(y - 1, h))[i],
                                                                   source.constScanLine(y)[i],
                                                                   source.constScanLine(mirror(y + 1, h))[i]);
        for (int y = 0; y < h; ++y) {
            const int* row = down.data() + size_t(y) * size_t(w) * 4;
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    const int expected
                        = moved(row[mirror(x - 1, w) * 4 + c], row[x * 4 + c], row[mirror(x + 1, w) * 4 + c]);
                    if (ours.constScanLine(y)[x * 4 + c] != expected)
                        QFAIL(qPrintable(QStringLiteral("differs at %1,%2").arg(x).arg(y)));
                }
        }
    }

    // Beyond three taps the smoothing takes five, two rounds of three taps
    // of half the variance each: at 64 the binomial 1 4 6 4 1, at its widest
    // (the quarter's) a third each.
    void fiveTapSmoothingMatchesOpenCv_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("smoothing");
        QTest::newRow("half of 1080p, binomial") << QSize(960, 540) << 64;
        QTest::newRow("quarter of 720p, widest") << QSize(320, 180) << 85;
        QTest::newRow("eighth of 720p") << QSize(160, 90) << 36;
        QTest::newRow("odd width") << QSize(81, 45) << 50;
        QTest::newRow("fewer pixels than taps") << QSize(3, 2) << 60;
    }

    void fiveTapSmoothingMatchesOpenCv()
    {
        QFETCH(QSize, size);
        QFETCH(int, smoothing);
        const QImage source = scene(size.width(), size.height());
        QImage ours;
        ImageGaussian::blurSmoothed(source, ours, smoothing);
        QCOMPARE(ours.size(), size);
        const double a = smoothing / 256.0;
        // a, 1 − 2a, a convolved with itself.
        const double b = 1.0 - 2.0 * a;
        const cv::Mat five = (cv::Mat_<double>(5, 1) << a * a, 2 * a * b, b * b + 2 * a * a, 2 * a * b, a * a);
        QImage expected(size, source.format());
        cv::Mat expectedMat = matOf(expected);
        cv::sepFilter2D(constMatOf(source), expectedMat, -1, five, five, cv::Point(-1, -1), 0.0,
                        cv::BORDER_REFLECT_101);
        const Difference d = compare(ours, expected);
        // Five weights rounded to 1/128, two roundings.
        QVERIFY2(d.mean <= 0.6 && d.largest <= 3,
                 qPrintable(QStringLiteral("mean %1, largest %2").arg(d.mean).arg(d.largest)));
    }

    // Between runs the rate gate hands back the last level; one the upscale
    // halves from the frame must come from the frame given, as the last
    // frame's pixels may be gone.
    void gatedHalvedLevelReadsTheFrameGiven()
    {
        ImageBlurSP blur(nullptr);
        qint64 now = 1000;
        blur.setClock([&now] { return now; });
        const CameraSetting small = control(5);
        {
            const QImage first = scene(640, 360);
            const ImageBlurSP::Level level = blur.processLevel(first, 640, 360, small);
            QVERIFY(level.halved);
            QCOMPARE(level.image.cacheKey(), first.cacheKey());
        }
        now += 5; // within the gate
        const QImage second = scene(640, 360);
        const ImageBlurSP::Level gated = blur.processLevel(second, 640, 360, small);
        QVERIFY(gated.halved);
        QCOMPARE(gated.image.cacheKey(), second.cacheKey());
    }

    // The chain takes the level and scales it up itself: it must get what
    // the whole-frame blur shows.
    void levelScaledUpIsTheFrameBlur_data()
    {
        QTest::addColumn<long>("value");
        QTest::newRow("no blur at this size") << 1L; // sigma 0.08 at 640 px
        QTest::newRow("half") << 10L;
        QTest::newRow("half, three taps left to the upscale") << 20L; // sigma 1.6
        QTest::newRow("quarter, three taps left to the upscale") << 40L; // sigma 3.2
        QTest::newRow("quarter") << 50L;
        QTest::newRow("quarter, five taps left to the upscale") << 60L; // sigma 4.8
        QTest::newRow("eighth, five taps left to the upscale") << 80L; // sigma 6.4
        QTest::newRow("eighth") << 100L;
    }

    void levelScaledUpIsTheFrameBlur()
    {
        QFETCH(long, value);
        const QImage frame = scene(640, 360);
        ImageBlurSP whole(nullptr);
        ImageBlurSP level(nullptr);
        const QImage expected = whole.processImage(frame, 640, 360, control(value));
        QImage scaled(frame.size(), frame.format());
        const ImageBlurSP::Level small = level.processLevel(frame, 640, 360, control(value));
        ImageScale::upscale(small.image, scaled, scaled.rect(), small.smooth, small.halved);
        QCOMPARE(compare(scaled, expected).largest, 0);
    }
};

QTEST_MAIN(ImageBlurTest)
#include "tst_ImageBlur.moc"
