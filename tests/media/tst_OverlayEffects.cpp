/*
 * Tests the logo and text overlay processors, mostly on a 1280×720 frame. It checks where an
 * overlay lands for each alignment, margin and mirror setting, and that blending in place matches
 * both processImage and QPainter's source-over. It also checks when the cached overlay picture is
 * rebuilt, how logo and text size, opacity and mirroring come out, and that overlays build on a
 * worker thread. Settings go in as maps built from BaseSettings defaults with a few keys
 * overridden, and logo bytes are PNG-encoded. Two local ImageOverlaySP subclasses supply their own
 * picture, so placement and blending can be checked without decoding. Tests that count rebuilds
 * drive the processor's clock from a member value that they advance by hand.
 */
#include "core/BaseSettings.h"
#include "media/ImageOverlaySP.h"
#include "media/TextOverlaySP.h"

#include <QBuffer>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QThread>
#include <QtTest>

#include <limits>
#include <mutex>
#include <vector>

namespace {

using Map = QMap<QString, QVariant>;

// Starts from the group's default settings and overrides only the listed keys, in order, so each
// test names just the settings it cares about.
Map overlayMap(BaseSettings::Settings group, std::initializer_list<std::pair<BaseSettings::SubSettings, QVariant>> values)
{
    Map map = BaseSettings::defaults(group);
    for (const auto& [key, value] : values)
        BaseSettings::setSubSettingInMap(map, key, value);
    return map;
}

// Encodes the image as PNG bytes, the form in which the tests hand a logo to the ImageData
// setting.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Premultiplied ARGB32 filled with one colour, 1280×720 unless sizes are given; used both as
// frames and as logo sources.
QImage solid(QColor colour, int w = 1280, int h = 720)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(colour);
    return img;
}

// An overlay whose picture is a fixed green rectangle, to follow placement and rebuilds.
class FixedOverlay final : public ImageOverlaySP {
public:
    using ImageOverlaySP::ImageOverlaySP;
    // The placement tests rely on the 200×100 default; the rebuild test changes it between frames
    // to show that a rebuild picks up the new size.
    QSize pictureSize{200, 100};
    // Ignores the map, so the picture depends only on pictureSize and no image data is decoded.
    QImage generateOverlayImage(const float&, const float&, const Map&) override
    {
        QImage picture(pictureSize, QImage::Format_ARGB32);
        picture.fill(Qt::green);
        return picture;
    }
};

// A picture of every kind of run an overlay row has: long and short clear
// and opaque runs and translucent pixels of every alpha, in random colours.
QImage mixedPicture(QSize size)
{
    // The fixed seed gives every run and every test row the same picture.
    QRandomGenerator random(7);
    QImage picture(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width();) {
            // Runs are 1 to 40 pixels long; kind 0 is fully clear, 1 fully opaque and 2 a random
            // alpha per pixel. A run is cut short at the row's end, so it never wraps to the next
            // row.
            const int run = 1 + int(random.bounded(40));
            const int kind = int(random.bounded(3));
            for (int i = 0; i < run && x < size.width(); ++i, ++x) {
                const int alpha = kind == 0 ? 0 : kind == 1 ? 255 : int(random.bounded(256));
                // Colour channels stay random even where alpha is 0. The format is not
                // premultiplied, so such pixels are representable and reach the blend.
                row[x] = qRgba(int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256)), alpha);
            }
        }
    }
    return picture;
}

// Returns whatever picture the test assigned before the first frame, unchanged, so the blend can
// be compared with QPainter on the same input.
class PictureOverlay final : public ImageOverlaySP {
public:
    using ImageOverlaySP::ImageOverlaySP;
    QImage picture;
    QImage generateOverlayImage(const float&, const float&, const Map&) override { return picture; }
};

} // namespace

// Each private slot is a test; a slot ending in _data supplies the rows that its namesake reads
// with QFETCH.
class OverlayEffectsTest : public QObject {
    Q_OBJECT
private:
    // The processor's time as the tests see it; it moves only when a test adds to it.
    qint64 _now = 1000;
    void tick(SubProcessor& effect)
    {
        // The effect then reads time from _now, so time passes only as far as a test advances it
        // (33 per frame below), and rebuild counts do not depend on real timing.
        effect.setClock([this] { return _now; });
    }

private slots:
    // Alignments are Qt::Alignment values: 1 left, 2 right, 4 horizontal centre, 32 top, 64
    // bottom, 128 vertical centre; 3 and 7 are not single flags. Margins are fractions of the free
    // space left around the 200×100 picture on the 1280×720 frame: 1080 across and 620 down.
    void placement_data()
    {
        QTest::addColumn<int>("hAlign");
        QTest::addColumn<int>("vAlign");
        QTest::addColumn<double>("marginX");
        QTest::addColumn<double>("marginY");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<QPoint>("position");
        // Right with 0.1: 1080 − 108 = 972; mirroring moves it to the other side, at 108.
        QTest::newRow("right 0.1") << 2 << 32 << 0.1 << 0.0 << false << QPoint(972, 0);
        QTest::newRow("right 0.1 mirrored") << 2 << 32 << 0.1 << 0.0 << true << QPoint(108, 0);
        QTest::newRow("left 0.25") << 1 << 32 << 0.25 << 0.0 << false << QPoint(270, 0);
        QTest::newRow("margin below 0.01 is 0") << 1 << 32 << 0.005 << 0.005 << false << QPoint(0, 0);
        QTest::newRow("centre ignores the margin") << 4 << 32 << 0.3 << 0.0 << false << QPoint(540, 0);
        // Bottom with 0.1: 620 − 62 = 558. Top with 0.5 gives 310, the same as the vertical
        // centre.
        QTest::newRow("bottom 0.1") << 1 << 64 << 0.0 << 0.1 << false << QPoint(0, 558);
        QTest::newRow("top 0.5") << 1 << 32 << 0.0 << 0.5 << false << QPoint(0, 310);
        QTest::newRow("vertical centre ignores the margin") << 1 << 128 << 0.0 << 0.9 << false << QPoint(0, 310);
        // Falls back to left and top, with 0.1 giving 108 across and 62 down.
        QTest::newRow("unknown alignment is left/top") << 3 << 7 << 0.1 << 0.1 << false << QPoint(108, 62);
        // Hand-edited margins: beyond the free space counts as all of it, NaN and negatives as 0.
        QTest::newRow("huge margins") << 1 << 32 << 1e300 << 1e300 << false << QPoint(1080, 620);
        // The left margin, clamped to all 1080, puts the picture flush at the right edge, and
        // mirroring then moves it to 0.
        QTest::newRow("huge margin mirrored") << 1 << 32 << 1e300 << 0.0 << true << QPoint(0, 0);
        QTest::newRow("NaN margins") << 1 << 32 << qQNaN() << qQNaN() << false << QPoint(0, 0);
        QTest::newRow("NaN margin mirrored") << 1 << 32 << qQNaN() << 0.0 << true << QPoint(1080, 0);
        // Right and bottom with margins clamped to 0 sit flush at 1080, 620.
        QTest::newRow("negative margins") << 2 << 64 << -1e300 << -3.0 << false << QPoint(1080, 620);
    }

    void placement()
    {
        QFETCH(int, hAlign);
        QFETCH(int, vAlign);
        QFETCH(double, marginX);
        QFETCH(double, marginY);
        QFETCH(bool, flip);
        QFETCH(QPoint, position);
        FixedOverlay overlay(nullptr);
        const Map map = overlayMap(BaseSettings::LogoOverlay,
                                   {{BaseSettings::Enabled, true}, {BaseSettings::ImageData, QByteArray("x")},
                                    {BaseSettings::HAlign, hAlign}, {BaseSettings::VAlign, vAlign},
                                    {BaseSettings::MarginX, marginX}, {BaseSettings::MarginY, marginY},
                                    {BaseSettings::FlipHorizontal, flip}, {BaseSettings::LastModified, 5}});
        const QImage out = overlay.processImage(solid(Qt::black), 1280, 720, map);
        // The rect is the picture's size at the computed position; the two inner corner pixels
        // show that the picture was drawn there.
        QCOMPARE(overlay.overlayRect(), QRect(position, QSize(200, 100)));
        QCOMPARE(QColor(out.pixel(position + QPoint(1, 1))), QColor(Qt::green));
        QCOMPARE(QColor(out.pixel(position + QPoint(199, 99))), QColor(Qt::green));
        // The pixel just left of the rect, or just right when the rect starts at x 0, stays black,
        // so nothing was drawn beyond the rect.
        QCOMPARE(QColor(out.pixel(position.x() > 0 ? position - QPoint(1, 0) : position + QPoint(200, 0))),
                 QColor(Qt::black));
    }

    // Blending into a frame in place gives what processImage returns, writes
    // into the frame's own pixels, and leaves a frame with nothing to lay over
    // it untouched.
    void blendsInPlace()
    {
        // Alpha 160 combined with opacity 0.7 makes the blend truly translucent, so both paths
        // must round alike to compare equal.
        QImage logoPicture(120, 60, QImage::Format_ARGB32);
        logoPicture.fill(QColor(200, 30, 30, 160));
        const Map map = overlayMap(BaseSettings::LogoOverlay,
                                   {{BaseSettings::Enabled, true}, {BaseSettings::ImageData, png(logoPicture)},
                                    {BaseSettings::Opacity, 0.7}, {BaseSettings::LastModified, 5}});
        // A separate processor, so that the in-place one starts without a cached picture, just as
        // this one did.
        ImageOverlaySP copying(nullptr);
        const QImage expected = copying.processImage(solid(QColor(20, 90, 160)), 1280, 720, map);

        // The frame wraps memory the test owns. Equal pointers afterwards show that the blend
        // wrote into these bytes rather than into a detached copy.
        std::vector<uchar> pixels(size_t(1280) * 720 * 4);
        QImage frame(pixels.data(), 1280, 720, 1280 * 4, QImage::Format_ARGB32_Premultiplied);
        frame.fill(QColor(20, 90, 160));
        ImageOverlaySP inPlace(nullptr);
        // blendInto returns true when it laid an overlay over the frame; with Enabled false it
        // returns false and every pixel is kept.
        QVERIFY(inPlace.blendInto(frame, 1280, 720, map));
        QCOMPARE(frame.constBits(), pixels.data());
        QCOMPARE(frame, expected);

        const QImage before = frame.copy();
        ImageOverlaySP disabled(nullptr);
        Map off = map;
        BaseSettings::setSubSettingInMap(off, BaseSettings::Enabled, false);
        QVERIFY(!disabled.blendInto(frame, 1280, 720, off));
        QCOMPARE(frame, before);
    }

    // The overlay is laid over the frame pixel for pixel as QPainter lays
    // it (source over), inside the frame and where it hangs over its edges.
    void laysOverAsQPainterDoes_data()
    {
        // "inside" keeps the picture within the frame, "at the right and bottom edges" puts it
        // flush against them, and 260×130 is larger than the 200×100 frame both ways, so that
        // picture overhangs all four sides.
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<int>("hAlign");
        QTest::addColumn<double>("margin");
        QTest::addColumn<bool>("overEveryEdge");
        QTest::newRow("inside") << QSize(150, 40) << int(Qt::AlignLeft) << 0.3 << false;
        QTest::newRow("at the right and bottom edges") << QSize(150, 40) << int(Qt::AlignRight) << 0.0 << false;
        QTest::newRow("over every edge") << QSize(260, 130) << int(Qt::AlignLeft) << 0.5 << true;
    }

    void laysOverAsQPainterDoes()
    {
        QFETCH(QSize, pictureSize);
        QFETCH(int, hAlign);
        QFETCH(double, margin);
        QFETCH(bool, overEveryEdge);
        const Map map = overlayMap(BaseSettings::LogoOverlay,
                                   {{BaseSettings::Enabled, true}, {BaseSettings::ImageData, png(solid(Qt::red, 4, 4))},
                                    {BaseSettings::HAlign, hAlign}, {BaseSettings::VAlign, int(Qt::AlignBottom)},
                                    {BaseSettings::MarginX, margin}, {BaseSettings::MarginY, margin},
                                    {BaseSettings::LastModified, 3}});
        // Translucent frame pixels as well as opaque ones: every destination
        // alpha goes through the blend.
        QImage frame(200, 100, QImage::Format_ARGB32_Premultiplied);
        // Every third column gets a random alpha and the rest are opaque; qPremultiply is needed
        // because the frame's format stores premultiplied colour.
        QRandomGenerator random(11);
        for (int y = 0; y < frame.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
            for (int x = 0; x < frame.width(); ++x) {
                const int alpha = x % 3 == 0 ? int(random.bounded(256)) : 255;
                row[x] = qPremultiply(
                    qRgba(int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256)), alpha));
            }
        }
        PictureOverlay overlay(nullptr);
        // Assigned before the first blend, which is the call that builds and caches the picture.
        overlay.picture = mixedPicture(pictureSize);
        QImage laid = frame.copy();
        QVERIFY(overlay.blendInto(laid, 200, 100, map));
        const QRect rect = overlay.overlayRect();
        QCOMPARE(rect.size(), pictureSize);
        // Both corners fall outside the frame only when the picture overhangs every side.
        QCOMPARE(!frame.rect().contains(rect.topLeft()) && !frame.rect().contains(rect.bottomRight()), overEveryEdge);
        QImage expected = frame.copy();
        // QPainter draws the same picture, premultiplied like the frame, at the rect the overlay
        // chose; an exact compare means every pixel matches, including at the clipped overhang.
        QPainter(&expected)
            .drawImage(rect.topLeft(), overlay.picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QCOMPARE(laid, expected);
    }

    void rebuildsOnlyOnNewerStampOrNewSize()
    {
        FixedOverlay overlay(nullptr);
        tick(overlay);
        Map map = overlayMap(BaseSettings::LogoOverlay, {{BaseSettings::Enabled, true},
                                                         {BaseSettings::ImageData, QByteArray("x")},
                                                         {BaseSettings::LastModified, 100}});
        // Each call advances the clock by 33 and renders a fresh black frame of the given size.
        auto frame = [&](const Map& m, int w = 1280, int h = 720) {
            _now += 33;
            return overlay.processImage(solid(Qt::black, w, h), w, h, m);
        };
        // The first frame builds the picture; the second, with the same stamp and size, reuses it.
        frame(map);
        frame(map);
        QCOMPARE(overlay.generationCount(), 1);
        overlay.pictureSize = QSize(50, 50);
        // An older LastModified (99 < 100) is ignored even though pictureSize changed, so the
        // count stays 1.
        BaseSettings::setSubSettingInMap(map, BaseSettings::LastModified, 99);
        frame(map);
        QCOMPARE(overlay.generationCount(), 1);
        // 101 is newer than 100, so the picture is rebuilt at the new 50×50 size.
        BaseSettings::setSubSettingInMap(map, BaseSettings::LastModified, 101);
        frame(map);
        QCOMPARE(overlay.generationCount(), 2);
        QCOMPARE(overlay.overlayRect().size(), QSize(50, 50));
        // A new frame size alone forces a rebuild, even with an unchanged stamp.
        frame(map, 1920, 1080);
        QCOMPARE(overlay.generationCount(), 3);
        // Off and on again with the same map: the picture is reused.
        Map off = map;
        BaseSettings::setSubSettingInMap(off, BaseSettings::Enabled, false);
        // While disabled, the frame comes back plain black.
        const QImage plain = frame(off, 1920, 1080);
        QCOMPARE(QColor(plain.pixel(5, 5)), QColor(Qt::black));
        frame(map, 1920, 1080);
        QCOMPARE(overlay.generationCount(), 3);
    }

    void undecodableLogoIsNotRetriedEveryFrame()
    {
        ImageOverlaySP overlay(nullptr);
        tick(overlay);
        Map map = overlayMap(BaseSettings::LogoOverlay, {{BaseSettings::Enabled, true},
                                                         {BaseSettings::ImageData, QByteArray("not an image")},
                                                         {BaseSettings::LastModified, 100}});
        // Five frames of bytes that do not decode: each frame passes through blue, and the build
        // is attempted once, not once per frame.
        for (int i = 0; i < 5; ++i) {
            _now += 33;
            const QImage out = overlay.processImage(solid(Qt::blue), 1280, 720, map);
            QCOMPARE(QColor(out.pixel(0, 0)), QColor(Qt::blue));
        }
        QCOMPARE(overlay.generationCount(), 1);
        // A good logo replaces it; a broken one after that keeps the good one.
        BaseSettings::setSubSettingInMap(map, BaseSettings::ImageData, png(solid(Qt::red, 40, 20)));
        BaseSettings::setSubSettingInMap(map, BaseSettings::LastModified, 200);
        _now += 33;
        overlay.processImage(solid(Qt::blue), 1280, 720, map);
        const QRect good = overlay.overlayRect();
        QVERIFY(!good.isEmpty());
        // Stamp 300 with bad bytes counts as generation 3, yet the rect stays the good one and its
        // centre is still red, so a failed decode keeps the last good picture.
        BaseSettings::setSubSettingInMap(map, BaseSettings::ImageData, QByteArray("broken again"));
        BaseSettings::setSubSettingInMap(map, BaseSettings::LastModified, 300);
        _now += 33;
        const QImage out = overlay.processImage(solid(Qt::blue), 1280, 720, map);
        QCOMPARE(overlay.overlayRect(), good);
        QCOMPARE(QColor(out.pixel(good.center())).red(), 255);
        QCOMPARE(overlay.generationCount(), 3);
    }

    void logoSizeWithShadowMargin_data()
    {
        // In every row the added margin equals a fifth of the scaled picture's shorter side,
        // rounded down: 256/5 gives 51, 90/5 gives 18, 6/5 gives 1 and 640/5 gives 128.
        QTest::addColumn<QSize>("logo");
        QTest::addColumn<double>("size");
        QTest::addColumn<QSize>("picture");
        // 400×200 at 0.4: f = min(3.2, 3.6) × 0.4 = 1.28 → 512×256, shadow 51 on every side.
        QTest::newRow("wide") << QSize(400, 200) << 0.4 << QSize(512 + 102, 256 + 102);
        // 100×400 at 0.5: f = min(12.8, 1.8) × 0.5 = 0.9 → 90×360, shadow 18.
        QTest::newRow("tall") << QSize(100, 400) << 0.5 << QSize(90 + 36, 360 + 36);
        // Size below 0.01 counts as 0.01: f = 3.2 × 0.01 → 12×6, shadow 1.
        QTest::newRow("tiny") << QSize(400, 200) << 0.0 << QSize(12 + 2, 6 + 2);
        // Hand-edited sizes: above 1 counts as 1 (3.2 → 1280×640, shadow 128), NaN as 0.01.
        QTest::newRow("huge") << QSize(400, 200) << 1e12 << QSize(1280 + 256, 640 + 256);
        // 1.5 clamps to 1, exactly as 1e12 does.
        QTest::newRow("just above 1") << QSize(400, 200) << 1.5 << QSize(1280 + 256, 640 + 256);
        // NaN falls to the 0.01 floor, matching the tiny row.
        QTest::newRow("NaN") << QSize(400, 200) << std::numeric_limits<double>::quiet_NaN() << QSize(12 + 2, 6 + 2);
    }

    void logoSizeWithShadowMargin()
    {
        QFETCH(QSize, logo);
        QFETCH(double, size);
        QFETCH(QSize, picture);
        ImageOverlaySP overlay(nullptr);
        const Map map = overlayMap(BaseSettings::LogoOverlay,
                                   {{BaseSettings::Enabled, true},
                                    {BaseSettings::ImageData, png(solid(Qt::red, logo.width(), logo.height()))},
                                    {BaseSettings::Size, size}});
        // Calls generateOverlayImage directly, so the size is checked without placing the picture
        // on a frame; 1280×720 is what f scales against.
        QCOMPARE(overlay.generateOverlayImage(1280, 720, map).size(), picture);
    }

    void logoOpacity()
    {
        ImageOverlaySP overlay(nullptr);
        // Alignments 4 and 128 centre the logo, so the frame's centre pixel, 640,360, lies on it.
        const Map map = overlayMap(BaseSettings::LogoOverlay,
                                   {{BaseSettings::Enabled, true}, {BaseSettings::ImageData, png(solid(Qt::red, 400, 200))},
                                    {BaseSettings::Opacity, 0.5}, {BaseSettings::HAlign, 4}, {BaseSettings::VAlign, 128}});
        const QImage picture = overlay.generateOverlayImage(1280, 720, map);
        const QColor centre = QColor::fromRgba(picture.pixel(picture.rect().center()));
        // Opacity 0.5 shows as alpha near 128, allowing 1 for rounding, while red keeps full
        // strength.
        QVERIFY2(qAbs(centre.alpha() - 128) <= 1, qPrintable(QString::number(centre.alpha())));
        QCOMPARE(centre.red(), 255);
        // Over black, the half-transparent red lands near 128 red with no green.
        const QImage out = overlay.processImage(solid(Qt::black), 1280, 720, map);
        const QColor onFrame(out.pixel(640, 360));
        QVERIFY2(qAbs(onFrame.red() - 128) <= 1, qPrintable(onFrame.name()));
        QCOMPARE(onFrame.green(), 0);
    }

    void logoMirrors()
    {
        QImage logo = solid(Qt::red, 400, 200);
        QPainter(&logo).fillRect(0, 0, 200, 200, Qt::blue); // blue left half
        ImageOverlaySP overlay(nullptr);
        const Map map = overlayMap(BaseSettings::LogoOverlay,
                                   {{BaseSettings::Enabled, true}, {BaseSettings::ImageData, png(logo)},
                                    {BaseSettings::FlipHorizontal, true}, {BaseSettings::Opacity, 1.0}});
        // Mirrored, the blue half moves right: a quarter of the way across the middle row reads
        // red and three quarters reads blue.
        const QImage picture = overlay.generateOverlayImage(1280, 720, map);
        const int y = picture.height() / 2;
        QCOMPARE(QColor(picture.pixel(picture.width() / 4, y)), QColor(Qt::red));
        QCOMPARE(QColor(picture.pixel(picture.width() * 3 / 4, y)), QColor(Qt::blue));
    }

    void applyEffect()
    {
        const QImage image = solid(Qt::red, 30, 20);
        // A null image gives a null result, and with no effect the image comes back unchanged.
        QVERIFY(applyEffectToImage(QImage(), new QGraphicsDropShadowEffect, 5).isNull());
        QCOMPARE(applyEffectToImage(image, nullptr, 5), image);
        auto* shadow = new QGraphicsDropShadowEffect;
        shadow->setOffset(0, 0);
        shadow->setBlurRadius(6);
        shadow->setColor(Qt::black);
        // The margin of 6 grows each side by 6, so 30 + 12 = 42 and 20 + 12 = 32; the picture's
        // centre, at 21,16, keeps its red.
        const QImage out = applyEffectToImage(image, shadow, 6);
        QCOMPARE(out.size(), QSize(42, 32));
        QCOMPARE(QColor::fromRgba(out.pixel(21, 16)), QColor(Qt::red));
        // x 4 is two pixels outside the picture, which starts at 6, so it lies within the blur.
        QVERIFY(qAlpha(out.pixel(4, 16)) > 0);   // shadow just outside the picture
        QCOMPARE(qAlpha(out.pixel(0, 0)), 0);    // clear at the far corner
    }

    void textPixelSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("size");
        QTest::addColumn<int>("pixels");
        // 720 / 3 = 240 caps short text, and 720 / 30 = 24 is the floor for long text.
        QTest::newRow("short, capped at a third of the height") << "Hi" << 0.4 << 240;
        QTest::newRow("long, raised to a thirtieth") << QString(100, 'x') << 0.1 << 24;
        QTest::newRow("between") << "Hello World" << 0.2 << 64;
        QTest::newRow("size factor capped at 1") << QString(19, 'x') << 0.9 << 128;
    }

    void textPixelSize()
    {
        QFETCH(QString, text);
        QFETCH(double, size);
        QFETCH(int, pixels);
        // textPixelSize is static and needs only the frame size, the text and the line's size
        // factor.
        QCOMPARE(TextOverlaySP::textPixelSize(1280, 720, text, float(size)), pixels);
    }

    void textShouldRender_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("line1");
        QTest::addColumn<QString>("line2");
        QTest::addColumn<bool>("render");
        // Rendering needs Enabled and at least one non-empty line; an empty first line alone does
        // not stop it.
        QTest::newRow("both lines") << true << "a" << "b" << true;
        QTest::newRow("second only") << true << "" << "b" << true;
        QTest::newRow("no lines") << true << "" << "" << false;
        QTest::newRow("disabled") << false << "a" << "b" << false;
    }

    void textShouldRender()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, line1);
        QFETCH(QString, line2);
        QFETCH(bool, render);
        TextOverlaySP text(nullptr);
        QCOMPARE(text.shouldRender(overlayMap(BaseSettings::TextOverlay, {{BaseSettings::Enabled, enabled},
                                                                          {BaseSettings::TextLine1, line1},
                                                                          {BaseSettings::TextLine2, line2}})),
                 render);
    }

    // Left-aligned lines of different widths: the short one hugs the left edge,
    // or the right one when mirrored; an unknown alignment draws nothing.
    void textLineAlignment_data()
    {
        QTest::addColumn<int>("align");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<QString>("shortLineSide");
        QTest::newRow("left") << 1 << false << "left";
        QTest::newRow("left mirrored") << 1 << true << "right";
        QTest::newRow("right") << 2 << false << "right";
        QTest::newRow("right mirrored") << 2 << true << "left";
        QTest::newRow("centre") << 4 << false << "centre";
        // 8 is Qt::AlignJustify, which the text overlay does not handle as an alignment.
        QTest::newRow("unknown") << 8 << false << "none";
    }

    void textLineAlignment()
    {
        QFETCH(int, align);
        QFETCH(bool, flip);
        QFETCH(QString, shortLineSide);
        TextOverlaySP text(nullptr);
        // The first line is long and large and the second short and small, so the bottom band
        // holds only the second line's ink; a transparent shadow keeps shadow pixels out of the
        // alpha test.
        const Map map = overlayMap(BaseSettings::TextOverlay,
                                   {{BaseSettings::Enabled, true}, {BaseSettings::TextLine1, "WWWWWWWWWWWW"},
                                    {BaseSettings::TextLine2, "WW"}, {BaseSettings::Line1Size, 0.4},
                                    {BaseSettings::Line2Size, 0.1}, {BaseSettings::TextHAlign, align},
                                    {BaseSettings::FlipHorizontal, flip}, {BaseSettings::Opacity, 1.0},
                                    {BaseSettings::TextShadowColor, QColor(Qt::transparent)}});
        const QImage picture = text.generateOverlayImage(1280, 720, map);
        QVERIFY(!picture.isNull());
        // The columns the second line's ink covers, in its bottom part.
        int first = -1, last = -1;
        // Scans a band a tenth of the picture high, ending a twentieth above the bottom, and
        // records the first and last columns with alpha above 128.
        const int y = picture.height() - 1 - picture.height() / 20;
        for (int x = 0; x < picture.width(); ++x)
            for (int dy = 0; dy < picture.height() / 10; ++dy)
                if (qAlpha(picture.pixel(x, y - dy)) > 128) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
        const int w = picture.width();
        if (shortLineSide == "none") {
            QCOMPARE(first, -1);
            return;
        }
        QVERIFY(first >= 0);
        // The midpoint of the inked columns must lie in the outer 30% on the expected side, or
        // within 5% of the width of the centre.
        const double middle = (first + last) / 2.0;
        if (shortLineSide == "left")
            QVERIFY2(middle < w * 0.3, qPrintable(QString::number(middle / w)));
        else if (shortLineSide == "right")
            QVERIFY2(middle > w * 0.7, qPrintable(QString::number(middle / w)));
        else
            QVERIFY2(qAbs(middle - w / 2.0) < w * 0.05, qPrintable(QString::number(middle / w)));
    }

    // The chain builds overlays on the virtual camera's thread, not the GUI thread.
    void overlaysBuildOffTheGuiThread()
    {
        TextOverlaySP text(nullptr);
        ImageOverlaySP logo(nullptr);
        const Map textMap = overlayMap(BaseSettings::TextOverlay,
                                       {{BaseSettings::Enabled, true}, {BaseSettings::TextLine1, "Thread"}});
        const Map logoMap = overlayMap(BaseSettings::LogoOverlay, {{BaseSettings::Enabled, true},
                                                                   {BaseSettings::ImageData, png(solid(Qt::red, 80, 40))},
                                                                   {BaseSettings::Opacity, 1.0}});
        QImage withLogo, withText;
        // The results come over under this lock too: ThreadSanitizer does not
        // see QThread::wait() as a join.
        std::mutex done;
        // QThread::create runs the lambda on a new thread; the logo's output frame feeds the text
        // processor, as in a chain.
        std::unique_ptr<QThread> camera(QThread::create([&] {
            std::lock_guard lock(done);
            withLogo = logo.processImage(solid(Qt::black), 1280, 720, logoMap);
            withText = text.processImage(withLogo, 1280, 720, textMap);
        }));
        camera->start();
        // Waits up to 10 seconds, so a stuck thread fails the test instead of hanging it.
        QVERIFY(camera->wait(10000));
        // Taking the same lock orders these reads after the worker's writes.
        std::lock_guard lock(done);
        QCOMPARE(QColor(withLogo.pixel(logo.overlayRect().center())), QColor(Qt::red));
        // Clips the text rect to the frame, then samples every other pixel; more than 100 pure
        // white samples show the text was drawn, not only placed.
        const QRect textRect = text.overlayRect().intersected(withText.rect());
        QVERIFY(!textRect.isEmpty());
        int white = 0;
        for (int y = textRect.top(); y <= textRect.bottom(); y += 2)
            for (int x = textRect.left(); x <= textRect.right(); x += 2)
                white += withText.pixel(x, y) == qRgb(255, 255, 255);
        QVERIFY(white > 100);
    }

    // A hand-edited line size far beyond the slider's range draws as the largest the slider allows.
    void hugeLineSizeDrawsAsTheMaximum()
    {
        TextOverlaySP text(nullptr);
        auto build = [&](double size) {
            const Map map = overlayMap(BaseSettings::TextOverlay,
                                       {{BaseSettings::Enabled, true}, {BaseSettings::TextLine1, "Hi"},
                                        {BaseSettings::TextLine2, "there"}, {BaseSettings::Line1Size, size},
                                        {BaseSettings::Line2Size, size}});
            return text.generateOverlayImage(1280, 720, map);
        };
        const QImage largest = build(1.0);
        QVERIFY(!largest.isNull());
        QVERIFY(largest.width() <= 1280);
        // 1e12 gives a picture identical to 1.0, so the size is clamped before the text is laid
        // out, and even the largest stays within the frame's width.
        QCOMPARE(build(1e12), largest);
    }

    // A line longer than the window lets anyone type (the file may be edited)
    // is drawn as its first hundred characters, not built at full length.
    void overlongLineDrawnAsTheWindowCapsIt()
    {
        TextOverlaySP text(nullptr);
        // 100 characters: 50 wide W then 50 narrow i, so cutting after any other count would
        // change the picture's width.
        const QString first = QString(50, QLatin1Char('W')) + QString(50, QLatin1Char('i'));
        auto build = [&](const QString& line1, const QString& line2) {
            const Map map = overlayMap(
                BaseSettings::TextOverlay,
                {{BaseSettings::Enabled, true}, {BaseSettings::TextLine1, line1}, {BaseSettings::TextLine2, line2}});
            return text.generateOverlayImage(1280, 720, map);
        };
        const QImage capped = build(first, QStringLiteral("Hello"));
        QVERIFY(!capped.isNull());
        // 900 extra W after the first hundred leave the picture unchanged, for either line.
        QCOMPARE(build(first + QString(900, QLatin1Char('W')), QStringLiteral("Hello")), capped);
        QCOMPARE(build(QStringLiteral("Hello"), first + QString(900, QLatin1Char('W'))),
                 build(QStringLiteral("Hello"), first));
        // Never between the halves of a character outside the 16-bit range.
        const QString smile = QString::fromUcs4(U"\U0001F600");
        // 99 W put the emoji's two UTF-16 units at positions 99 and 100. The result equals 99 W
        // alone, so the whole pair is dropped rather than split.
        const QString beforePair = QString(99, QLatin1Char('W'));
        QCOMPARE(build(beforePair + smile + QStringLiteral("xyz"), QString()), build(beforePair, QString()));
    }

    void emptyLineKeepsTheOther()
    {
        TextOverlaySP text(nullptr);
        const Map map = overlayMap(BaseSettings::TextOverlay,
                                   {{BaseSettings::Enabled, true}, {BaseSettings::TextLine1, ""},
                                    {BaseSettings::TextLine2, "Hello"}, {BaseSettings::TextHAlign, 1}});
        // Empty text still yields a small non-empty image, 12×12, not a null one.
        QCOMPARE(text.generateTextImage("DejaVu Sans", 1280, 720, "", 0.4f, false, Qt::black, Qt::white).size(),
                 QSize(8 + 4, 8 + 4));
        const QImage out = text.processImage(solid(Qt::black), 1280, 720, map);
        QVERIFY(!text.overlayRect().isEmpty());
        int lit = 0;
        for (int y = 0; y < 720; y += 4)
            for (int x = 0; x < 1280; x += 4)
                lit += qGray(out.pixel(x, y)) > 128;
        QVERIFY(lit > 50);
    }
};

// QTEST_MAIN creates the application object and runs every private slot; the moc include supplies
// the Q_OBJECT code for a class defined in a .cpp file.
QTEST_MAIN(OverlayEffectsTest)
#include "tst_OverlayEffects.moc"
