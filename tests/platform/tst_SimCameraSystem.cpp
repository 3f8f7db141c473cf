#include "platform/UsbLocation.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/TestScene.h"
#include "platform/sim/World.h"

#include <QTest>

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

struct Sink : CaptureDelegate {
    std::atomic<int> frames{0};
    std::atomic<int> drops{0};
    VideoFramePtr last;
    void didOutput(const VideoFramePtr& f) override { last = f; ++frames; }
    void didDrop() override { ++drops; }
};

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
    for (int y = 1; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            sum += f.row(y)[x * 4 + channel];
    return sum / (double(f.width) * (f.height - 1));
}

// Spread between channels: how colourful the picture is.
double colourfulness(const VideoFrame& f)
{
    double sum = 0;
    for (int y = 1; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const std::uint8_t* p = f.row(y) + x * 4;
            sum += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        }
    return sum;
}

} // namespace

class tst_SimCameraSystem : public QObject {
    Q_OBJECT
private slots:
    void productCameraPairsByLocation();
    void pictureControlsChangeTheFrame_data();
    void pictureControlsChangeTheFrame();
    void markerSurvivesControls();
    void stallUnplugAndDeliveryRules();
};

void tst_SimCameraSystem::productCameraPairsByLocation()
{
    auto world = sim::World::install();
    const QString id = CameraSystem::productCameraId();
    QVERIFY(id.startsWith(platform::usbLocationText(sim::PictureControls::kLocationId)));
    QCOMPARE(world->cameraSystem->devices().first().localizedName, QString("Tessary Camera Pro"));
}

void tst_SimCameraSystem::pictureControlsChangeTheFrame_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("value");
    QTest::newRow("brightness up") << "brightness" << 40;
    QTest::newRow("contrast down") << "contrast" << 8;
    QTest::newRow("saturation off") << "saturation" << 0;
    QTest::newRow("white balance warm setting") << "whiteBalance" << 2800;
    QTest::newRow("zoom in") << "zoom" << 60;
}

void tst_SimCameraSystem::pictureControlsChangeTheFrame()
{
    QFETCH(QString, control);
    QFETCH(int, value);
    sim::PictureControls controls;
    auto before = VideoFrame::create(160, 90);
    sim::renderTestScene(*before, 100, controls);

    if (control == "brightness") controls.brightness = value;
    if (control == "contrast") controls.contrast = value;
    if (control == "saturation") controls.saturation = value;
    if (control == "whiteBalance") controls.whiteBalance = value;
    if (control == "zoom") controls.zoom = value;
    auto after = VideoFrame::create(160, 90);
    sim::renderTestScene(*after, 100, controls);

    if (control == "brightness") {
        QVERIFY(mean(*after, 1) > mean(*before, 1) + 30);
    } else if (control == "contrast") {
        // Channels pulled towards mid-grey.
        QVERIFY(qAbs(mean(*after, 0) - 128) < qAbs(mean(*before, 0) - 128));
    } else if (control == "saturation") {
        QVERIFY(colourfulness(*after) < colourfulness(*before) / 10);
    } else if (control == "whiteBalance") {
        // A camera set for warm light renders the scene bluer.
        QVERIFY(mean(*after, 0) - mean(*after, 2) > mean(*before, 0) - mean(*before, 2) + 10);
    } else {
        // The corner of the picture now shows what was near the centre.
        const std::uint8_t* corner = after->row(10) + 10 * 4;
        const std::uint8_t* was = before->row(10) + 10 * 4;
        QVERIFY(qAbs(corner[1] - was[1]) > 40);
    }
}

void tst_SimCameraSystem::markerSurvivesControls()
{
    sim::PictureControls controls;
    controls.brightness = -64;
    controls.zoom = 30;
    auto frame = VideoFrame::create(32, 18);
    sim::renderTestScene(*frame, 0x12345, controls);
    QCOMPARE(sim::testSceneMarker(*frame), qint64(0x12345));
    QCOMPARE(frame->timing.presentation, 0x12345 * sim::kFrameDurationUs);
}

void tst_SimCameraSystem::stallUnplugAndDeliveryRules()
{
    auto world = sim::World::install();
    CameraSystem& system = *world->cameraSystem;
    const QString id = CameraSystem::productCameraId();
    Sink sink;
    auto session = openRunning(system, sink);
    QVERIFY(session);
    QCOMPARE(system.deliver(2), 2);
    QCOMPARE(sink.frames.load(), 2);
    QCOMPARE(sink.last->width, 64);

    system.setStalled(id, true);
    QCOMPARE(system.deliver(3), 0);
    QVERIFY(session->isRunning()); // a stalled camera still looks running
    system.setStalled(id, false);

    system.dropFrames(id, 1);
    QCOMPARE(system.deliver(2), 2);
    QCOMPARE(sink.drops.load(), 1);
    QCOMPARE(sink.frames.load(), 3);

    system.setFrameFault(id, sim::FrameFault::NoImageBuffer);
    system.deliver(1);
    QVERIFY(!sink.last->hasImage());
    system.setFrameFault(id, sim::FrameFault::None);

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
