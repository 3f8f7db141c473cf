/*
 * Tests device listing, starting and stopping cameras, pausing the preview, frame grabbing with
 * its bounded task queue, camera access requests and the control fallbacks, all against a
 * simulated world. init installs a fresh world, marks the extension as not installed, and adds a
 * built-in desk camera and an external virtual camera after the product camera. Frames come from
 * cameraSystem->deliver, and the number of each frame is carried in the blue channel of pixel
 * (0,0). Grabs finish through callbacks that may run on another thread, so results go into atomics
 * and are awaited with QTRY. Semaphores hold a grab open to fill the queue or to race the
 * destructor.
 */
#include "media/CameraGrabber.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/ExtensionManager.h"
#include "platform/sim/Permissions.h"
#include "platform/sim/TestScene.h"
#include "platform/sim/UvcBus.h"
#include "platform/sim/World.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <semaphore>
#include <thread>

using platform::Permissions;
using platform::sim::CameraSystem;

namespace {

// The ids against which the tests check which camera holds a session.
const QString kDeskId = QStringLiteral("0x822000000bda5521");
const QString kVirtualId = QStringLiteral("vcam-8757577A");

using Getter = bool (CameraGrabber::*)(CameraSetting&);
using Setter = bool (CameraGrabber::*)(long, bool);

} // namespace

Q_DECLARE_METATYPE(Getter)
Q_DECLARE_METATYPE(Setter)

class tst_CameraGrabber : public QObject {
    Q_OBJECT
private slots:
    void init();

    void devicesList();
    void startCamera_data();
    void startCamera();
    void negativeHeightIsItsAbsoluteValue();
    void startTwiceEndsTheFirstCamera();
    void failedCaptureStillRuns();
    void previewPauseAndResume();
    void getFrameFillsSharedImage();
    void getFrameWithoutCameraDoesNotCallBack();
    void getFrameRefusedBeyondTwoPending();
    void destroyWithPendingTasksCallsNothingBack();
    void slowControlRequestDoesNotHoldUpTheGrab();
    void requestAccessBlocksUntilAnswered();
    void requestAccessDeniedReturnsAtOnce();
    void controls_data();
    void controls();

private:
    std::shared_ptr<platform::sim::World> _world;
};

void tst_CameraGrabber::init()
{
    _world = platform::sim::World::install();
    // Cameras of our own only: the extension's camera leaves the list.
    _world->extensionManager->setState(platform::sim::ExtensionManager::State::NotInstalled);
    // The order in which cameras are added is the order they follow the product camera in the
    // device list.
    _world->cameraSystem->addCamera({kDeskId, "Desk Cam", platform::CameraDevice::Kind::BuiltIn});
    _world->cameraSystem->addCamera({kVirtualId, "Tessary vCam", platform::CameraDevice::Kind::External});
}

void tst_CameraGrabber::devicesList()
{
    CameraGrabber grabber;
    // The product camera always comes first, then the added cameras in the order init added them.
    QCOMPARE(grabber.getDevicesList(), QStringList({"Tessary Camera Pro", "Desk Cam", "Tessary vCam"}));
}

void tst_CameraGrabber::startCamera_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("controlName");
    QTest::addColumn<QString>("opened"); // empty: startCamera fails

    // The rows show that the index only has to be in range (0 to count-1), that the name picks the
    // camera and must match exactly, and that the control camera's name is matched in any case. A
    // control name such as "Studio" makes the start fail.
    QTest::newRow("index and name agree") << 2 << "Tessary vCam" << "Tessary Camera" << kVirtualId;
    QTest::newRow("index points at another camera") << 0 << "Desk Cam" << "Tessary Camera" << kDeskId;
    QTest::newRow("index equals the count") << 3 << "Tessary vCam" << "Tessary Camera" << QString();
    QTest::newRow("negative index") << -1 << "Tessary vCam" << "Tessary Camera" << QString();
    QTest::newRow("no camera of that name") << 0 << "Nope" << "Tessary Camera" << QString();
    QTest::newRow("name compared exactly") << 1 << "desk cam" << "Tessary Camera" << QString();
    QTest::newRow("control name any case") << 1 << "Desk Cam" << "tessary CAMERA" << kDeskId;
    QTest::newRow("no control camera") << 1 << "Desk Cam" << "Studio" << QString();
}

void tst_CameraGrabber::startCamera()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QString, controlName);
    QFETCH(QString, opened);

    CameraGrabber grabber;
    QCOMPARE(grabber.startCamera(640, 360, index, name, controlName), !opened.isEmpty());
    QCOMPARE(grabber.isRunning(), !opened.isEmpty());
    QCOMPARE(grabber.isPreviewing(), !opened.isEmpty());
    // A successful start leaves exactly one running session, on the opened camera only. A failed
    // start leaves none anywhere.
    for (const QString& id : {CameraSystem::productCameraId(), kDeskId, kVirtualId})
        QCOMPARE(_world->cameraSystem->runningSessionCount(id), id == opened ? 1 : 0);
}

void tst_CameraGrabber::negativeHeightIsItsAbsoluteValue()
{
    CameraGrabber grabber;
    // The height -360 is taken as 360. The frame is announced only if it arrives at the size that
    // was asked for.
    QVERIFY(grabber.startCamera(640, -360, 0, "Tessary Camera Pro", "Tessary Camera"));
    QSignalSpy frames(&grabber, &CameraGrabber::onNewFrameAvailable);
    _world->cameraSystem->deliver(1);
    QTRY_COMPARE(frames.count(), 1); // delivered at the size asked for, so announced
}

void tst_CameraGrabber::startTwiceEndsTheFirstCamera()
{
    CameraGrabber grabber;
    QVERIFY(grabber.startCamera(640, 360, 1, "Desk Cam", "Tessary Camera"));
    // Starting again destroys the first camera's state, which logs this debug message. After that
    // the desk session is gone and only the virtual camera runs.
    QTest::ignoreMessage(QtDebugMsg, "CameraGrabber::Opaque DCTOR!");
    QVERIFY(grabber.startCamera(640, 360, 2, "Tessary vCam", "Tessary Camera"));
    QCOMPARE(_world->cameraSystem->sessionCount(kDeskId), 0);
    QCOMPARE(_world->cameraSystem->runningSessionCount(kVirtualId), 1);
    grabber.stopCamera();
    QVERIFY(!grabber.isRunning());
    QCOMPARE(_world->cameraSystem->sessionCount(kVirtualId), 0);
}

void tst_CameraGrabber::failedCaptureStillRuns()
{
    // The desk camera refuses to open, yet startCamera still returns true and the grabber counts
    // as running.
    _world->cameraSystem->setOpenFails(kDeskId, true);
    CameraGrabber grabber;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^unable to start physical device camera! 0x"));
    QVERIFY(grabber.startCamera(640, 360, 1, "Desk Cam", "Tessary Camera"));
    QVERIFY(grabber.isRunning());
    QVERIFY(!grabber.isPreviewing());
    // Resuming the preview marks it previewing although nothing captures.
    grabber.startPreview();
    QVERIFY(grabber.isPreviewing());
    QCOMPARE(_world->cameraSystem->runningSessionCount(kDeskId), 0);
}

void tst_CameraGrabber::previewPauseAndResume()
{
    CameraGrabber grabber;
    QVERIFY(grabber.startCamera(64, 36, 0, "Tessary Camera Pro", "Tessary Camera"));
    _world->cameraSystem->deliver(1);
    grabber.stopPreview();
    QVERIFY(grabber.isRunning());
    QVERIFY(!grabber.isPreviewing());
    // While paused, deliver hands no frame to the grabber.
    QCOMPARE(_world->cameraSystem->deliver(1), 0);

    // The last frame taken before the pause is still handed out.
    auto image = std::make_shared<QImage>();
    std::atomic<int> result{-1};
    grabber.getFrame(image, [&](bool ok) { result = ok; });
    QTRY_COMPARE(result.load(), 1);
    QCOMPARE(qBlue(image->pixel(0, 0)), 0); // frame number 0

    grabber.startPreview();
    QVERIFY(grabber.isPreviewing());
    QCOMPARE(_world->cameraSystem->deliver(1), 1);
}

void tst_CameraGrabber::getFrameFillsSharedImage()
{
    auto grabber = std::make_unique<CameraGrabber>();
    QVERIFY(grabber->startCamera(640, 360, 0, "Tessary Camera Pro", "Tessary Camera"));
    // Six frames, numbered 0 to 5, so the grab should return frame 5.
    _world->cameraSystem->deliver(6);

    std::atomic<int> result{-1};
    std::weak_ptr<QImage> watch;
    {
        auto image = std::make_shared<QImage>();
        watch = image;
        // The callback holds its own copy of the shared image, so the image stays alive after the
        // caller's block ends.
        grabber->getFrame(image, [&result, image](bool ok) {
            result = ok;
            QCOMPARE(image->size(), QSize(640, 360));
            QCOMPARE(qBlue(image->pixel(0, 0)), 5); // the latest frame's number
        });
        // The caller lets go of its image before the grab runs.
    }
    QTRY_COMPARE(result.load(), 1);
    grabber.reset();
    // Once the grabber is destroyed, no copy of the image is left, including the one held by the
    // stored callback.
    QVERIFY(watch.expired());
}

void tst_CameraGrabber::getFrameWithoutCameraDoesNotCallBack()
{
    CameraGrabber grabber;
    std::atomic<int> calls{0};
    grabber.getFrame(std::make_shared<QImage>(), [&](bool) { ++calls; });
    // With no camera started, the grab is dropped silently. The 100 ms wait gives a late callback
    // time to show up.
    QTest::qWait(100);
    QCOMPARE(calls.load(), 0);
}

void tst_CameraGrabber::getFrameRefusedBeyondTwoPending()
{
    CameraGrabber grabber;
    QVERIFY(grabber.startCamera(64, 36, 0, "Tessary Camera Pro", "Tessary Camera"));
    _world->cameraSystem->deliver(1);

    // running signals that the first callback is executing. release lets that callback return.
    std::binary_semaphore running(0), release(0);
    std::atomic<int> calls{0};
    grabber.getFrame(std::make_shared<QImage>(), [&](bool) {
        running.release();
        release.acquire();
        ++calls;
    });
    running.acquire();
    grabber.getFrame(std::make_shared<QImage>(), [&](bool) { ++calls; });
    QTest::ignoreMessage(QtWarningMsg, "skipping grabImage, too much work in queue...");
    // A third grab while one runs and one is queued is refused with a warning and is never called
    // back. The +100 would show if it were.
    grabber.getFrame(std::make_shared<QImage>(), [&](bool) { calls += 100; });
    release.release();
    // 2 means the blocked grab and the queued one, and nothing from the refused grab.
    QTRY_COMPARE(calls.load(), 2);
    // Room again once the queue has drained.
    grabber.getFrame(std::make_shared<QImage>(), [&](bool) { ++calls; });
    QTRY_COMPARE(calls.load(), 3);
}

void tst_CameraGrabber::destroyWithPendingTasksCallsNothingBack()
{
    auto grabber = std::make_unique<CameraGrabber>();
    QVERIFY(grabber->startCamera(64, 36, 0, "Tessary Camera Pro", "Tessary Camera"));
    _world->cameraSystem->deliver(1);

    std::binary_semaphore running(0), release(0);
    std::atomic<int> pendingCalls{0};
    grabber->getFrame(std::make_shared<QImage>(), [&](bool) {
        running.release();
        release.acquire();
    });
    running.acquire();
    grabber->getFrame(std::make_shared<QImage>(), [&](bool) { ++pendingCalls; });

    // The destructor waits for the running grab, whose callback only returns after the main thread
    // releases it. The reset therefore runs on its own thread.
    std::thread destroyer([&] { grabber.reset(); });
    QTest::qWait(50); // let the destructor start waiting for the running grab
    release.release();
    destroyer.join();
    // The queued grab is dropped without a callback, and the product camera's session is closed.
    QCOMPARE(pendingCalls.load(), 0);
    QCOMPARE(_world->cameraSystem->sessionCount(CameraSystem::productCameraId()), 0);
}

void tst_CameraGrabber::requestAccessBlocksUntilAnswered()
{
    _world->permissions->setStatus(Permissions::Kind::Camera, Permissions::Status::Undetermined);
    _world->permissions->setAnswer(Permissions::Kind::Camera, Permissions::Status::Granted);
    // The permission prompt answers Granted after 100 ms, so requestCameraAccess has to block at
    // least that long.
    _world->permissions->setAnswerDelayMs(100);
    QCOMPARE(_world->cameraSystem->authorization(), platform::CameraSystem::Authorization::NotDetermined);
    QElapsedTimer timer;
    timer.start();
    QTest::ignoreMessage(QtInfoMsg, "Camera access granted.");
    CameraGrabber::requestCameraAccess();
    // 90 rather than 100 leaves room for timer granularity.
    QVERIFY(timer.elapsed() >= 90);
    QCOMPARE(_world->permissions->requestCount(Permissions::Kind::Camera), 1);
    // One state: the answer is what the camera system reports now.
    QCOMPARE(_world->cameraSystem->authorization(), platform::CameraSystem::Authorization::Authorized);
}

void tst_CameraGrabber::requestAccessDeniedReturnsAtOnce()
{
    _world->permissions->setStatus(Permissions::Kind::Camera, Permissions::Status::Denied);
    QTest::ignoreMessage(QtInfoMsg, "Camera access denied or restricted.");
    CameraGrabber::requestCameraAccess();
    // With access already denied, no request is made at all.
    QCOMPARE(_world->permissions->requestCount(Permissions::Kind::Camera), 0);
    // A camera that cannot open leaves the grabber running but not capturing.
    CameraGrabber grabber;
    QVERIFY(grabber.startCamera(64, 36, 0, "Tessary Camera Pro", "Tessary Camera"));
    QVERIFY(!grabber.isPreviewing());
}

void tst_CameraGrabber::slowControlRequestDoesNotHoldUpTheGrab()
{
    std::atomic<int> result{-1}; // outlives the grabber and its last grab
    CameraGrabber grabber;
    QVERIFY(grabber.startCamera(64, 36, 0, "Tessary Camera Pro", "Tessary Camera"));
    _world->cameraSystem->deliver(1);

    // A settings row's write waits on the device; the preview asks for a
    // frame meanwhile (from a thread of its own, so a shared lock cannot hang
    // the test).
    _world->uvcBus->setRequestsHeld(true);
    // The write blocks on the held bus, so it runs on its own thread.
    std::thread control([&] { grabber.setBrightness(10, false); });
    std::thread preview;
    // The guard releases the bus and joins both threads even when a QTRY fails and returns early,
    // so no thread outlives the objects it uses.
    const auto release = qScopeGuard([&] {
        _world->uvcBus->setRequestsHeld(false);
        control.join();
        if (preview.joinable())
            preview.join();
    });
    // This waits until the control write is actually held before the grab starts.
    QTRY_COMPARE(_world->uvcBus->heldRequests(), 1);
    preview = std::thread([&] { grabber.getFrame(std::make_shared<QImage>(), [&](bool ok) { result = ok; }); });
    QTRY_COMPARE(result.load(), 1);
    // The control write is still held after the grab finished, so the grab did not wait for it.
    QCOMPARE(_world->uvcBus->heldRequests(), 1);
}

void tst_CameraGrabber::controls_data()
{
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<Setter>("setter");
    // These are the same values the control unit reports in the other control tests, minus the
    // isAuto flag.
    QTest::addColumn<QList<long>>("fallback"); // value, step, max, min, default, hasAuto
    QTest::newRow("brightness") << Getter(&CameraGrabber::getBrightness) << Setter(&CameraGrabber::setBrightness) << QList<long>{0, 1, 64, -64, 0, 0};
    QTest::newRow("contrast") << Getter(&CameraGrabber::getContrast) << Setter(&CameraGrabber::setContrast) << QList<long>{32, 1, 95, 0, 32, 0};
    QTest::newRow("saturation") << Getter(&CameraGrabber::getSaturation) << Setter(&CameraGrabber::setSaturation) << QList<long>{52, 1, 100, 0, 52, 0};
    QTest::newRow("sharpness") << Getter(&CameraGrabber::getSharpness) << Setter(&CameraGrabber::setSharpness) << QList<long>{2, 1, 7, 1, 2, 0};
    QTest::newRow("zoom") << Getter(&CameraGrabber::getZoom) << Setter(&CameraGrabber::setZoom) << QList<long>{0, 1, 60, 0, 0, 0};
    QTest::newRow("focus") << Getter(&CameraGrabber::getFocus) << Setter(&CameraGrabber::setFocus) << QList<long>{0, 1, 1023, 0, 0, 1};
    QTest::newRow("white balance") << Getter(&CameraGrabber::getWhiteBalance) << Setter(&CameraGrabber::setWhiteBalance) << QList<long>{4600, 1, 6500, 2800, 4600, 1};
    QTest::newRow("exposure") << Getter(&CameraGrabber::getExposure) << Setter(&CameraGrabber::setExposure) << QList<long>{166, 1, 2041, 3, 166, 1};
    QTest::newRow("backlight") << Getter(&CameraGrabber::getBacklightCompensation) << Setter(&CameraGrabber::setBacklightCompensation) << QList<long>{0, 1, 1, 0, 0, 0};
    QTest::newRow("power line") << Getter(&CameraGrabber::getPowerLine) << Setter(&CameraGrabber::setPowerLine) << QList<long>{0, 1, 2, 0, 0, 0};
}

void tst_CameraGrabber::controls()
{
    QFETCH(Getter, getter);
    QFETCH(Setter, setter);
    QFETCH(QList<long>, fallback);

    CameraGrabber grabber;
    CameraSetting s;
    // With no camera started, the getter fails but fills in its built-in row with isAuto false,
    // and the setter fails.
    QVERIFY(!(grabber.*getter)(s));
    QCOMPARE(QList<long>({s.value, s.step, s.max, s.min, s.defaultValue, long(s.hasAuto)}), fallback);
    QVERIFY(!s.isAuto);
    QVERIFY(!(grabber.*setter)(1, false));

    // A running camera without a control unit: false, the zeroed record left alone.
    QVERIFY(grabber.startCamera(64, 36, 1, "Desk Cam", "Desk"));
    CameraSetting zero;
    QVERIFY(!(grabber.*getter)(zero));
    // Not even the fallback row is written here: every field stays 0.
    QCOMPARE(QList<long>({zero.value, zero.step, zero.max, zero.min, zero.defaultValue}), QList<long>({0, 0, 0, 0, 0}));
    QVERIFY(!zero.hasAuto && !zero.isAuto);
    QVERIFY(!(grabber.*setter)(1, true));
}

QTEST_MAIN(tst_CameraGrabber)
#include "tst_CameraGrabber.moc"
