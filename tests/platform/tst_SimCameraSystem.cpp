/*
 * Tests the simulated camera: its two scenes (a test pattern and a person photograph) under
 * picture controls, the frame-number marker kept in row 0, and delivery of frames from
 * CameraSystem through a CaptureSession to a CaptureDelegate. The helpers in the anonymous
 * namespace render frames directly and compare pixels. This lets a test check that a frame the
 * camera delivered matches an independent render of the same frame number. The camera tests call
 * World::install first, then open a session with openRunning, then push frames with deliver(n).
 * Stall, drop, frame-fault and unplug settings change what deliver sends and returns.
 */
#include "platform/UsbLocation.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/PersonScene.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/TestScene.h"
#include "platform/sim/World.h"

#include "PersonPicture.h"

#include <QTest>

#include <algorithm>
#include <cstring>

#include <atomic>

using platform::CameraDevice;
using platform::CaptureDelegate;
using platform::CaptureSession;
using platform::PixelFormat;
using platform::VideoFrame;
using platform::VideoFramePtr;
namespace sim = platform::sim;
using platform::sim::CameraSystem;

namespace {

// Counts delivered and dropped frames in atomics and keeps the most recent frame, so a test can
// read its pixels and marker after deliver returns.
struct Sink : CaptureDelegate {
    std::atomic<int> frames{0};
    std::atomic<int> drops{0};
    VideoFramePtr last;
    void didOutput(const VideoFramePtr& f) override { last = f; ++frames; }
    void didDrop() override { ++drops; }
};

// Opens the first listed device in the order the session needs: openInput, addInput, setOutput,
// addOutput, startRunning. It returns an empty pointer when openInput fails, so callers must check
// it; frames are BGRA, 64x36 unless given.
std::unique_ptr<CaptureSession> openRunning(CameraSystem& system, Sink& sink, int w = 64, int h = 36)
{
    auto session = system.createSession(system.devices().first());
    if (!session->openInput(nullptr))
        return {};
    session->addInput();
    session->setOutput({w, h, PixelFormat::BGRA}, &sink);
    session->addOutput();
    session->startRunning();
    return session;
}

// Mean of one channel (0 B, 1 G, 2 R) over the frame, marker row left out.
double mean(const VideoFrame& f, int channel)
{
    double sum = 0;
    // Starts at row 1, so the mean divides by width times (height - 1). Each pixel is 4 bytes, so
    // the channel byte is at x * 4 + channel.
    for (int y = 1; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            sum += f.row(y)[x * 4 + channel];
    return sum / (double(f.width) * (f.height - 1));
}

// Spread between channels: how colourful the picture is.
double colourfulness(const VideoFrame& f)
{
    // Adds, for each pixel, its largest minus its smallest colour channel; a grey pixel adds 0, so
    // a fully desaturated frame sums to about 0.
    double sum = 0;
    for (int y = 1; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const std::uint8_t* p = f.row(y) + x * 4;
            sum += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        }
    return sum;
}

// The photograph the simulated camera shows; fails the test without it.
std::shared_ptr<const sim::PersonScene> personScene()
{
    // load gives a null pointer for a file it cannot read, as the test of a nonexistent path below
    // relies on.
    return sim::PersonScene::load(sim::PersonScene::defaultPicturePath());
}

// A frame of either scene.
VideoFramePtr render(const QString& scene, int w, int h, qint64 index, const sim::PictureControls& controls)
{
    // The frame starts all zero. If the photograph fails to load, a "person" frame stays that way;
    // any other scene name draws the test scene.
    auto frame = VideoFrame::create(w, h);
    if (scene == QLatin1String("person")) {
        if (const auto person = personScene())
            person->render(*frame, index, controls);
    } else {
        sim::renderTestScene(*frame, index, controls);
    }
    return frame;
}

bool samePixels(const VideoFrame& a, const VideoFrame& b)
{
    // Compares width * 4 bytes per row, one BGRA pixel being 4 bytes, so any bytes past the last
    // pixel of a row are not compared.
    if (a.width != b.width || a.height != b.height)
        return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), std::size_t(a.width) * 4) != 0)
            return false;
    return true;
}

} // namespace

class tst_SimCameraSystem : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void productCameraPairsByLocation();
    void pictureControlsChangeTheFrame_data();
    void pictureControlsChangeTheFrame();
    void markerSurvivesControls_data();
    void markerSurvivesControls();
    void personSceneFillsEveryShapeAndMoves();
    void cameraShowsThePersonOrTheTestScene();
    void stallUnplugAndDeliveryRules();
};

void tst_SimCameraSystem::initTestCase()
{
    // Every "person" case renders the photograph, so a missing file stops the run here with a
    // setup hint instead of failing later.
    QVERIFY2(personScene(), "no photograph at the configured path: run scripts/setup.sh");
}

void tst_SimCameraSystem::productCameraPairsByLocation()
{
    auto world = sim::World::install();
    const QString id = CameraSystem::productCameraId();
    // The product camera's id begins with the USB location text of the simulated controls'
    // location id, which is how the two are paired.
    QVERIFY(id.startsWith(platform::usbLocationText(sim::PictureControls::kLocationId)));
    QCOMPARE(world->cameraSystem->devices().first().localizedName, QString("Tessary Camera Pro"));
}

void tst_SimCameraSystem::pictureControlsChangeTheFrame_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("value");
    // Each of the five controls is tried on both scenes, ten rows in all.
    for (const char* scene : {"test scene", "person"}) {
        QTest::addRow("%s: brightness up", scene) << scene << "brightness" << 40;
        QTest::addRow("%s: contrast down", scene) << scene << "contrast" << 8;
        QTest::addRow("%s: saturation off", scene) << scene << "saturation" << 0;
        QTest::addRow("%s: white balance warm setting", scene) << scene << "whiteBalance" << 2800;
        QTest::addRow("%s: zoom in", scene) << scene << "zoom" << 60;
    }
}

void tst_SimCameraSystem::pictureControlsChangeTheFrame()
{
    QFETCH(QString, scene);
    QFETCH(QString, control);
    QFETCH(int, value);
    sim::PictureControls controls;
    // Before and after use the same size and frame number 100, so any difference comes from the
    // one control changed.
    const VideoFramePtr before = render(scene, 160, 90, 100, controls);

    if (control == "brightness") controls.brightness = value;
    if (control == "contrast") controls.contrast = value;
    if (control == "saturation") controls.saturation = value;
    if (control == "whiteBalance") controls.whiteBalance = value;
    if (control == "zoom") controls.zoom = value;
    const VideoFramePtr after = render(scene, 160, 90, 100, controls);

    if (control == "brightness") {
        // Brightness 40 must lift the green mean by more than 30 of 255.
        QVERIFY(mean(*after, 1) > mean(*before, 1) + 30);
    } else if (control == "contrast") {
        // Channels pulled towards mid-grey.
        QVERIFY(qAbs(mean(*after, 0) - 128) < qAbs(mean(*before, 0) - 128));
    } else if (control == "saturation") {
        // Saturation 0 must cut the summed channel spread below a tenth of the original.
        QVERIFY(colourfulness(*after) < colourfulness(*before) / 10);
    } else if (control == "whiteBalance") {
        // A camera set for warm light renders the scene bluer.
        QVERIFY(mean(*after, 0) - mean(*after, 2) > mean(*before, 0) - mean(*before, 2) + 10);
    } else {
        // Four times closer: the corner shows what lay a quarter of the way
        // from it to the centre, about (62, 36).
        const std::uint8_t* corner = after->row(10) + 10 * 4;
        // Worked numbers: in a 160x90 frame the centre is (80, 45). At four times, corner pixel
        // (10, 10) maps to 80 + (10 - 80) / 4 = 62.5 and 45 + (10 - 45) / 4 = 36.25. A 3x3 window
        // around (62, 36) absorbs the rounding, and the smallest largest-channel difference found
        // there must be at most 4.
        int nearest = 255;
        for (int y = 35; y <= 37; ++y)
            for (int x = 61; x <= 63; ++x) {
                const std::uint8_t* was = before->row(y) + x * 4;
                nearest = std::min(
                    nearest, std::max({qAbs(corner[0] - was[0]), qAbs(corner[1] - was[1]), qAbs(corner[2] - was[2])}));
            }
        QVERIFY2(nearest <= 4, qPrintable(QString::number(nearest)));
        // A matching corner alone could also come from an unchanged frame, so the whole picture
        // must differ too.
        QVERIFY(!samePixels(*after, *before));
    }
}

void tst_SimCameraSystem::markerSurvivesControls_data()
{
    QTest::addColumn<QString>("scene");
    QTest::newRow("test scene") << "test scene";
    QTest::newRow("person") << "person";
}

void tst_SimCameraSystem::markerSurvivesControls()
{
    QFETCH(QString, scene);
    sim::PictureControls controls;
    // Darkening and zooming must leave the marker readable: it must read back the frame number,
    // and the presentation time must be that number times kFrameDurationUs.
    controls.brightness = -64;
    controls.zoom = 30;
    const VideoFramePtr frame = render(scene, 32, 18, 0x12345, controls);
    QCOMPARE(sim::testSceneMarker(*frame), qint64(0x12345));
    QCOMPARE(frame->timing.presentation, 0x12345 * sim::kFrameDurationUs);
}

void tst_SimCameraSystem::personSceneFillsEveryShapeAndMoves()
{
    const sim::PictureControls controls;
    // Wider and taller than the square photograph, and the camera's own sizes.
    for (const QSize size : {QSize(1280, 720), QSize(640, 360), QSize(90, 160), QSize(33, 33)}) {
        // A new frame is all zero, so an alpha byte other than 255 marks a pixel the scene never
        // wrote, for landscape, portrait and square sizes alike.
        const VideoFramePtr frame = render(QStringLiteral("person"), size.width(), size.height(), 7, controls);
        // No pixel left unwritten (a new frame is all zero).
        for (int y = 0; y < frame->height; ++y)
            for (int x = 0; x < frame->width; ++x)
                QVERIFY2(
                    frame->row(y)[x * 4 + 3] == 255,
                    qPrintable(QStringLiteral("%1x%2 at %3,%4").arg(size.width()).arg(size.height()).arg(x).arg(y)));
    }
    // The same frame number gives the same picture; half a tilt later it has moved.
    const VideoFramePtr first = render(QStringLiteral("person"), 320, 180, 0, controls);
    // Rendering is repeatable: the same frame number gives the same bytes.
    QVERIFY(samePixels(*first, *render(QStringLiteral("person"), 320, 180, 0, controls)));
    const VideoFramePtr half
        = render(QStringLiteral("person"), 320, 180, sim::PersonScene::kTiltPeriodFrames / 2, controls);
    const VideoFramePtr round
        = render(QStringLiteral("person"), 320, 180, sim::PersonScene::kTiltPeriodFrames, controls);
    // Copying row 0's first byte from frame 0 takes the frame number out of the comparison, so the
    // remaining difference must come from the moving picture.
    half->row(0)[0] = first->row(0)[0];
    QVERIFY(!samePixels(*first, *half));
    // A whole tilt later it is back, but for the frame number it carries.
    round->row(0)[0] = first->row(0)[0];
    // Frame kTiltPeriodFrames differs from frame 0 in two marker bytes, so both are copied before
    // the frames must match exactly.
    round->row(0)[1] = first->row(0)[1];
    QVERIFY(samePixels(*first, *round));
    // Slowly: next frame, at most a row or so further.
    QVERIFY(sim::PersonScene::tiltAt(1) - sim::PersonScene::tiltAt(0) < 1.0 / 180);

    // A missing file gives a null scene rather than an empty picture.
    QVERIFY(!sim::PersonScene::load(QStringLiteral("/nonexistent/astronaut.png")));
}

void tst_SimCameraSystem::cameraShowsThePersonOrTheTestScene()
{
    auto world = sim::World::install();
    CameraSystem& system = *world->cameraSystem;
    Sink sink;
    auto session = openRunning(system, sink, 160, 90);
    QVERIFY(session);
    const sim::PictureControls controls;
    auto expected
        = [&](const QString& scene) { return render(scene, 160, 90, sim::testSceneMarker(*sink.last), controls); };

    // A test world starts with the test scene, and goes back to it without a photograph.
    QCOMPARE(system.deliver(1), 1);
    QVERIFY(samePixels(*sink.last, *expected(QStringLiteral("test scene"))));
    // Swapping the scene takes effect on the next delivered frame.
    system.setPersonScene(personScene());
    QCOMPARE(system.deliver(1), 1);
    QVERIFY(samePixels(*sink.last, *expected(QStringLiteral("person"))));
    // Setting a null scene, which a failed load gives, sends the camera back to the test scene.
    system.setPersonScene(sim::PersonScene::load(QStringLiteral("/nonexistent/astronaut.png")));
    QCOMPARE(system.deliver(1), 1);
    QVERIFY(samePixels(*sink.last, *expected(QStringLiteral("test scene"))));
}

void tst_SimCameraSystem::stallUnplugAndDeliveryRules()
{
    auto world = sim::World::install();
    CameraSystem& system = *world->cameraSystem;
    const QString id = CameraSystem::productCameraId();
    Sink sink;
    auto session = openRunning(system, sink);
    QVERIFY(session);
    // With no faults set, deliver(2) returns 2 and two frames reach the sink at the 64-pixel
    // default width.
    QCOMPARE(system.deliver(2), 2);
    QCOMPARE(sink.frames.load(), 2);
    QCOMPARE(sink.last->width, 64);

    system.setStalled(id, true);
    // While stalled, deliver returns 0 and the sink gets nothing, yet the session still reports
    // running.
    QCOMPARE(system.deliver(3), 0);
    QVERIFY(session->isRunning()); // a stalled camera still looks running
    system.setStalled(id, false);

    // One frame is marked for dropping: deliver(2) still returns 2, but one becomes didDrop and
    // one didOutput, so frames goes from 2 to 3.
    system.dropFrames(id, 1);
    QCOMPARE(system.deliver(2), 2);
    QCOMPARE(sink.drops.load(), 1);
    QCOMPARE(sink.frames.load(), 3);

    // A frame is still delivered but carries no image; the fault is cleared afterwards so later
    // steps see normal frames.
    system.setFrameFault(id, sim::FrameFault::NoImageBuffer);
    system.deliver(1);
    QVERIFY(!sink.last->hasImage());
    system.setFrameFault(id, sim::FrameFault::None);

    // Unplugging stops the session and removes the device from the list. Later deliveries return 0
    // and startRunning has no effect.
    system.unplug(id);
    QVERIFY(!session->isRunning());
    for (const CameraDevice& d : system.devices())
        QVERIFY(d.uniqueId != id);
    QCOMPARE(system.deliver(1), 0);
    session->startRunning(); // an unplugged camera does not start again
    QVERIFY(!session->isRunning());

    // A new session of the gone camera cannot open.
    auto again = system.createSession({id, "Tessary Camera Pro", CameraDevice::Kind::External});
    QString error;
    QVERIFY(!again->openInput(&error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(tst_SimCameraSystem)
#include "tst_SimCameraSystem.moc"
