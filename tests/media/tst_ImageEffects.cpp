/*
 * Tests the tone, blur, rotation and person segmentation effects and the shared quarter-size image
 * of EffectContext. Before each test, init installs a simulated World whose person segmenter
 * returns a scripted mask and counts its calls. Effects that are given setClock read the test's
 * _now, so each test moves time by adding to it, and the effect's rate gate decides whether a call
 * runs or hands back the last output. The helpers build solid frames and CameraSetting controls
 * with an explicit range and default.
 */
#include "media/EffectContext.h"
#include "media/ImageBlurSP.h"
#include "media/ImageRotateSP.h"
#include "media/ImageScale.h"
#include "media/ImageToneSP.h"
#include "media/PersonSegmentationSP.h"
#include "platform/sim/PersonSegmenter.h"
#include "platform/sim/World.h"

#include "MessageCounter.h"

#include <QPainter>
#include <QtTest>

#include <barrier>
#include <limits>
#include <thread>

namespace {

// Opaque one-colour frame in the premultiplied format the effects take, 1280x720 unless sized.
QImage solid(QColor colour, int w = 1280, int h = 720)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(colour);
    return img;
}

// Does no clamping of its own, so out-of-range cases reach the effects' own range handling.
CameraSetting control(long value, long min, long max, long def)
{
    CameraSetting s;
    s.value = value;
    s.step = 1;
    s.min = min;
    s.max = max;
    s.defaultValue = def;
    return s;
}

// Keeps alpha, so comparing with an opaque Qt colour also checks that the pixel is opaque.
QColor pixelAt(const QImage& img, int x, int y)
{
    return QColor::fromRgba(img.pixel(x, y));
}

} // namespace

class ImageEffectsTest : public QObject {
    Q_OBJECT
private:
    // Installed anew before each test; its scripted segmenter and call count start fresh.
    std::shared_ptr<platform::sim::World> _world;
    // Fake time in milliseconds, reset to 1000 before each test; effects given a clock lambda read
    // it.
    qint64 _now = 1000;

private slots:
    void init()
    {
        _world = platform::sim::World::install();
        _now = 1000;
    }

    void nullImageGivesNull()
    {
        ImageToneSP tone(nullptr);
        ImageBlurSP blur(nullptr);
        ImageRotateSP rotate(nullptr);
        PersonSegmentationSP segmentation(nullptr);
        const CameraSetting s = control(30, 0, 100, 50);
        QVERIFY(tone.processImage(QImage(), 1280, 720, s).isNull());
        QVERIFY(blur.processImage(QImage(), 1280, 720, s).isNull());
        QVERIFY(rotate.processImage(QImage(), 1280, 720, control(1, 0, 2, 0), control(0, -20, 20, 0)).isNull());
        QVERIFY(segmentation.processImage(QImage(), 1280, 720, CameraSetting()).isNull());
        // No call reached the segmenter: a null frame stops before segmentation.
        QCOMPARE(_world->personSegmenter->calls(), 0);
    }

    void rateGate_data()
    {
        // At 35 runs a second a gap of 27 ms is still skipped and 28 ms already runs; at 1000 a
        // second only a gap of 0 is skipped.
        QTest::addColumn<bool>("slowEffect"); // 35 runs a second, else 1000
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("secondRuns");
        QTest::newRow("35/s, 0 ms") << true << 0 << false;
        QTest::newRow("35/s, 10 ms") << true << 10 << false;
        QTest::newRow("35/s, 27 ms") << true << 27 << false;
        QTest::newRow("35/s, 28 ms") << true << 28 << true;
        QTest::newRow("35/s, 33 ms") << true << 33 << true;
        QTest::newRow("1000/s, 0 ms") << false << 0 << false;
        QTest::newRow("1000/s, 1 ms") << false << 1 << true;
    }

    // Red first, blue second: a skipped run still shows red.
    void rateGate()
    {
        QFETCH(bool, slowEffect);
        QFETCH(int, gapMs);
        QFETCH(bool, secondRuns);
        std::unique_ptr<SubProcessor> effect;
        if (slowEffect)
            effect = std::make_unique<ImageBlurSP>(nullptr);
        else
            effect = std::make_unique<ImageToneSP>(nullptr);
        effect->setClock([this] { return _now; });
        // Blur at 0 and tone at its middle value both leave a solid colour as it is, so the output
        // pixel shows which input was processed.
        const CameraSetting s = slowEffect ? control(0, 0, 100, 0) : control(50, 0, 100, 50);
        const QImage first = effect->processImage(solid(Qt::red), 1280, 720, s);
        QCOMPARE(pixelAt(first, 5, 5), QColor(Qt::red));
        _now += gapMs;
        const QImage second = effect->processImage(solid(Qt::blue), 1280, 720, s);
        // A skipped call returns the previous output, red, although the frame given is blue.
        QCOMPARE(pixelAt(second, 5, 5), secondRuns ? QColor(Qt::blue) : QColor(Qt::red));
    }

    void segmentationReusesItsMaskWithinTheGate()
    {
        QImage mask(256, 144, QImage::Format_Grayscale8);
        mask.fill(200);
        _world->personSegmenter->setScriptedMask(mask);
        PersonSegmentationSP segmentation(nullptr);
        segmentation.setClock([this] { return _now; });
        const QImage frame = solid(Qt::gray);
        // The first call runs the segmenter; the output's first byte is the scripted fill value.
        QCOMPARE(segmentation.processImage(frame, 1280, 720, CameraSetting()).constScanLine(0)[0], uchar(200));
        _now += 10;
        // 10 ms later the gate reuses the mask, so the segmenter count stays at 1.
        QVERIFY(!segmentation.processImage(frame, 1280, 720, CameraSetting()).isNull());
        QCOMPARE(_world->personSegmenter->calls(), 1);
        // 40 ms after the first run the gate opens and the segmenter runs a second time.
        _now += 30;
        segmentation.processImage(frame, 1280, 720, CameraSetting());
        QCOMPARE(_world->personSegmenter->calls(), 2);
    }

    void nobodyInViewGivesNoMask()
    {
        // An empty scripted mask stands for nobody in view.
        _world->personSegmenter->setScriptedMask(QImage());
        PersonSegmentationSP segmentation(nullptr);
        QTest::ignoreMessage(QtWarningMsg, "No person detected.");
        QVERIFY(segmentation.processImage(solid(Qt::gray), 1280, 720, CameraSetting()).isNull());
    }

    // Once the person leaves, a frame within the gate must not get their old mask back.
    void maskGoneOnceThePersonLeaves()
    {
        QImage mask(256, 144, QImage::Format_Grayscale8);
        mask.fill(200);
        _world->personSegmenter->setScriptedMask(mask);
        PersonSegmentationSP segmentation(nullptr);
        segmentation.setClock([this] { return _now; });
        const QImage frame = solid(Qt::gray);
        QVERIFY(!segmentation.processImage(frame, 1280, 720, CameraSetting()).isNull());
        _now += 30;
        // The segmenter now finds nobody, 30 ms after the first run, so this call runs it.
        _world->personSegmenter->setScriptedMask(QImage());
        QTest::ignoreMessage(QtWarningMsg, "No person detected.");
        QVERIFY(segmentation.processImage(frame, 1280, 720, CameraSetting()).isNull());
        _now += 10;
        // Within the gate the earlier empty result is kept, not the mask from before it.
        QVERIFY(segmentation.processImage(frame, 1280, 720, CameraSetting()).isNull());
        QVERIFY(segmentation.getOutputImage().isNull());
    }

    // With nobody in view the warning comes once, not with every frame; it
    // comes again only after someone was seen.
    void nobodyInViewLoggedOnce()
    {
        QImage mask(256, 144, QImage::Format_Grayscale8);
        mask.fill(200);
        PersonSegmentationSP segmentation(nullptr);
        segmentation.setClock([this] { return _now; });
        const QImage frame = solid(Qt::gray);
        MessageCounter nobody(QStringLiteral("No person detected"));
        // Each frame advances 30 ms, enough to pass the gate, so every frame calls the segmenter:
        // 5 + 2 + 3 gives the 10 calls counted at the end.
        auto frames = [&](const QImage& scripted, int n) {
            _world->personSegmenter->setScriptedMask(scripted);
            for (int i = 0; i < n; ++i) {
                _now += 30;
                segmentation.processImage(frame, 1280, 720, CameraSetting());
            }
        };
        frames(QImage(), 5);
        QCOMPARE(nobody.count(), 1);
        frames(mask, 2);
        // Frames with someone in view log nothing.
        QCOMPARE(nobody.count(), 1);
        frames(QImage(), 3);
        // After someone was seen, the next stretch of empty frames logs once more.
        QCOMPARE(nobody.count(), 2);
        QCOMPARE(_world->personSegmenter->calls(), 10);
    }

    void skinMask_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<double>("expected");
        QTest::addColumn<double>("tolerance");
        // Colours with no hue still get a small mask of 0.074; skin tones get exactly 1 and
        // colours far from skin exactly 0.
        QTest::newRow("grey") << QColor(128, 128, 128) << 0.074 << 0.002;
        QTest::newRow("black") << QColor(0, 0, 0) << 0.074 << 0.002;
        QTest::newRow("light skin") << QColor(224, 172, 140) << 1.0 << 0.0;
        QTest::newRow("dark skin") << QColor(120, 80, 60) << 1.0 << 0.0;
        QTest::newRow("blue") << QColor(30, 60, 200) << 0.0 << 0.0;
        QTest::newRow("green") << QColor(40, 180, 60) << 0.0 << 0.0;
        QTest::newRow("pure red") << QColor(255, 0, 0) << 0.0 << 0.0;
    }

    void skinMask()
    {
        QFETCH(QColor, colour);
        QFETCH(double, expected);
        QFETCH(double, tolerance);
        // Channels are passed as fractions from 0 to 1.
        const float m = ImageToneSP::skinMask(colour.redF(), colour.greenF(), colour.blueF());
        QVERIFY2(qAbs(m - expected) <= tolerance + 1e-6, qPrintable(QString::number(m)));
    }

    // Runs of 32-byte blocks from x, all clear or all not, end where a
    // block differs; a short last block counts as one.
    void blockRunsEndWhereClearnessChanges_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("set"); // the one non-zero byte, -1 for none
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<int>("end");
        QTest::newRow("all clear") << 100 << -1 << 0 << true << 100;
        // With the byte at 40 set, the clear block 0..31 is followed by the set block 32..63, so
        // the run ends at 32.
        QTest::newRow("up to a set block") << 100 << 40 << 0 << true << 32;
        QTest::newRow("from the set block") << 100 << 40 << 32 << false << 64;
        // Blocks 0..95 are clear; the short last block 96..99 holds the set byte, so the clear run
        // ends at 96.
        QTest::newRow("short last block set") << 100 << 97 << 0 << true << 96;
        QTest::newRow("from the short last block") << 100 << 97 << 96 << false << 100;
        // Blocks start at 5: 5..36 is clear, 37..68 holds byte 38, so the run ends at 37.
        QTest::newRow("blocks counted from x") << 100 << 38 << 5 << true << 37;
        // A row of 20 is one short block, set by byte 3, so the run covers the whole row.
        QTest::newRow("narrower than a block") << 20 << 3 << 0 << false << 20;
        QTest::newRow("set run to the end") << 70 << 69 << 64 << false << 70;
    }

    void blockRunsEndWhereClearnessChanges()
    {
        QFETCH(int, width);
        QFETCH(int, set);
        QFETCH(int, from);
        QFETCH(bool, clear);
        QFETCH(int, end);
        // Room past the row: a run must not read it as its own.
        std::vector<uchar> mask(size_t(width) + 64, 0);
        std::fill(mask.begin() + width, mask.end(), uchar(255));
        if (set >= 0)
            mask[size_t(set)] = 1;
        // Starts as the opposite of the expected answer, so the comparison below proves blockRun
        // sets it.
        bool wasClear = !clear;
        QCOMPARE(ImageToneSP::blockRun(mask.data(), from, width, wasClear), end);
        QCOMPARE(wasClear, clear);
    }

    void hueAngle_data()
    {
        QTest::addColumn<long>("value");
        QTest::addColumn<double>("angle");
        // The angle falls linearly from 0.5 at 0 through 0 at 50 to -0.5 at 100; 75 gives -0.25,
        // and values outside the range take the nearer end.
        QTest::newRow("0") << 0L << 0.5;
        QTest::newRow("50") << 50L << 0.0;
        QTest::newRow("100") << 100L << -0.5;
        QTest::newRow("75") << 75L << -0.25;
        QTest::newRow("below the range") << std::numeric_limits<long>::min() << 0.5;
        QTest::newRow("above the range") << 250L << -0.5;
    }

    void hueAngle()
    {
        QFETCH(long, value);
        QFETCH(double, angle);
        QCOMPARE(ImageToneSP::hueAngle(control(value, 0, 100, 50)), angle);
    }

    // Skin at 0 turns towards yellow, at 100 towards magenta; grey barely moves
    // (its mask is 0.074) and the middle setting changes nothing.
    void toneDirectionAndReach()
    {
        const QColor skin(200, 140, 110);
        auto run = [&](long value, QColor colour) {
            // A new effect for each run, so no rate gate or earlier output can affect the result.
            ImageToneSP tone(nullptr);
            return pixelAt(tone.processImage(solid(colour, 320, 180), 320, 180, control(value, 0, 100, 50)), 160, 90);
        };
        const QColor yellower = run(0, skin);
        const QColor redder = run(100, skin);
        // Turning skin towards yellow raises green by more than 10 steps, and towards magenta
        // lowers it by more than 10.
        QVERIFY2(yellower.green() > skin.green() + 10, qPrintable(yellower.name()));
        QVERIFY2(redder.green() < skin.green() - 10, qPrintable(redder.name()));
        QCOMPARE(run(50, skin), skin);
        const QColor blue(30, 60, 200);
        // Blue has a mask of 0, so even the strongest setting leaves it unchanged.
        QCOMPARE(run(0, blue), blue);
        // Rotation about the grey axis keeps grey grey.
        const QColor grey(128, 128, 128);
        QCOMPARE(run(0, grey), grey);
    }

    void toneOnlyReachesSkin()
    {
        QImage frame = solid(QColor(30, 60, 200), 640, 360);
        // The left half is skin and the right half is blue; only the left half may change.
        QPainter(&frame).fillRect(0, 0, 320, 360, QColor(200, 140, 110));
        ImageToneSP tone(nullptr);
        const QImage out = tone.processImage(frame, 640, 360, control(0, 0, 100, 50));
        QVERIFY(pixelAt(out, 100, 180) != QColor(200, 140, 110));
        QCOMPARE(pixelAt(out, 540, 180), QColor(30, 60, 200));
        QCOMPARE(out.size(), frame.size());
    }

    // Every pixel of a plain picture moves to the hue-turned colour by its
    // mask, as the turn matrix says; on a width that leaves a few pixels over
    // after whole groups of eight.
    void toneMatchesTheHueTurn_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<long>("value");
        QTest::newRow("skin to yellow") << QColor(200, 140, 110) << 0L;
        QTest::newRow("skin to magenta") << QColor(200, 140, 110) << 100L;
        QTest::newRow("light skin, 20") << QColor(235, 190, 165) << 20L;
        QTest::newRow("dark skin, 85") << QColor(120, 75, 55) << 85L;
        QTest::newRow("near the mask's edge") << QColor(180, 150, 120) << 0L;
        QTest::newRow("saturated red") << QColor(250, 40, 30) << 100L;
        QTest::newRow("blue, no skin") << QColor(30, 60, 200) << 0L;
    }

    void toneMatchesTheHueTurn()
    {
        QFETCH(QColor, colour);
        QFETCH(long, value);
        // A width of 45 is five groups of eight with 5 pixels left over.
        const QImage frame = solid(colour, 45, 12);
        ImageToneSP tone(nullptr);
        const QImage out = tone.processImage(frame, 45, 12, control(value, 0, 100, 50));
        // The mask is rounded to 8 bits as a weight in 256ths; adding mask8 >> 7 maps 255 to
        // exactly 256/256, while 128 becomes 129/256.
        const int mask8 = int(ImageToneSP::skinMask(colour.redF(), colour.greenF(), colour.blueF()) * 255.f + 0.5f);
        const double weight = (mask8 + (mask8 >> 7)) / 256.0;
        // Nine entries read by rows: row c combines red, green and blue into output channel c.
        const auto m = ImageToneSP::hueMatrix(ImageToneSP::hueAngle(control(value, 0, 100, 50)));
        const double rgb[3] = {double(colour.red()), double(colour.green()), double(colour.blue())};
        int expected[3];
        for (int c = 0; c < 3; ++c) {
            // The turned colour is clamped to 0..255 before blending it into the original by the
            // mask weight; each channel may differ from this by 1.
            const double turned = std::clamp(m[size_t(3 * c)] * rgb[0] + m[size_t(3 * c + 1)] * rgb[1]
                                                 + m[size_t(3 * c + 2)] * rgb[2],
                                             0.0, 255.0);
            expected[c] = int(std::lround(rgb[c] + (turned - rgb[c]) * weight));
        }
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                const QRgb p = out.pixel(x, y);
                const int got[3] = {qRed(p), qGreen(p), qBlue(p)};
                for (int c = 0; c < 3; ++c)
                    QVERIFY2(std::abs(got[c] - expected[c]) <= 1,
                             qPrintable(QStringLiteral("(%1, %2) channel %3: %4, expected %5")
                                            .arg(x)
                                            .arg(y)
                                            .arg(c)
                                            .arg(got[c])
                                            .arg(expected[c])));
                // Alpha stays opaque whatever the tone does.
                QCOMPARE(qAlpha(p), 255);
            }
        }
    }

    void blurRadius_data()
    {
        QTest::addColumn<long>("value");
        QTest::addColumn<float>("w");
        QTest::addColumn<float>("h");
        QTest::addColumn<double>("radius");
        // The radius scales with the frame: 1080p is 1.5 times 720p, so 100 gives 24 instead of
        // 16; values outside 0..100 take the nearer end.
        QTest::newRow("100 at 720p") << 100L << 1280.f << 720.f << 16.0;
        QTest::newRow("50 at 720p") << 50L << 1280.f << 720.f << 8.0;
        QTest::newRow("0") << 0L << 1280.f << 720.f << 0.0;
        QTest::newRow("100 at 1080p") << 100L << 1920.f << 1080.f << 24.0;
        // Far beyond the range once asked OpenCV for a kernel it cannot make.
        QTest::newRow("above the range") << 1000000000000L << 1280.f << 720.f << 16.0;
        QTest::newRow("below the range") << -5L << 1280.f << 720.f << 0.0;
    }

    void blurRadius()
    {
        QFETCH(long, value);
        QFETCH(float, w);
        QFETCH(float, h);
        QFETCH(double, radius);
        QCOMPARE(ImageBlurSP::radius(w, h, control(value, 0, 100, 0)), radius);
    }

    // A sharp edge spreads by about the radius, whatever size the blur runs at.
    void blurSpreadsAnEdge_data()
    {
        QTest::addColumn<long>("value");
        QTest::newRow("small radius, half size") << 10L;
        QTest::newRow("medium radius, quarter size") << 30L;
        QTest::newRow("large radius, eighth size") << 100L;
    }

    void blurSpreadsAnEdge()
    {
        QFETCH(long, value);
        QImage frame = solid(Qt::black);
        // Black on the left, white from x 640 on: one sharp vertical edge.
        QPainter(&frame).fillRect(640, 0, 640, 720, Qt::white);
        ImageBlurSP blur(nullptr);
        const QImage out = blur.processImage(frame, 1280, 720, control(value, 0, 100, 0));
        const double sigma = ImageBlurSP::radius(1280, 720, control(value, 0, 100, 0));
        // One sigma into the dark side a Gaussian edge is at about 16 %.
        const int oneSigma = qGray(out.pixel(int(std::lround(640 - sigma - 0.5)), 360));
        QVERIFY2(oneSigma > 25 && oneSigma < 60, qPrintable(QString::number(oneSigma)));
        // Far from the edge each side stays at its own level within 3 steps.
        QVERIFY(qGray(out.pixel(5, 360)) < 3);
        QVERIFY(qGray(out.pixel(1275, 360)) > 252);
        // The edges reflect: no dark or transparent rim.
        QCOMPARE(qAlpha(out.pixel(0, 0)), 255);
        // The top-right corner stays white: the blur mirrors the edge instead of reading black or
        // transparent outside it.
        QVERIFY(qGray(out.pixel(1279, 0)) > 252);
    }

    void rotationTransform_data()
    {
        QTest::addColumn<long>("mode");
        QTest::addColumn<long>("fine");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("angle");
        // Modes 1 and 2 turn by a quarter, -π/2; Crop scales by the frame's aspect, 1280/720. The
        // fine value enters halved, 20 as 10 and -7 as -3.5, adding its angle and a scale term
        // weighted 1.35 alone or 0.4 under Crop.
        QTest::newRow("vertical") << 1L << 0L << 0.984375 << -1.5707963267948966;
        QTest::newRow("crop") << 2L << 0L << 1280.0 / 720.0 << -1.5707963267948966;
        QTest::newRow("fine 20") << 0L << 20L << 1.0 + double(10.f * 0.017444445f) * 1.35 << double(0.017444445f * 10.f);
        QTest::newRow("fine -7") << 0L << -7L << 1.0 + double(3.5f * 0.017444445f) * 1.35 << double(0.017444445f * -3.5f);
        QTest::newRow("crop fine 4") << 2L << 4L << (double(2.f * 0.017444445f) * 0.4 + 1.0) * 1280.0 / 720.0
                                     << double(0.017444445f * 2.f) - 1.5707963267948966;
    }

    void rotationTransform()
    {
        QFETCH(long, mode);
        QFETCH(long, fine);
        QFETCH(double, scale);
        QFETCH(double, angle);
        const auto t = ImageRotateSP::transformFor(mode, fine, 1280, 720);
        QVERIFY2(qAbs(t.scale - scale) < 1e-6, qPrintable(QString::number(t.scale, 'f', 7)));
        QVERIFY2(qAbs(t.angle - angle) < 1e-6, qPrintable(QString::number(t.angle, 'f', 7)));
    }

    void rotationFigures()
    {
        // Fine 20 gives 1 + 10 × 0.017444445 × 1.35, about 1.2355.
        QVERIFY(qAbs(ImageRotateSP::transformFor(0, 20, 1280, 720).scale - 1.2355) < 1e-4);
        // 285.625 equals (1280 − 708.75) / 2, where 708.75 is 720 times the vertical scale
        // 0.984375.
        QCOMPARE(ImageRotateSP::pillarWidth(0, 1280, 720), 285.625f);
    }

    // A marker at the top of the picture lands on the right in "Vertical";
    // the pillars are opaque black.
    void verticalTurnsTopToTheRight()
    {
        QImage frame = solid(QColor(40, 40, 40));
        // A red marker at the top centre, x 600..680 and y 0..60.
        QPainter(&frame).fillRect(600, 0, 80, 60, Qt::red);
        ImageRotateSP rotate(nullptr);
        const QImage out = rotate.processImage(frame, 1280, 720, control(1, 0, 2, 0), control(0, -20, 20, 0));
        QCOMPARE(out.size(), frame.size());
        // Turned picture spans x 285.6 .. 994.4; the top row lands at its right edge.
        QCOMPARE(pixelAt(out, 970, 360), QColor(Qt::red));
        QCOMPARE(pixelAt(out, 310, 360), QColor(40, 40, 40));
        QCOMPARE(pixelAt(out, 0, 0), QColor(Qt::black));
        // The pixels just left of 285.6 and from 994.4 on belong to the black pillars, while 287
        // is already inside the picture.
        QCOMPARE(pixelAt(out, 285, 700), QColor(Qt::black));
        QCOMPARE(pixelAt(out, 994, 10), QColor(Qt::black));
        QCOMPARE(pixelAt(out, 1279, 719), QColor(Qt::black));
        QVERIFY(pixelAt(out, 287, 360) != QColor(Qt::black));
    }

    // A quarter turn of a square picture moves every pixel onto another pixel:
    // turned about the true centre, nothing is interpolated.
    void quarterTurnIsExact()
    {
        QImage in(64, 64, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                in.setPixel(x, y, qRgb(x * 4, y * 4, (x + y) * 2));
        ImageRotateSP rotate(nullptr);
        // Crop of a square frame scales by 64/64 = 1, so only the quarter turn is applied.
        const QImage out = rotate.processImage(in, 64, 64, control(2, 0, 2, 0), control(0, -20, 20, 0));
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                wrong += out.pixel(x, y) != in.pixel(y, 63 - x);
        QCOMPARE(wrong, 0);
    }

    void cropFillsTheFrame_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("640x480") << QSize(640, 480);
        QTest::newRow("64x64") << QSize(64, 64);
    }

    // "Crop" scales the turned picture to exactly the frame's width: no rim
    // of the frame may be transparent (it shows as black).
    void cropFillsTheFrame()
    {
        QFETCH(QSize, size);
        const QImage frame = solid(Qt::gray, size.width(), size.height());
        ImageRotateSP rotate(nullptr);
        const QImage out = rotate.processImage(frame, size.width(), size.height(), control(2, 0, 2, 0),
                                               control(0, -20, 20, 0));
        // The two outer columns on each side and the top and bottom rows must keep the solid grey.
        for (int y = 0; y < size.height(); ++y)
            for (int x : {0, 1, size.width() - 2, size.width() - 1})
                QVERIFY2(out.pixel(x, y) == frame.pixel(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        for (int x = 0; x < size.width(); ++x)
            for (int y : {0, size.height() - 1})
                QVERIFY2(out.pixel(x, y) == frame.pixel(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }

    void controlsOutOfRange_data()
    {
        QTest::addColumn<long>("mode");
        QTest::addColumn<long>("fine");
        QTest::addColumn<long>("keptMode");
        QTest::addColumn<long>("keptFine");
        // Pillars far wider than the frame once overflowed the column numbers.
        QTest::newRow("vertical, fine far below") << 1L << -77777777777777L << 1L << -20L;
        QTest::newRow("vertical, fine largest") << 1L << std::numeric_limits<long>::max() << 1L << 20L;
        QTest::newRow("fine smallest") << 0L << std::numeric_limits<long>::min() << 0L << -20L;
        QTest::newRow("mode above") << 7L << 3L << 2L << 3L;
        QTest::newRow("mode below") << -1L << 0L << 0L << 0L;
    }

    // Values from a hand-edited settings file keep to the controls' ranges.
    void controlsOutOfRange()
    {
        QFETCH(long, mode);
        QFETCH(long, fine);
        QFETCH(long, keptMode);
        QFETCH(long, keptFine);
        QImage frame = solid(QColor(40, 40, 40), 320, 180);
        QPainter(&frame).fillRect(150, 0, 20, 15, Qt::red);
        ImageRotateSP rotate(nullptr);
        ImageRotateSP expected(nullptr);
        // Both effects are new, so both calls run; the clamped result must match a run with the
        // kept values pixel for pixel.
        const QImage out = rotate.processImage(frame, 320, 180, control(mode, 0, 2, 0), control(fine, -20, 20, 0));
        const QImage want
            = expected.processImage(frame, 320, 180, control(keptMode, 0, 2, 0), control(keptFine, -20, 20, 0));
        QCOMPARE(out, want);
    }

    void pillarsRebuiltOnlyWhenTheAngleChanges()
    {
        ImageRotateSP rotate(nullptr);
        rotate.setClock([this] { return _now; });
        const QImage frame = solid(Qt::gray);
        // Runs are 33 ms apart, so each one is processed and can rebuild the pillars.
        auto run = [&](long fine) {
            _now += 33;
            rotate.processImage(frame, 1280, 720, control(1, 0, 2, 0), control(fine, -20, 20, 0));
        };
        MessageCounter rebuilt(QStringLiteral("recreating black pillar background image"));
        run(0);
        QCOMPARE(rebuilt.count(), 1);
        run(4);
        run(4);
        run(4);
        // Changing to 4 rebuilds once; repeating 4 reuses the pillars, and going back to 0
        // rebuilds again.
        QCOMPARE(rebuilt.count(), 2);
        run(0);
        QCOMPARE(rebuilt.count(), 3);
    }

    // The output outlives the caller's buffer: the effect never keeps a view of it.
    // Threads asking for one frame's quarter at once each make a share of
    // it; one asking for another frame meanwhile waits for it to be done.
    // Every caller gets its own frame's two halvings, and keeps them.
    void quarterSharedBetweenThreads()
    {
        QImage frames[2];
        QImage expected[2];
        for (int k = 0; k < 2; ++k) {
            frames[k] = QImage(640, 360, QImage::Format_ARGB32_Premultiplied);
            QRandomGenerator random(quint32(k + 1));
            for (int y = 0; y < frames[k].height(); ++y) {
                auto* row = reinterpret_cast<quint32*>(frames[k].scanLine(y));
                for (int x = 0; x < frames[k].width(); ++x)
                    row[x] = random.generate() | 0xff000000u;
            }
            QImage half;
            ImageScale::halve(frames[k], half);
            // Two halvings make the expected quarter-size image.
            ImageScale::halve(half, expected[k]);
        }
        constexpr int kRounds = 40;
        // Three threads ask for frame 0 and the last asks for frame 1.
        constexpr int kThreads = 4; // the last on the other frame
        // A new view of the pixels each round, as the chain makes per frame.
        std::vector<QImage> views[2];
        // Each view wraps the frame's pixels without copying them.
        for (int k = 0; k < 2; ++k)
            for (int round = 0; round < kRounds; ++round)
                views[k].emplace_back(frames[k].constBits(), frames[k].width(), frames[k].height(),
                                      frames[k].bytesPerLine(), frames[k].format());
        EffectContext context;
        std::vector<QImage> results[kThreads];
        // Every round, all four threads call quarter at the same moment.
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const int k = t == kThreads - 1 ? 1 : 0;
                for (int round = 0; round < kRounds; ++round) {
                    start.arrive_and_wait();
                    // Results from earlier rounds are kept, so later calls must not change images
                    // already handed out.
                    results[t].push_back(context.quarter(views[k][size_t(round)]));
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t) {
            const int k = t == kThreads - 1 ? 1 : 0;
            for (int round = 0; round < kRounds; ++round)
                QVERIFY2(results[t][size_t(round)] == expected[k],
                         qPrintable(QStringLiteral("thread %1, round %2").arg(t).arg(round)));
        }
    }

    void outputOwnsItsPixels()
    {
        // Filled with 0x80 and then cleared after processing; the output must still hold 0x80.
        std::vector<uchar> buffer(1280 * 720 * 4, 0x80);
        const QImage view(buffer.data(), 1280, 720, 1280 * 4, QImage::Format_ARGB32_Premultiplied);
        ImageRotateSP rotate(nullptr);
        // Mode 0 with fine 0 applies no turn, so the output should match the input byte for byte.
        const QImage out = rotate.processImage(view, 1280, 720, control(0, 0, 2, 0), control(0, -20, 20, 0));
        std::fill(buffer.begin(), buffer.end(), 0);
        QCOMPARE(out.constBits()[0], uchar(0x80));
        QVERIFY(out.constBits() != buffer.data());
    }
};

QTEST_MAIN(ImageEffectsTest)
#include "tst_ImageEffects.moc"
