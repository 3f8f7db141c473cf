/*
 * Tests AVFCameraGrabber against a simulated camera world that init reinstalls before every test.
 * The static convertSampleBufferToQImage is checked on hand-built frames. The capture tests start
 * a grabber on the product camera, push frames with deliver(n), which returns how many reached the
 * grabber, and count handler calls through Counter. The last test switches the simulator to a
 * realtime clock and races stopCapture on a second thread against live delivery and grabImage.
 */
#include "media/AVFCameraGrabber.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/Permissions.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/TestScene.h"
#include "platform/sim/World.h"

#include "HangGuard.h"

#include <QTest>

#include <atomic>
#include <thread>

using platform::PixelFormat;
using platform::VideoFrame;
using platform::sim::CameraSystem;

namespace {

platform::CameraDevice productCamera()
{
    return {CameraSystem::productCameraId(), CameraSystem::productCameraName(), platform::CameraDevice::Kind::External};
}

// The grabber keeps a pointer to handler, so each test declares its Counter before the grabber and
// the grabber is destroyed first; the atomic member also makes Counter uncopyable.
struct Counter {
    std::atomic<int> calls{0};
    std::function<void()> handler = [this] { ++calls; };
};

} // namespace

class tst_AVFCameraGrabber : public QObject {
    Q_OBJECT
private slots:
    void init();

    void convert_data();
    void convert();
    void convertReusesStorage();

    void framesCarryMarkerAndTiming();
    void grabBeforeFirstFrameAndAfterStop();
    void grabImageWithoutFrame();
    void sizeMismatchRestartsOutput();
    void pauseAndResume();
    void failedStart_data();
    void failedStart();
    void droppedFramesAreOnlyLogged();
    void stopFromAnotherThreadDuringRealtimeDelivery();

private:
    std::shared_ptr<platform::sim::World> _world;
};

void tst_AVFCameraGrabber::init()
{
    // A fresh world per test, so faults, clocks and picture controls set by one test never reach
    // the next.
    _world = platform::sim::World::install();
}

// With byteCount -1 the buffer is exactly bytesPerRow * height: for BGRA 4x3 at 16 bytes a row
// that is 48 bytes. A 24-byte stride leaves 8 bytes of padding per row and still converts; an
// 8-byte stride cannot hold 4 pixels of 4 bytes, and 40 bytes fall short of 48, so both are
// refused, as are zero width, a missing buffer and format Other.
void tst_AVFCameraGrabber::convert_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bytesPerRow");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("withBytes");
    QTest::addColumn<int>("byteCount"); // -1: bytesPerRow * height
    QTest::addColumn<bool>("converted");
    QTest::addColumn<int>("expectedFormat");

    QTest::newRow("BGRA") << 4 << 3 << 16 << int(PixelFormat::BGRA) << true << -1 << true << int(QImage::Format_ARGB32);
    QTest::newRow("RGBA") << 4 << 3 << 16 << int(PixelFormat::RGBA) << true << -1 << true << int(QImage::Format_RGBA8888);
    QTest::newRow("NV12") << 4 << 4 << 4 << int(PixelFormat::Other) << true << 24 << false << 0;
    QTest::newRow("zero width") << 0 << 3 << 16 << int(PixelFormat::BGRA) << true << 48 << false << 0;
    QTest::newRow("no image buffer") << 4 << 3 << 16 << int(PixelFormat::BGRA) << false << 0 << false << 0;
    QTest::newRow("padded stride") << 4 << 3 << 24 << int(PixelFormat::BGRA) << true << -1 << true << int(QImage::Format_ARGB32);
    QTest::newRow("stride shorter than a row") << 4 << 3 << 8 << int(PixelFormat::BGRA) << true << -1 << false << 0;
    QTest::newRow("truncated buffer") << 4 << 3 << 16 << int(PixelFormat::BGRA) << true << 40 << false << 0;
}

void tst_AVFCameraGrabber::convert()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytesPerRow);
    QFETCH(int, format);
    QFETCH(bool, withBytes);
    QFETCH(int, byteCount);
    QFETCH(bool, converted);
    QFETCH(int, expectedFormat);

    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.bytesPerRow = bytesPerRow;
    frame.format = PixelFormat(format);
    if (withBytes) {
        frame.bytes.resize(size_t(byteCount < 0 ? bytesPerRow * height : byteCount));
        // Bytes 1, 8, 15, 22 and on, wrapping modulo 256, make neighbouring bytes and rows differ,
        // so a shifted row or swapped channel shows in the comparisons.
        for (size_t i = 0; i < frame.bytes.size(); ++i)
            frame.bytes[i] = std::uint8_t(i * 7 + 1);
    }

    // An empty target stays empty; a picture already there stays untouched.
    QImage empty;
    AVFCameraGrabber::convertSampleBufferToQImage(frame, &empty);
    QCOMPARE(!empty.isNull(), converted);

    // target shares previous's data, so comparing against previous after a refused conversion
    // proves the 2x2 red picture was not replaced.
    QImage previous(2, 2, QImage::Format_ARGB32);
    previous.fill(Qt::red);
    QImage target = previous;
    AVFCameraGrabber::convertSampleBufferToQImage(frame, &target);
    if (!converted) {
        QCOMPARE(target, previous);
        return;
    }
    QCOMPARE(target.size(), QSize(width, height));
    QCOMPARE(int(target.format()), expectedFormat);
    // Only width * 4 bytes per row are compared, so stride padding in the frame is ignored.
    for (int y = 0; y < height; ++y)
        QVERIFY(memcmp(target.constScanLine(y), frame.row(y), size_t(width * 4)) == 0);
    // With bytes 1, 8, 15, 22 the first pixel must read red 15, green 8, blue 1 and alpha 22.
    if (frame.format == PixelFormat::BGRA) // B G R A in memory is ARGB32 on little-endian
        QCOMPARE(target.pixel(0, 0), qRgba(frame.bytes[2], frame.bytes[1], frame.bytes[0], frame.bytes[3]));
}

// The same geometry must reuse the pixel storage: the pointer stays put and the new byte, 99 and
// then 42, shows through it; a wider frame only has to come out at its new size.
void tst_AVFCameraGrabber::convertReusesStorage()
{
    auto frame = VideoFrame::create(8, 4);
    QImage image;
    AVFCameraGrabber::convertSampleBufferToQImage(*frame, &image);
    const uchar* storage = image.constBits();

    frame->bytes[0] = 99;
    AVFCameraGrabber::convertSampleBufferToQImage(*frame, &image);
    QCOMPARE(image.constBits(), storage);
    QCOMPARE(image.constBits()[0], uchar(99));

    // A padded frame of the same geometry is copied into the same storage too.
    auto padded = VideoFrame::create(8, 4, PixelFormat::BGRA, 48);
    padded->bytes[0] = 42;
    AVFCameraGrabber::convertSampleBufferToQImage(*padded, &image);
    QCOMPARE(image.constBits(), storage);
    QCOMPARE(image.constBits()[0], uchar(42));

    auto bigger = VideoFrame::create(16, 4);
    AVFCameraGrabber::convertSampleBufferToQImage(*bigger, &image);
    QCOMPARE(image.size(), QSize(16, 4));
}

void tst_AVFCameraGrabber::framesCarryMarkerAndTiming()
{
    Counter counter;
    AVFCameraGrabber grabber(&counter.handler, productCamera(), QSize(320, 180));
    QVERIFY(grabber.startCapture());
    QVERIFY(grabber.isRunning());
    QCOMPARE(_world->cameraSystem->deliver(3), 3);
    QCOMPARE(counter.calls.load(), 3);
    auto frame = grabber.grabBuffer();
    QVERIFY(frame);
    QCOMPARE(frame->width, 320);
    QCOMPARE(frame->height, 180);
    // The third of three frames carries marker 2 and presentation 2 * kFrameDurationUs, so both
    // count from 0 at the first frame.
    QCOMPARE(platform::sim::testSceneMarker(*frame), 2);
    QCOMPARE(frame->timing.presentation, 2 * platform::sim::kFrameDurationUs);

    // The picture controls act on the frames.
    const QRgb before = [&] { QImage i; grabber.grabImage(&i); return i.pixel(160, 90); }();
    _world->pictureControls->brightness = 40;
    _world->cameraSystem->deliver(1);
    QImage after;
    QVERIFY(grabber.grabImage(&after));
    // Brightness 40 must raise the green channel at the same point once one more frame has been
    // delivered.
    QVERIFY(qGreen(after.pixel(160, 90)) > qGreen(before));
}

// grabBuffer is empty before start, after start until the first frame, and again after stop;
// stopping also closes the camera session.
void tst_AVFCameraGrabber::grabBeforeFirstFrameAndAfterStop()
{
    Counter counter;
    AVFCameraGrabber grabber(&counter.handler, productCamera(), QSize(64, 36));
    QVERIFY(!grabber.grabBuffer());
    QVERIFY(grabber.startCapture());
    QVERIFY(!grabber.grabBuffer());
    _world->cameraSystem->deliver(1);
    QVERIFY(grabber.grabBuffer());
    grabber.stopCapture();
    QVERIFY(!grabber.grabBuffer());
    QVERIFY(!grabber.isRunning());
    QCOMPARE(_world->cameraSystem->sessionCount(CameraSystem::productCameraId()), 0);
    // A stopped grabber cannot start again.
    QVERIFY(!grabber.startCapture());
}

// With no frame yet, an empty target yields false and stays null, while a target already holding a
// picture yields true and keeps its pixels.
void tst_AVFCameraGrabber::grabImageWithoutFrame()
{
    Counter counter;
    AVFCameraGrabber grabber(&counter.handler, productCamera(), QSize(64, 36));
    QVERIFY(grabber.startCapture());
    QImage empty;
    QVERIFY(!grabber.grabImage(&empty));
    QVERIFY(empty.isNull());
    QImage held(4, 4, QImage::Format_ARGB32);
    held.fill(Qt::blue);
    const QImage copy = held;
    QVERIFY(grabber.grabImage(&held));
    QCOMPARE(held, copy);
}

// The camera sends 1920x1080 while 1280x720 was asked for; each such frame logs a restart and
// reaches the grabber but not the handler, and the grabber keeps running with the native-size
// frame in its buffer.
void tst_AVFCameraGrabber::sizeMismatchRestartsOutput()
{
    _world->cameraSystem->setNativeSize(CameraSystem::productCameraId(), QSize(1920, 1080));
    Counter counter;
    AVFCameraGrabber grabber(&counter.handler, productCamera(), QSize(1280, 720));
    QVERIFY(grabber.startCapture());
    for (int i = 0; i < 3; ++i) {
        // Each delivery logs once, so the expected message is registered anew for every frame.
        QTest::ignoreMessage(QtDebugMsg, "AVCaptureOutput input image dimensions have changed:  1920 1080 restarting grabber!");
        QCOMPARE(_world->cameraSystem->deliver(1), 1); // delivered, so the output was attached again
    }
    QCOMPARE(counter.calls.load(), 0);
    QVERIFY(grabber.isRunning());
    auto frame = grabber.grabBuffer();
    QVERIFY(frame);
    QCOMPARE(frame->width, 1920);
}

void tst_AVFCameraGrabber::pauseAndResume()
{
    Counter counter;
    AVFCameraGrabber grabber(&counter.handler, productCamera(), QSize(64, 36));
    QVERIFY(grabber.startCapture());
    _world->cameraSystem->deliver(1);
    grabber.pauseCapture(true);
    QVERIFY(!grabber.isRunning());
    QCOMPARE(_world->cameraSystem->deliver(2), 0);
    QCOMPARE(counter.calls.load(), 1);
    QVERIFY(grabber.grabBuffer()); // the last frame stays
    grabber.pauseCapture(false);
    QVERIFY(grabber.isRunning());
    QCOMPARE(_world->cameraSystem->deliver(2), 2);
    QCOMPARE(counter.calls.load(), 3);
}

void tst_AVFCameraGrabber::failedStart_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("open fails") << "open";
    QTest::newRow("input refused") << "input";
    QTest::newRow("access denied") << "denied";
    QTest::newRow("unplugged") << "unplug";
}

// Each fault, whether failing open, refused input, denied permission or an unplugged device, must
// make startCapture fail without a running session, and the destructor must leave no session at
// all.
void tst_AVFCameraGrabber::failedStart()
{
    QFETCH(QString, fault);
    const QString id = CameraSystem::productCameraId();
    if (fault == "open")
        _world->cameraSystem->setOpenFails(id, true);
    else if (fault == "input")
        _world->cameraSystem->setInputRefused(id, true);
    else if (fault == "denied")
        _world->permissions->setStatus(platform::Permissions::Kind::Camera, platform::Permissions::Status::Denied);
    else
        _world->cameraSystem->unplug(id);

    Counter counter;
    {
        AVFCameraGrabber grabber(&counter.handler, productCamera(), QSize(64, 36));
        QVERIFY(!grabber.startCapture());
        QVERIFY(!grabber.isRunning());
        QCOMPARE(_world->cameraSystem->runningSessionCount(id), 0);
        // Registered before the block closes because the grabber's destructor logs this line.
        QTest::ignoreMessage(QtDebugMsg, "AVFCameraGrabber DCTOR!");
    }
    QCOMPARE(_world->cameraSystem->sessionCount(id), 0);
    QCOMPARE(counter.calls.load(), 0);
}

void tst_AVFCameraGrabber::droppedFramesAreOnlyLogged()
{
    Counter counter;
    AVFCameraGrabber grabber(&counter.handler, productCamera(), QSize(64, 36));
    QVERIFY(grabber.startCapture());
    _world->cameraSystem->dropFrames(CameraSystem::productCameraId(), 2);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^DROPPING SAMPLE \\d+$"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^DROPPING SAMPLE \\d+$"));
    // Dropped frames still count as delivered but log a line each and skip the handler, so three
    // frames with two drops call it once.
    QCOMPARE(_world->cameraSystem->deliver(3), 3);
    QCOMPARE(counter.calls.load(), 1);
    QVERIFY(grabber.isRunning());
}

void tst_AVFCameraGrabber::stopFromAnotherThreadDuringRealtimeDelivery()
{
    // Frames now arrive on the simulator's own schedule, without deliver().
    _world->cameraSystem->setClock(CameraSystem::Clock::Realtime);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> calls{0};
        std::atomic<bool> stopped{false};
        std::atomic<bool> lateCall{false};
        // stopped is set only after stopCapture returns, so any call seen after it means the
        // handler ran after the stop had finished.
        const std::function<void()> handler = [&] {
            if (stopped)
                lateCall = true;
            ++calls;
        };
        auto grabber = std::make_unique<AVFCameraGrabber>(&handler, productCamera(), QSize(160, 90));
        QVERIFY(grabber->startCapture());
        // Waits until frames really flow so the stop races live delivery; kHangGuardMs bounds the
        // wait.
        QTRY_VERIFY_WITH_TIMEOUT(calls > 0, kHangGuardMs);
        std::thread stopper([&] {
            grabber->grabBuffer();
            grabber->stopCapture();
            stopped = true;
        });
        QImage image;
        for (int i = 0; i < 5; ++i)
            grabber->grabImage(&image);
        stopper.join();
        QVERIFY(!lateCall);
        QVERIFY(!grabber->grabBuffer());
        // Destroyed before the round's locals go out of scope, since the grabber holds the address
        // of handler.
        grabber.reset();
    }
}

QTEST_GUILESS_MAIN(tst_AVFCameraGrabber)
#include "tst_AVFCameraGrabber.moc"
