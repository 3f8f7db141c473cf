/*
 * Exercises PostProcessor, the chain that takes camera frames and returns skin-toned,
 * background-blurred, rotated and overlaid copies, against a simulated world whose person
 * segmenter returns scripted masks. Before each test, init builds a fresh temporary settings
 * directory, world, BaseSettings and chain, and cleanup tears them down in reverse order. Frames
 * are built from QImages with padded rows and read back into owning QImages. Expected pictures
 * come from running the standalone effects (ImageToneSP, ImageBlurSP, ImageRotateSP, ImageScale)
 * on the same input and clock. The chain's clock is the test's _now, which moves on by 33 before
 * every frame.
 */
#include "core/BaseSettings.h"
#include "media/ImageBlurSP.h"
#include "media/ImageRotateSP.h"
#include "media/ImageScale.h"
#include "media/ImageToneSP.h"
#include "media/PostProcessor.h"
#include "platform/segmentation/ModelSegmenter.h"
#include "platform/sim/PersonSegmenter.h"
#include "platform/sim/World.h"

#include "HangGuard.h"
#include "HeldSettingsWrites.h"
#include "MessageCounter.h"
#include "PersonPicture.h"

#include <QBuffer>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using platform::VideoFrame;
using platform::VideoFramePtr;

namespace {

// Each row is copied on its own through row(y), because the stride is 64 bytes longer than the
// pixels; for a 1280-wide image each row holds 5120 pixel bytes in a 5184-byte stride.
VideoFramePtr frameOf(const QImage& image, platform::FrameTiming timing = {})
{
    // Padded rows, as cameras deliver them.
    auto frame = VideoFrame::create(image.width(), image.height(), platform::PixelFormat::BGRA, image.width() * 4 + 64);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame->row(y), image.constScanLine(y), size_t(image.width()) * 4);
    // The timing travels with the frame, so tests can check that the chain hands it on unchanged.
    frame->timing = timing;
    return frame;
}

// Wraps the frame's bytes using the frame's own stride and then copies them. A QImage made over
// foreign data does not own it, so the copy keeps the result valid after a pooled frame is written
// again or freed.
QImage imageOf(const VideoFrame& frame)
{
    return QImage(frame.bytes.data(), frame.width, frame.height, frame.bytesPerRow,
                  QImage::Format_ARGB32_Premultiplied)
        .copy();
}

// A premultiplied image filled with one colour, 1280×720 unless other sizes are given.
QImage solid(QColor colour, int w = 1280, int h = 720)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(colour);
    return img;
}

// Fine vertical stripes: a blur turns them grey, so sharp and blurred differ everywhere.
QImage stripes()
{
    QImage img = solid(Qt::black);
    QPainter p(&img);
    // The period is eight columns: white at x = 0..3, 8..11 and so on, with black columns between.
    for (int x = 0; x < 1280; x += 8)
        p.fillRect(x, 0, 4, 720, Qt::white);
    return img;
}

// Only the visible width × 4 bytes of each row are compared, so padding never counts. Frames of
// different sizes compare unequal.
bool sameBytes(const VideoFrame& a, const VideoFrame& b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width) * 4) != 0)
            return false;
    return true;
}

// Mean colour of a rectangle and the mean absolute difference between
// horizontal neighbours (high for sharp stripes, low once blurred).
struct Patch {
    // Sums while measure walks the rectangle, then divided down to means.
    double red = 0, green = 0, blue = 0, contrast = 0;
};
// x runs from left to right() − 1, so the neighbour x + 1 stays inside the rectangle. For
// QRect(100, 300, 300, 100) that is 299 columns by 100 rows, so every mean is over n = 29900.
// Contrast looks at the green channel only.
Patch measure(const QImage& img, const QRect& r)
{
    Patch p;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x < r.right(); ++x, ++n) {
            const QRgb c = img.pixel(x, y);
            p.red += qRed(c);
            p.green += qGreen(c);
            p.blue += qBlue(c);
            p.contrast += qAbs(qGreen(c) - qGreen(img.pixel(x + 1, y)));
        }
    p.red /= n;
    p.green /= n;
    p.blue /= n;
    p.contrast /= n;
    return p;
}

// Finds a person filling the left half, but only once the test lets it.
class GatedSegmenter final : public platform::PersonSegmenter {
public:
    // Counts the call before taking the lock, so the test can see a call that is still blocked. It
    // then waits until open() and returns a 256×144 mask whose left 128 columns are 255 and the
    // rest 0.
    QImage segment(const QImage&) override
    {
        ++calls;
        std::unique_lock lock(_mutex);
        _openChanged.wait(lock, [this] { return _open; });
        QImage mask(256, 144, QImage::Format_Grayscale8);
        mask.fill(0);
        for (int y = 0; y < 144; ++y)
            std::memset(mask.scanLine(y), 255, 128);
        return mask;
    }
    // The flag is set under the mutex before notifying, so a waiter cannot test the flag and then
    // miss the wake-up.
    void open()
    {
        {
            std::lock_guard lock(_mutex);
            _open = true;
        }
        _openChanged.notify_all();
    }
    // Atomic because segment runs on a thread other than the test's while the test reads the
    // count.
    std::atomic<int> calls{0};

private:
    std::mutex _mutex;
    std::condition_variable _openChanged;
    // Guarded by _mutex. Once true it stays true, so every later segment call returns at once.
    bool _open = false;
};

} // namespace

class PostProcessorTest : public QObject {
    Q_OBJECT
private:
    // Fresh for every test so stored settings never carry over; init points QSettings at it.
    std::unique_ptr<QTemporaryDir> _config;
    std::shared_ptr<platform::sim::World> _world;
    std::unique_ptr<BaseSettings> _settings;
    // Built over _settings.get(), so cleanup destroys it before the settings.
    std::unique_ptr<PostProcessor> _chain;
    // Read by the effects on their own threads (the rate gate) while a test
    // moves it on.
    std::atomic<qint64> _now{1000};

    // The test's clock, and a wait for every frame's mask as long as it
    // takes: what a frame shows must not depend on the machine's speed.
    void prepare(PostProcessor& chain)
    {
        // The chain's time now comes from _now alone, so frames are timed only by the test.
        chain.setClock([this] { return _now.load(); });
        chain.setMaskWait(std::chrono::milliseconds(kHangGuardMs));
    }

    VideoFramePtr run(const VideoFramePtr& input)
    {
        // Advances the clock before each frame, so consecutive frames never share a time.
        _now += 33;
        return _chain->processBuffer(input);
    }

private slots:
    void init()
    {
        _config = std::make_unique<QTemporaryDir>();
        // Points native user-scope settings at the temporary directory, so stored settings start
        // empty and stay there.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _config->path());
        _world = platform::sim::World::install();
        _settings = std::make_unique<BaseSettings>();
        _chain = std::make_unique<PostProcessor>(_settings.get());
        prepare(*_chain);
    }

    void cleanup()
    {
        // Reverse order of init: the chain goes before the settings it was built over, and the
        // world goes before the directory.
        _chain.reset();
        _settings.reset();
        _world.reset();
        _config.reset();
    }

    void passThroughIsByteIdenticalWithTiming()
    {
        QImage noise(1280, 720, QImage::Format_ARGB32_Premultiplied);
        auto* rng = QRandomGenerator::global();
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) {
                // Colour channels are drawn from 0..a and never exceed alpha, so every pixel is
                // valid premultiplied ARGB; a = 0 gives transparent black.
                const int a = rng->bounded(256);
                noise.setPixel(x, y, qRgba(rng->bounded(a + 1), rng->bounded(a + 1), rng->bounded(a + 1), a));
            }
        const platform::FrameTiming timing{1'000'000, 999'000, 33'333};
        const VideoFramePtr input = frameOf(noise, timing);
        const VideoFramePtr output = run(input);
        // The output is a new frame, not the input, yet its bytes and timing match: even
        // pass-through writes into an output buffer.
        QVERIFY(output && output != input);
        QCOMPARE(output->width, 1280);
        QCOMPARE(output->height, 720);
        QCOMPARE(output->format, platform::PixelFormat::BGRA);
        QVERIFY(output->timing == timing);
        QVERIFY(sameBytes(*input, *output));
        // With no effect on, segmentation is never asked for.
        QCOMPARE(_world->personSegmenter->calls(), 0);
    }

    void nullAndImagelessInputs()
    {
        // A null frame gives null. A frame with no pixels, and one in a format other than BGRA,
        // come back as the very same pointer.
        QVERIFY(!_chain->processBuffer(nullptr));
        auto empty = std::make_shared<VideoFrame>();
        QCOMPARE(_chain->processBuffer(empty), empty);
        auto yuv = VideoFrame::create(1280, 720, platform::PixelFormat::Other);
        QCOMPARE(_chain->processBuffer(yuv), yuv);
    }

    // Five outputs held: the sixth frame is the camera's own; a returned
    // buffer is used again, and held outputs are never written over.
    void poolExhaustionPassesThroughAndRecovers()
    {
        _chain->setSkinTone(0, false);
        std::vector<VideoFramePtr> held;
        std::vector<QImage> rendered;
        // The five inputs differ in red (0, 10 … 40), so an output buffer that was written over
        // would no longer match its saved copy.
        for (int i = 0; i < 5; ++i) {
            held.push_back(run(frameOf(solid(QColor(10 * i, 20, 30)))));
            QVERIFY(held.back());
            rendered.push_back(imageOf(*held.back()));
        }
        MessageCounter exhausted(QStringLiteral("no available PixelBuffers in PixelBufferPool"));
        const VideoFramePtr sixth = frameOf(solid(Qt::white));
        // With all five outputs held the chain has no free buffer, so it hands back the input
        // itself and logs the message once.
        QCOMPARE(run(sixth), sixth);
        QCOMPARE(exhausted.count(), 1);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(imageOf(*held[size_t(i)]), rendered[size_t(i)]);
        // Dropping the test's reference to the first output frees one buffer. Afterwards held[i −
        // 1] is the frame saved as rendered[i].
        held.erase(held.begin());
        const VideoFramePtr seventh = frameOf(solid(Qt::white));
        const VideoFramePtr out = run(seventh);
        QVERIFY(out && out != seventh);
        for (int i = 1; i < 5; ++i)
            QCOMPARE(imageOf(*held[size_t(i - 1)]), rendered[size_t(i)]);
    }

    void otherSizesAreStretched_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("withEffect");
        QTest::addColumn<bool>("everything");
        QTest::newRow("1080p pass-through") << QSize(1920, 1080) << false << false;
        QTest::newRow("1080p with skin tone") << QSize(1920, 1080) << true << false;
        QTest::newRow("1080p every effect") << QSize(1920, 1080) << true << true;
        QTest::newRow("odd size every effect") << QSize(641, 359) << true << true;
    }

    // Whatever the input size, the output must be 1280×720, red left and blue right, checked just
    // either side of column 640. For 641×359 the red half is 320 columns wide before stretching.
    void otherSizesAreStretched()
    {
        QFETCH(QSize, size);
        QFETCH(bool, withEffect);
        QFETCH(bool, everything);
        if (withEffect)
            _chain->setSkinTone(0, false);
        // The all-255 mask marks every pixel as person, so the blur runs while no background shows
        // through. Rotation and a text overlay are on as well.
        if (everything) {
            QImage mask(256, 144, QImage::Format_Grayscale8);
            mask.fill(255);
            _world->personSegmenter->setScriptedMask(mask);
            _chain->setBackgroundBlur(100, false);
            _chain->setFineCameraRotation(1, false); // a half-degree turn
            _settings->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine1, QStringLiteral("x"));
            _settings->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextHAlign, 4);
            _settings->setSubSetting(BaseSettings::TextOverlay, BaseSettings::VAlign, 64);
            _settings->setSubSetting(BaseSettings::TextOverlay, BaseSettings::MarginY, 0.0);
            _settings->setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, true);
        }
        QImage big = solid(Qt::blue, size.width(), size.height());
        QPainter(&big).fillRect(0, 0, size.width() / 2, size.height(), Qt::red);
        // Two frames of a size other than 1280×720 give the message twice, once per frame, in
        // every row including pass-through.
        MessageCounter rescaled(QStringLiteral("input image dimensions have changed"));
        for (int i = 0; i < 2; ++i) {
            const VideoFramePtr out = run(frameOf(big));
            QCOMPARE(out->width, 1280);
            QCOMPARE(out->height, 720);
            const QImage img = imageOf(*out);
            // Red left, blue right; the text sits at the bottom centre.
            QCOMPARE(QColor(img.pixel(600, 360)).red() > 200, true);
            QCOMPARE(QColor(img.pixel(680, 360)).blue() > 200, true);
        }
        QCOMPARE(rescaled.count(), 2);
    }

    void lowPowerModeSkipsSegmentationAndBlur()
    {
        _chain->setBackgroundBlur(30, false);
        // With low power mode on, three frames pass with the stripes' bytes unchanged and the
        // segmenter is never called.
        _settings->setSubSetting(BaseSettings::General, BaseSettings::LowPowerMode, true);
        const VideoFramePtr input = frameOf(stripes());
        for (int i = 0; i < 3; ++i)
            QVERIFY(sameBytes(*run(input), *input));
        QCOMPARE(_world->personSegmenter->calls(), 0);
        _settings->setSubSetting(BaseSettings::General, BaseSettings::LowPowerMode, false);
        // After switching back, an all-zero mask makes the whole frame background, so one
        // segmentation and one blurred frame follow.
        QImage mask(256, 144, QImage::Format_Grayscale8);
        mask.fill(0);
        _world->personSegmenter->setScriptedMask(mask);
        QVERIFY(!sameBytes(*run(input), *input));
        QCOMPARE(_world->personSegmenter->calls(), 1);
    }

    // Person on the left: the left keeps its stripes and gets the skin tone;
    // the right is blurred from the untoned picture.
    void effectOrderWithAPersonOnTheLeft()
    {
        // Each row is cleared to 0 and then its first 128 of 256 columns are set to 255, so the
        // person mask covers exactly the left half.
        QImage mask(256, 144, QImage::Format_Grayscale8);
        for (int y = 0; y < 144; ++y)
            std::memset(mask.scanLine(y), 0, 256), std::memset(mask.scanLine(y), 255, 128);
        _world->personSegmenter->setScriptedMask(mask);
        // Alternating two-pixel columns of two skin colours give the picture contrast that a blur
        // removes.
        const QColor light(210, 150, 120), dark(170, 110, 85);
        QImage skin = solid(light);
        QPainter p(&skin);
        for (int x = 0; x < 1280; x += 4)
            p.fillRect(x, 0, 2, 720, dark);
        p.end();
        const QImage out0 = imageOf(*run(frameOf(skin)));
        const QRect left(100, 300, 300, 100), right(880, 300, 300, 100);
        // The pattern is the same everywhere, so the input's right patch also serves as the
        // reference for the left.
        const Patch original = measure(skin, right);

        _chain->setSkinTone(0, false);
        _chain->setBackgroundBlur(100, false);
        const QImage out = imageOf(*run(frameOf(skin)));
        QVERIFY(out != out0);
        const Patch l = measure(out, left);
        const Patch r = measure(out, right);
        // For the person on the left: at least 80% of the original contrast, and green up by more
        // than 10. For the background on the right: contrast under 2, and mean red and green
        // within 2 of the input, which holds only if the blur read the untoned picture.
        QVERIFY2(l.contrast > original.contrast * 0.8, qPrintable(QString::number(l.contrast)));
        QVERIFY2(l.green > original.green + 10, qPrintable(QString::number(l.green))); // yellower
        QVERIFY2(r.contrast < 2, qPrintable(QString::number(r.contrast)));
        QVERIFY2(qAbs(r.green - original.green) < 2, qPrintable(QString::number(r.green)));
        QVERIFY2(qAbs(r.red - original.red) < 2, qPrintable(QString::number(r.red)));
    }

    // A photograph of a real person through the segmentation network: the
    // strongest blur leaves her face and suit as sharp as they were and takes
    // most of the detail out of the flag and the model behind her.
    void blurLeavesARealPersonSharp()
    {
        const QImage picture = person_picture::frame();
        // A null picture means the setup script has not put the photograph in place.
        QVERIFY2(!picture.isNull(), "no photograph: run scripts/setup.sh");
        _chain->setBackgroundBlur(100, false);
        const VideoFramePtr input = frameOf(picture);
        // Detail in the output over detail in the input for the same rectangle, mapped into frame
        // coordinates; 1 means unchanged.
        auto ratio = [&](const QImage& out, const QRect& place) {
            const QRect r = person_picture::inFrame(place);
            return person_picture::detail(out, r) / person_picture::detail(picture, r);
        };
        const QImage out = imageOf(*run(input));
        for (const QRect& place : person_picture::texturedBackgroundPlaces())
            QVERIFY2(ratio(out, place) < 0.45, qPrintable(QString::number(ratio(out, place))));
        for (const QRect& place : person_picture::personPlaces())
            QVERIFY2(ratio(out, place) > 0.9, qPrintable(QString::number(ratio(out, place))));
    }

    void nobodyInViewLeavesTheFrameSharp()
    {
        // A null mask means nobody was found: the chain warns and leaves the stripes unblurred.
        _world->personSegmenter->setScriptedMask(QImage());
        _chain->setBackgroundBlur(100, false);
        const VideoFramePtr input = frameOf(stripes());
        QTest::ignoreMessage(QtWarningMsg, "No person detected.");
        QVERIFY(sameBytes(*run(input), *input));
    }

    // A missing model: one log line, then frames pass unblurred and quietly.
    void missingModelLeavesTheFrameSharp()
    {
        // Copies the world's services, swaps in a ModelSegmenter pointed at a file that does not
        // exist in the temporary directory, and installs the copy. The chain below is made after
        // that, unlike _chain.
        auto services = std::make_shared<platform::Services>(*_world->services());
        services->personSegmenter = std::make_shared<platform::ModelSegmenter>(_config->filePath("none.tflite"));
        platform::install(services);
        PostProcessor chain(_settings.get());
        prepare(chain);
        chain.setBackgroundBlur(100, false);
        const VideoFramePtr input = frameOf(stripes());
        MessageCounter unavailable(QStringLiteral("Person segmentation unavailable"));
        MessageCounter nobody(QStringLiteral("No person detected"));
        // Over three frames, "unavailable" is logged once in all and "no person" never.
        for (int i = 0; i < 3; ++i) {
            _now += 33;
            QVERIFY(sameBytes(*chain.processBuffer(input), *input));
        }
        QCOMPARE(unavailable.count(), 1);
        QCOMPARE(nobody.count(), 0);
    }

    void turnedFrameIsTheRotationsOwn_data()
    {
        QTest::addColumn<long>("mode");
        QTest::addColumn<long>("fine");
        QTest::newRow("vertical") << 1L << 0L;
        QTest::newRow("vertical, turned on") << 1L << 7L;
        QTest::newRow("crop, turned back") << 2L << -4L;
        QTest::newRow("fine only") << 0L << 20L;
    }

    // The chain turns the picture straight into its output frame: every
    // pixel must be what the rotation effect itself makes, however often the
    // pooled frames come round.
    void turnedFrameIsTheRotationsOwn()
    {
        QFETCH(long, mode);
        QFETCH(long, fine);
        _chain->setCameraRotation(mode, false);
        _chain->setFineCameraRotation(fine, false);
        // A standalone rotation effect, given the same control values and the test clock, produces
        // the reference picture.
        ImageRotateSP rotate(nullptr);
        CameraSetting rotation;
        rotation.value = qint32(mode);
        rotation.max = 2;
        CameraSetting fineRotation;
        fineRotation.value = qint32(fine);
        fineRotation.min = -20;
        fineRotation.max = 20;
        // kPoolSize + 2 frames, so pooled outputs are reused. The red block moves 40 pixels per
        // frame, so a stale buffer would not match.
        for (int i = 0; i < PostProcessor::kPoolSize + 2; ++i) {
            QImage picture = stripes();
            QPainter(&picture).fillRect(100 + 40 * i, 50, 200, 100, QColor(200, 30, 30));
            const VideoFramePtr out = run(frameOf(picture));
            _now += 33;
            rotate.setClock([this] { return _now.load(); });
            const QImage expected = rotate.processImage(picture, 1280, 720, rotation, fineRotation);
            QCOMPARE(imageOf(*out), expected);
        }
    }

    // With a turn on, skin tone and blur make only the part of the picture the
    // turn reads: the result must be the turn of the whole picture, also when
    // the angle (and so that part) changes from frame to frame.
    void turnReadsOnlyWhatTheStepsBeforeMade()
    {
        // The mask ramps across columns: 0 up to x = 80, then up by 4 per column (80 at x = 100),
        // clamped to 255 from x = 144 on. That gives a soft person edge for the blend to follow.
        QImage mask(256, 144, QImage::Format_Grayscale8);
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 256; ++x)
                mask.scanLine(y)[x] = uchar(std::clamp((x - 80) * 4, 0, 255));
        _world->personSegmenter->setScriptedMask(mask);
        // A second chain with no rotation, over the same settings and segmenter, makes the
        // unturned result. Turning its output with the standalone effect gives the reference.
        PostProcessor straight(_settings.get());
        prepare(straight);
        for (PostProcessor* chain : {_chain.get(), &straight}) {
            chain->setSkinTone(10, false);
            chain->setBackgroundBlur(40, false);
        }
        ImageRotateSP rotate(nullptr);
        rotate.setClock([this] { return _now.load(); });
        CameraSetting rotation;
        rotation.value = 1;
        rotation.max = 2;
        CameraSetting fine;
        fine.min = -20;
        fine.max = 20;
        // The angles jump in both directions and back to 0, so the region the turn reads changes
        // between frames.
        for (long angle : {7L, -7L, 20L, 0L, 3L}) {
            _chain->setCameraRotation(1, false);
            _chain->setFineCameraRotation(angle, false);
            fine.value = qint32(angle);
            QImage picture = stripes();
            QPainter p(&picture);
            p.fillRect(200, 100, 500, 400, QColor(210, 150, 120));
            // The blue area starts at x = angle × 10 + 200: 270 for 7, 130 for −7 and 400 for 20,
            // so the input changes with the angle too.
            p.fillRect(QRect(0, 0, 1280, 720).adjusted(int(angle) * 10 + 200, 0, 0, 0), QColor(40, 90, 200));
            p.end();
            const VideoFramePtr input = frameOf(picture);
            const VideoFramePtr turned = run(input);
            const VideoFramePtr whole = straight.processBuffer(input);
            _now += 33;
            const QImage expected = rotate.processImage(imageOf(*whole), 1280, 720, rotation, fine);
            QCOMPARE(imageOf(*turned), expected);
        }
    }

    void blendIsTheMaskedMixOfToneAndBackground_data()
    {
        QTest::addColumn<long>("tone");
        QTest::addColumn<long>("blur");
        QTest::addColumn<bool>("person");
        QTest::newRow("tone and blur") << 10L << 40L << true;
        QTest::newRow("blur alone") << 50L << 40L << true;
        QTest::newRow("tone and a small blur") << 10L << 10L << true;
        QTest::newRow("tone alone") << 10L << 0L << true;
        QTest::newRow("tone, blur on, nobody in view") << 10L << 40L << false;
    }

    // The chain tones into its own picture and blends the scaled-up
    // background into it in place: every pixel must be the mix of the skin
    // tone's picture and the background by the scaled-up mask, where the mask
    // runs full, empty and in between at any alignment, frame after frame.
    void blendIsTheMaskedMixOfToneAndBackground()
    {
        QFETCH(long, tone);
        QFETCH(long, blur);
        QFETCH(bool, person);
        QImage mask(256, 144, QImage::Format_Grayscale8);
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 256; ++x) {
                // With k = (x + 3y) mod 37, k < 12 gives 0, 12..24 gives 255, and the rest get the
                // gradient (7x + 3y) mod 256. Full, empty and partial runs therefore start at
                // shifting offsets from row to row.
                const int k = (x + 3 * y) % 37;
                mask.scanLine(y)[x] = uchar(k < 12 ? 0 : k < 25 ? 255 : (x * 7 + y * 3) % 256);
            }
        _world->personSegmenter->setScriptedMask(person ? mask : QImage());
        if (!person)
            QTest::ignoreMessage(QtWarningMsg, "No person detected.");
        _chain->setSkinTone(tone, false);
        _chain->setBackgroundBlur(blur, false);
        auto setting = [](long value) {
            CameraSetting s;
            s.value = qint32(value);
            s.max = 100;
            return s;
        };
        // Standalone effects on the test clock build the reference picture.
        ImageToneSP toneEffect(nullptr);
        ImageBlurSP blurEffect(nullptr);
        for (auto* effect : std::initializer_list<SubProcessor*>{&toneEffect, &blurEffect})
            effect->setClock([this] { return _now.load(); });
        QImage fullMask(1280, 720, QImage::Format_Grayscale8);
        // The mask is the same every frame, so it is scaled up to frame size once.
        ImageScale::upscale(mask, fullMask);
        for (int i = 0; i < 3; ++i) {
            // Blue stripes are no skin at all: the tone leaves whole blocks alone.
            QImage picture = solid(QColor(40, 90, 200));
            QPainter p(&picture);
            for (int x = 0; x < 1280; x += 6)
                p.fillRect(x, 0, 3, 720, QColor(20, 40, 120));
            p.fillRect(100 + 70 * i, 80, 600, 500, QColor(210, 150, 120));
            p.end();
            const QImage out = imageOf(*run(frameOf(picture)));
            // A tone of 50 is taken as the value that leaves the picture unchanged, so the
            // reference skips the tone effect there.
            const QImage toned = tone != 50 ? toneEffect.processImage(picture, 1280, 720, setting(tone)) : picture;
            QImage expected = toned;
            // With blur at 0, or nobody in view, the output must be the toned picture alone.
            if (blur != 0 && person) {
                QImage background(1280, 720, QImage::Format_ARGB32_Premultiplied);
                // The blur returns a reduced level plus how to scale it back; upscaling with those
                // flags gives the full-size background.
                const ImageBlurSP::Level level = blurEffect.processLevel(picture, 1280, 720, setting(blur));
                ImageScale::upscale(level.image, background, background.rect(), level.smooth, level.halved);
                for (int y = 0; y < 720; ++y)
                    for (int x = 0; x < 1280; ++x) {
                        // Maps the mask byte v to a weight of 0..256 as v + (v >> 7): 0 → 0, 127 →
                        // 127, 128 → 129, 255 → 256. A full mask then gives (f·256 + 128) >> 8 = f
                        // exactly, and an empty one gives g exactly; the +128 rounds to nearest.
                        const int m = fullMask.scanLine(y)[x] + (fullMask.scanLine(y)[x] >> 7);
                        const uchar* f = toned.constScanLine(y) + 4 * x;
                        const uchar* g = background.constScanLine(y) + 4 * x;
                        uchar* e = expected.scanLine(y) + 4 * x;
                        for (int c = 0; c < 4; ++c)
                            e[c] = uchar((f[c] * m + g[c] * (256 - m) + 128) >> 8);
                    }
            }
            QCOMPARE(out, expected);
        }
    }

    void overlaysAreDrawn_data()
    {
        QTest::addColumn<long>("rotation");
        QTest::newRow("straight") << 0L;
        // Laid over the turned picture, not turned with it.
        QTest::newRow("turned") << 1L;
    }

    void overlaysAreDrawn()
    {
        QFETCH(long, rotation);
        _chain->setCameraRotation(rotation, false);
        // A 400×200 green logo is stored in settings as PNG bytes, the form the logo overlay
        // setting takes here.
        QImage logo = solid(Qt::green, 400, 200);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        logo.save(&buffer, "PNG");
        _settings->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::ImageData, png);
        _settings->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Opacity, 1.0);
        _settings->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, true);
        _settings->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine1, QStringLiteral("Hello"));
        _settings->setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, true);
        const QImage out = imageOf(*run(frameOf(solid(Qt::black))));
        // Logo at the top left (default alignment and margins), 512×256 plus its shadow.
        QCOMPARE(QColor(out.pixel(51 + 256, 51 + 128)), QColor(Qt::green));
        // The text's white fill near the frame centre (margins 0.5, 0.5).
        int white = 0;
        // Samples every second pixel of a 480×220 region around the centre and counts the bright
        // ones; more than 100 means text was drawn.
        for (int y = 250; y < 470; y += 2)
            for (int x = 400; x < 880; x += 2)
                white += qGray(out.pixel(x, y)) > 200;
        QVERIFY(white > 100);
    }

    // Nothing stored: every control starts at its own default, which leaves
    // the picture as it is, inside a range that the effect takes as it is
    // at both ends and holds to beyond them, in steps of one and without an
    // automatic mode.
    void controlsStartNeutralInTheirRange_data()
    {
        QTest::addColumn<int>("control");
        QTest::newRow("skin tone") << int(BaseSettings::SkinTone);
        QTest::newRow("background blur") << int(BaseSettings::BackgroundBlur);
        QTest::newRow("rotation") << int(BaseSettings::CameraRotation);
        QTest::newRow("fine rotation") << int(BaseSettings::FineCameraRotation);
    }

    void controlsStartNeutralInTheirRange()
    {
        QFETCH(int, control);
        using Getter = bool (PostProcessor::*)(CameraSetting&);
        using Setter = bool (PostProcessor::*)(long, bool);
        // Both tables are indexed by the control's enum value. Their order must therefore follow
        // SkinTone, BackgroundBlur, CameraRotation and FineCameraRotation as values 0 to 3.
        const Getter getters[] = {&PostProcessor::getSkinTone, &PostProcessor::getBackgroundBlur,
                                  &PostProcessor::getCameraRotation, &PostProcessor::getFineCameraRotation};
        const Setter setters[] = {&PostProcessor::setSkinTone, &PostProcessor::setBackgroundBlur,
                                  &PostProcessor::setCameraRotation, &PostProcessor::setFineCameraRotation};
        const Getter get = getters[control];
        const Setter set = setters[control];
        // The person on the right: the blur has a background to work on.
        QImage mask(256, 144, QImage::Format_Grayscale8);
        mask.fill(0);
        QPainter(&mask).fillRect(128, 0, 128, 144, Qt::white);
        _world->personSegmenter->setScriptedMask(mask);

        CameraSetting s;
        QVERIFY((_chain.get()->*get)(s));
        QCOMPARE(s.value, s.defaultValue);
        QVERIFY(s.min < s.max);
        QVERIFY(s.min <= s.defaultValue && s.defaultValue <= s.max);
        QCOMPARE(s.step, 1L);
        QVERIFY(!s.hasAuto);
        QVERIFY(!s.isAuto);

        QImage picture = stripes();
        QPainter(&picture).fillRect(200, 100, 300, 200, QColor(200, 140, 110));
        const VideoFramePtr input = frameOf(picture);
        // At the defaults, the output bytes equal the input's.
        QVERIFY(sameBytes(*run(input), *input));
        const CameraSetting range = s;
        // For each end of the range: set it, read it back and render. A value one beyond that end
        // must then render the same picture.
        for (const long bound : {range.min, range.max}) {
            QVERIFY((_chain.get()->*set)(bound, false));
            QVERIFY((_chain.get()->*get)(s));
            QCOMPARE(s.value, bound);
            const QImage atBound = imageOf(*run(input));
            // The end away from the default changes the picture.
            if (bound != range.defaultValue)
                QVERIFY(atBound != imageOf(*input));
            QVERIFY((_chain.get()->*set)(bound == range.min ? bound - 1 : bound + 1, false));
            QCOMPARE(imageOf(*run(input)), atBound);
        }
        // Back at the default the picture is untouched again, so nothing from the ends lingers.
        QVERIFY((_chain.get()->*set)(range.defaultValue, false));
        QVERIFY(sameBytes(*run(input), *input));
    }

    void controlsPersist()
    {
        // With true, the value is written to settings, as read back below, and the getter then
        // reports isAuto.
        QVERIFY(_chain->setFineCameraRotation(-7, true));
        CameraSetting s;
        QVERIFY(_chain->getFineCameraRotation(s));
        QCOMPARE(s.value, -7L);
        QVERIFY(s.isAuto);
        QCOMPARE(s.min, -20L);
        QCOMPARE(s.max, 20L);
        QCOMPARE(_settings->getSetting(BaseSettings::FineCameraRotation, 0).toInt(), -7);
        // A new chain reads the stored value once.
        _settings->setSetting(BaseSettings::SkinTone, 30);
        PostProcessor other(_settings.get());
        QVERIFY(other.getSkinTone(s));
        QCOMPARE(s.value, 30L);
        // Changing the stored value after construction leaves this chain at 30.
        _settings->setSetting(BaseSettings::SkinTone, 80);
        QVERIFY(other.getSkinTone(s));
        QCOMPARE(s.value, 30L);
    }

    // A hand-edited settings file or a setter may hold any number; the
    // effects only ever see the control's range.
    void outOfRangeValuesAreClamped_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<qlonglong>("stored");
        QTest::addColumn<long>("expected");
        QTest::newRow("skin tone high") << int(BaseSettings::SkinTone) << 1000LL << 100L;
        QTest::newRow("skin tone low") << int(BaseSettings::SkinTone) << -5LL << 0L;
        QTest::newRow("blur huge") << int(BaseSettings::BackgroundBlur) << 100000LL << 100L;
        // 10000000000 does not fit in 32 bits and must still read as 100.
        QTest::newRow("blur beyond int") << int(BaseSettings::BackgroundBlur) << 10000000000LL << 100L;
        QTest::newRow("blur negative") << int(BaseSettings::BackgroundBlur) << -3LL << 0L;
        QTest::newRow("rotation") << int(BaseSettings::CameraRotation) << 7LL << 2L;
        QTest::newRow("rotation low") << int(BaseSettings::CameraRotation) << -3LL << 0L;
        QTest::newRow("fine rotation") << int(BaseSettings::FineCameraRotation) << -99LL << -20L;
        QTest::newRow("fine rotation high") << int(BaseSettings::FineCameraRotation) << 99LL << 20L;
    }

    void outOfRangeValuesAreClamped()
    {
        QFETCH(int, control);
        QFETCH(qlonglong, stored);
        QFETCH(long, expected);
        QImage mask(256, 144, QImage::Format_Grayscale8);
        mask.fill(0);
        _world->personSegmenter->setScriptedMask(mask);
        // Stored before the chain is built, since a chain reads stored values at construction.
        _settings->setSetting(BaseSettings::Settings(control), stored);
        PostProcessor chain(_settings.get());
        prepare(chain);
        using Getter = bool (PostProcessor::*)(CameraSetting&);
        const Getter getters[] = {&PostProcessor::getSkinTone, &PostProcessor::getBackgroundBlur,
                                  &PostProcessor::getCameraRotation, &PostProcessor::getFineCameraRotation};
        CameraSetting s;
        // Indexed by enum value, as in controlsStartNeutralInTheirRange.
        QVERIFY((chain.*getters[control])(s));
        QCOMPARE(s.value, expected);
        _now += 33;
        // A frame with the clamped values must still yield an output.
        QVERIFY(chain.processBuffer(frameOf(solid(Qt::gray))));
    }

    // The setter keeps what it is given; the blur still uses at most its maximum.
    void blurSetBeyondItsMaximumBlursAsTheMaximum()
    {
        QImage mask(256, 144, QImage::Format_Grayscale8);
        // With an all-zero mask the whole frame is background, so the blur acts on every pixel.
        mask.fill(0);
        _world->personSegmenter->setScriptedMask(mask);
        // Half black, half white: a larger blur would spread grey far into both halves.
        QImage halves = solid(Qt::black);
        QPainter p(&halves);
        p.fillRect(640, 0, 640, 720, Qt::white);
        p.end();
        const VideoFramePtr input = frameOf(halves);
        _chain->setBackgroundBlur(100, false);
        const VideoFramePtr atMaximum = run(input);
        _chain->setBackgroundBlur(100000, false);
        // Asking for 100000 must blur exactly as 100 does, byte for byte.
        QVERIFY(sameBytes(*run(input), *atMaximum));
    }

    // A stuck segmentation costs one short wait, not one per frame; once it
    // comes back the chain blurs again.
    void lateSegmentationIsNotAwaitedAgain()
    {
        auto segmenter = std::make_shared<GatedSegmenter>();
        auto services = std::make_shared<platform::Services>(*_world->services());
        services->personSegmenter = segmenter;
        platform::install(services);
        PostProcessor chain(_settings.get());
        // Only the clock is set, not the long mask wait from prepare, so the chain keeps its own
        // wait.
        chain.setClock([this] { return _now.load(); });
        chain.setBackgroundBlur(100, false);
        const QImage sharp = stripes();
        const VideoFramePtr input = frameOf(sharp);
        {
            // Counted only inside this block, so messages after open() are not included.
            MessageCounter late(QStringLiteral("no mask in time"));
            for (int i = 0; i < 3; ++i) {
                _now += 33;
                // Three frames give one warning and one segment call: later frames neither wait
                // again nor start a second segmentation while the first is blocked.
                QVERIFY(sameBytes(*chain.processBuffer(input), *input));
            }
            QCOMPARE(late.count(), 1);
            QCOMPARE(segmenter->calls.load(), 1);
        }
        segmenter->open();
        // The late mask arrives in its own time: frames go on until one is blurred.
        bool blurred = false;
        // Up to 200 frames, 5 ms apart. x = 1000 falls in a white stripe and x = 1004 in a black
        // one, so a blur changes at least one of them.
        for (int i = 0; i < 200 && !blurred; ++i) {
            _now += 33;
            const QImage out = imageOf(*chain.processBuffer(input));
            // Person on the left stays sharp, the background on the right is blurred.
            blurred = out.pixel(1000, 360) != sharp.pixel(1000, 360) || out.pixel(1004, 360) != sharp.pixel(1004, 360);
            if (blurred)
                QCOMPARE(out.pixel(200, 360), sharp.pixel(200, 360));
            else
                QThread::msleep(5);
        }
        QVERIFY(blurred);
    }

    // A row moves a slider while the disk is slow: the next frame neither
    // waits for the write nor misses the new value.
    void framesDoNotWaitForSettingsWrites()
    {
        // This test's settings go through a format whose writes can be held, stored in the same
        // temporary directory.
        QSettings::setPath(HeldSettingsWrites::format(), QSettings::UserScope, _config->path());
        BaseSettings settings(HeldSettingsWrites::format());
        PostProcessor chain(&settings);
        prepare(chain);
        const VideoFramePtr input = frameOf(solid(QColor(200, 140, 110)));
        // The reference comes from _chain, whose settings writes are never held, at the same tone
        // of 100.
        _chain->setSkinTone(100, false);
        const VideoFramePtr expected = run(input);
        QVERIFY(!sameBytes(*expected, *input));

        std::thread row;
        std::future<VideoFramePtr> frame;
        // Runs on every exit, including a failed check's early return. It releases held writes,
        // then joins the thread and waits for the frame, since destroying a joinable std::thread
        // ends the program and both lambdas refer to locals.
        const auto finish = qScopeGuard([&] {
            HeldSettingsWrites::release();
            if (row.joinable())
                row.join();
            if (frame.valid())
                frame.wait();
        });
        HeldSettingsWrites::hold();
        row = std::thread([&] { chain.setSkinTone(100, false); });
        // Waits until the setter is stuck in its write before the frame starts.
        QVERIFY(HeldSettingsWrites::waitForHeldWriter(kHangGuardMs));
        // On a thread of its own, so that a frame that waits fails here
        // instead of hanging the run.
        frame = std::async(std::launch::async, [&] { return chain.processBuffer(input); });
        QVERIFY2(frame.wait_for(std::chrono::milliseconds(kHangGuardMs)) == std::future_status::ready,
                 "the frame waits for the settings write");
        // The write is still held when the frame returns, yet the frame already shows tone 100 and
        // the getter reports it.
        QCOMPARE(HeldSettingsWrites::heldWriters(), 1);
        QVERIFY(sameBytes(*frame.get(), *expected));
        CameraSetting s;
        QVERIFY(chain.getSkinTone(s));
        QCOMPARE(s.value, 100L);

        HeldSettingsWrites::release();
        row.join();
        // Once released, the write reaches the stored settings.
        QCOMPARE(settings.getSetting(BaseSettings::SkinTone, 0).toInt(), 100);
    }

    // The settings rows set controls on the GUI thread while frames flow.
    void controlsChangeWhileFramesFlow()
    {
        QImage mask(256, 144, QImage::Format_Grayscale8);
        // A mask of 128 everywhere keeps every pixel a partial blend of person and background.
        mask.fill(128);
        _world->personSegmenter->setScriptedMask(mask);
        std::atomic<bool> stop{false};
        // Cycles every control through its full range (i % 101 gives 0..100, i % 3 gives 0..2, i %
        // 41 − 20 gives −20..20), with a getter call mixed in.
        std::thread rows([&] {
            for (long i = 0; !stop; ++i) {
                _chain->setSkinTone(i % 101, false);
                _chain->setBackgroundBlur((i * 7) % 101, false);
                _chain->setCameraRotation(i % 3, false);
                _chain->setFineCameraRotation(i % 41 - 20, false);
                CameraSetting s;
                _chain->getSkinTone(s);
            }
        });
        const VideoFramePtr input = frameOf(solid(QColor(200, 140, 110)));
        // Forty frames while the controls change. Each must produce an output, and rows.join()
        // must return once stop is set.
        for (int i = 0; i < 40; ++i)
            QVERIFY(run(input));
        stop = true;
        rows.join();
    }
};

// QTEST_MAIN supplies main. The .moc include is needed because a Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(PostProcessorTest)
#include "tst_PostProcessor.moc"
