#include "media/CameraGrabber.h"
#include "media/VCam.h"
#include "platform/SinkQueue.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/ExtensionManager.h"
#include "platform/sim/Permissions.h"
#include "platform/sim/TestScene.h"
#include "platform/sim/VirtualCameraHost.h"
#include "platform/sim/World.h"

#include "HangGuard.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>

using platform::Permissions;
using platform::sim::CameraSystem;
using platform::sim::ExtensionManager;
using platform::sim::VirtualCameraHost;

namespace {

const QString kNotInstalled = "Tessary Camera Extension not installed";
const QString kNotFound = "Unable to find Tessary Camera Extension";
const QString kNotStarted = "Tessary Camera Extension hasn't started";

// Counts a signal from any thread without racing the reader.
struct Counter {
    std::atomic<int> count{0};
    std::atomic<int> lastBool{-1};
};

// Black all over: what the sink holds once the camera is off.
bool isBlack(const platform::VideoFrame& frame)
{
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = frame.row(y);
        for (int x = 0; x < frame.width; ++x) {
            if (row[x * 4] != 0 || row[x * 4 + 1] != 0 || row[x * 4 + 2] != 0)
                return false;
        }
    }
    return true;
}

} // namespace

class tst_VCam : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startFailures_data();
    void startFailures();
    void sinkIsTheSecondOfThreeStreams();
    void clientText_data();
    void clientText();
    void pollSequence();
    void lastReaderLeavingBlanksTheSink();
    void newReaderGetsNoPictureOfAStoppedCamera_data();
    void newReaderGetsNoPictureOfAStoppedCamera();
    void endToEnd();
    void sinkFullDropsFrame();
    void thirdFrameDroppedWhileTwoPending();
    void destroyWhileRealtimeFramesFlow();

    void extensionAnswers_data();
    void extensionAnswers();
    void twoRequestsAnswerTheLatestCallback();
    void noAnswerOnceTheRequesterIsGone_data();
    void noAnswerOnceTheRequesterIsGone();
    void alreadyInstalledAnswersOneWithoutSubmitting();
    void installedNeedsGrantedPermissionAndTheDevice_data();
    void installedNeedsGrantedPermissionAndTheDevice();

private:
    void activateExtension()
    {
        _world->extensionManager->setState(ExtensionManager::State::Active);
        QVERIFY(VCam::isExtensionInstalled());
    }
    std::unique_ptr<VCam> makeVCam(Counter* reconnecting = nullptr, Counter* clients = nullptr,
                                   Counter* frames = nullptr)
    {
        auto vcam = std::make_unique<VCam>(nullptr);
        vcam->setClock([this] { return _now.load(); });
        vcam->setPollIntervalMs(3600 * 1000); // the tests poll by hand
        if (reconnecting)
            connect(vcam.get(), &VCam::onReconnecting, vcam.get(),
                    [reconnecting](bool on) { reconnecting->lastBool = on; ++reconnecting->count; }, Qt::DirectConnection);
        if (clients)
            connect(vcam.get(), &VCam::onClientsConnectedChanged, vcam.get(),
                    [clients](bool on) { clients->lastBool = on; ++clients->count; }, Qt::DirectConnection);
        if (frames)
            connect(vcam.get(), &VCam::onNewFrameAvailable, vcam.get(), [frames] { ++frames->count; },
                    Qt::DirectConnection);
        return vcam;
    }

    // The camera on for one reader, its first picture taken by the sink.
    std::unique_ptr<VCam> startWithOnePictureShown(Counter& frames)
    {
        activateExtension();
        _world->virtualCameraHost->overrideClientCount(QString("1"));
        auto vcam = makeVCam(nullptr, nullptr, &frames);
        const bool shown = !QTest::currentTestFailed() && vcam->start()
            && _world->cameraSystem->deliver(1, CameraSystem::productCameraId()) == 1
            && QTest::qWaitFor([this] { return _world->virtualCameraHost->sinkFramesReceived() == 1; },
                               kHangGuardMs);
        return shown ? std::move(vcam) : nullptr;
    }

    std::shared_ptr<platform::sim::World> _world;
    std::atomic<qint64> _now{1'000'000};
};

void tst_VCam::init()
{
    _world = platform::sim::World::install();
    VCam::resetExtensionState();
}

void tst_VCam::cleanup()
{
    VCam::resetExtensionState();
}

void tst_VCam::startFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("not installed") << "not installed" << kNotInstalled;
    QTest::newRow("device not found") << "uid" << kNotFound;
    QTest::newRow("one stream") << "one stream" << kNotStarted;
    QTest::newRow("sink does not start") << "start" << kNotStarted;
    QTest::newRow("queue missing") << "queue" << kNotStarted;
}

void tst_VCam::startFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    if (fault != "not installed")
        activateExtension();
    if (fault == "uid")
        _world->virtualCameraHost->setDeviceUid("00000000-0000-0000-0000-000000000000");
    else if (fault == "one stream")
        _world->virtualCameraHost->setStreamCount(1);
    else if (fault == "start")
        _world->virtualCameraHost->setStartStatus(-7);
    else if (fault == "queue")
        _world->virtualCameraHost->setQueueMissing(true);

    auto vcam = makeVCam();
    QSignalSpy messages(vcam.get(), &VCam::onMessage);
    // The receiver shows a modal box: meanwhile the worker's poll must not be
    // kept waiting for the camera's lock.
    std::thread poller;
    std::binary_semaphore polled{0};
    bool pollRanDuringBox = false;
    connect(vcam.get(), &VCam::onMessage, vcam.get(), [&](const QString&) {
        poller = std::thread([&] { vcam->isGrabberRunning(); polled.release(); });
        pollRanDuringBox = polled.try_acquire_for(std::chrono::seconds(2));
    }, Qt::DirectConnection);
    const bool started = vcam->start();
    if (poller.joinable())
        poller.join();
    QVERIFY(!started);
    QVERIFY(pollRanDuringBox);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), message);
    QVERIFY(!vcam->isPollTimerActive());
    QVERIFY(!vcam->isGrabberRunning());
    QVERIFY(!_world->virtualCameraHost->isStreaming());
    QCOMPARE(_world->cameraSystem->sessionCount(CameraSystem::productCameraId()), 0);
}

void tst_VCam::sinkIsTheSecondOfThreeStreams()
{
    activateExtension();
    _world->virtualCameraHost->setStreamCount(3);
    auto vcam = makeVCam();
    QVERIFY(vcam->start());
    QVERIFY(_world->virtualCameraHost->isStreaming()); // the host starts only its sink stream
    QVERIFY(vcam->isPollTimerActive());
    QVERIFY(vcam->isGrabberRunning());
    vcam->stop();
    QVERIFY(!_world->virtualCameraHost->isStreaming());
    QVERIFY(!vcam->isGrabberRunning());
}

void tst_VCam::clientText_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("connected");
    QTest::newRow("absent") << false << "" << true;
    QTest::newRow("not a number") << true << "abc" << true;
    QTest::newRow("two") << true << "2" << true;
    QTest::newRow("beyond 32 bits") << true << "4294967296" << true;
    QTest::newRow("zero") << true << "0" << false;
    QTest::newRow("negative") << true << "-3" << false;
}

void tst_VCam::clientText()
{
    QFETCH(bool, present);
    QFETCH(QString, text);
    QFETCH(bool, connected);
    activateExtension();
    _world->virtualCameraHost->overrideClientCount(present ? std::optional<QString>(text) : std::nullopt);
    Counter clients;
    auto vcam = makeVCam(nullptr, &clients);
    QVERIFY(vcam->start());
    vcam->pollClients();
    QCOMPARE(vcam->clientsConnected(), connected);
    QCOMPARE(vcam->isGrabberRunning(), connected);
    // Connected at the start: the first poll that sees clients says nothing.
    QCOMPARE(clients.count.load(), connected ? 0 : 1);
}

void tst_VCam::pollSequence()
{
    activateExtension();
    auto* host = _world->virtualCameraHost.get();
    host->overrideClientCount(QString("1"));
    Counter reconnecting, clients, frames;
    auto vcam = makeVCam(&reconnecting, &clients, &frames);
    QVERIFY(vcam->start());
    QVERIFY(vcam->isGrabberRunning());

    // Frames flowing: no restart.
    QCOMPARE(_world->cameraSystem->deliver(1, CameraSystem::productCameraId()), 1);
    QTRY_COMPARE_WITH_TIMEOUT(frames.count.load(), 1, kHangGuardMs);
    _now += 4000;
    int restarts = reconnecting.count;
    vcam->pollClients();
    QCOMPARE(reconnecting.count.load(), restarts);

    // 5000 ms without a frame: restarted (stop, then start).
    _now += 1000;
    QTest::ignoreMessage(QtDebugMsg, "restarting VCam physical grabber - elapsed >= 5000!");
    vcam->pollClients();
    QCOMPARE(reconnecting.count.load(), restarts + 2);
    QCOMPARE(reconnecting.lastBool.load(), 1);
    // Right after a restart no frame is known: the next poll restarts again.
    restarts = reconnecting.count;
    vcam->pollClients();
    QCOMPARE(reconnecting.count.load(), restarts + 2);

    // Clients gone: the capture stops, the change is told once.
    host->overrideClientCount(QString("0"));
    vcam->pollClients();
    vcam->pollClients();
    QVERIFY(!vcam->isGrabberRunning());
    QCOMPARE(clients.count.load(), 1);
    QCOMPARE(clients.lastBool.load(), 0);

    // Clients back: told once, capture restarted.
    host->overrideClientCount(QString("3"));
    QTest::ignoreMessage(QtDebugMsg, "restarting VCam physical grabber, it's not running!");
    vcam->pollClients();
    vcam->pollClients();
    QCOMPARE(clients.count.load(), 2);
    QCOMPARE(clients.lastBool.load(), 1);
    QVERIFY(vcam->isGrabberRunning());
}

// A reader that opens the virtual camera after the last one left gets the
// frame the sink took last: not the stopped camera's last picture.
void tst_VCam::lastReaderLeavingBlanksTheSink()
{
    auto* host = _world->virtualCameraHost.get();
    Counter frames;
    const auto vcam = startWithOnePictureShown(frames);
    QVERIFY(vcam);
    QVERIFY(!isBlack(*host->latestSinkFrame()));

    host->overrideClientCount(QString("0"));
    vcam->pollClients();
    QVERIFY(!vcam->isGrabberRunning());
    QTRY_COMPARE_WITH_TIMEOUT(host->sinkFramesReceived(), 2, kHangGuardMs);
    const auto last = host->latestSinkFrame();
    QCOMPARE(last->width, 1280);
    QCOMPARE(last->height, 720);
    QVERIFY(isBlack(*last));
}

// Whichever way the camera goes off, a reader that opens the moment it is
// off gets black, though the sink's consumer is busy (held here) and has not
// got to the frames queued: the blank may not wait in line behind them.
void tst_VCam::newReaderGetsNoPictureOfAStoppedCamera_data()
{
    QTest::addColumn<bool>("readerLeaves"); // else the feed is stopped
    QTest::newRow("last reader left") << true;
    QTest::newRow("feed stopped") << false;
}

void tst_VCam::newReaderGetsNoPictureOfAStoppedCamera()
{
    QFETCH(bool, readerLeaves);
    auto* host = _world->virtualCameraHost.get();
    Counter frames;
    const auto vcam = startWithOnePictureShown(frames);
    QVERIFY(vcam);
    host->setConsumerPaused(true);
    // One more picture waits for the consumer.
    QCOMPARE(_world->cameraSystem->deliver(1, CameraSystem::productCameraId()), 1);
    QTRY_COMPARE_WITH_TIMEOUT(frames.count.load(), 2, kHangGuardMs);
    QCOMPARE(host->sinkQueue()->count(), 1);
    QVERIFY(!isBlack(*host->latestSinkFrame()));

    if (readerLeaves) {
        host->overrideClientCount(QString("0"));
        vcam->pollClients();
    } else {
        vcam->stop();
    }
    QVERIFY(!vcam->isGrabberRunning());
    // What a reader of the virtual camera gets is the sink's latest frame.
    QVERIFY(isBlack(*host->latestSinkFrame()));

    // Nor does the queued picture follow once the consumer goes on.
    host->setConsumerPaused(false);
    QTRY_COMPARE_WITH_TIMEOUT(host->sinkQueue()->count(), 0, kHangGuardMs);
    QVERIFY(isBlack(*host->latestSinkFrame()));
}

void tst_VCam::endToEnd()
{
    activateExtension();
    auto* host = _world->virtualCameraHost.get();
    host->setExternalClients(1);
    Counter frames;
    auto vcam = makeVCam(nullptr, nullptr, &frames);
    QVERIFY(vcam->start());

    // One at a time: at most two frame jobs wait, and a loaded machine may
    // not have started the first before a third arrives.
    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(_world->cameraSystem->deliver(1, CameraSystem::productCameraId()), 1);
        QTRY_COMPARE_WITH_TIMEOUT(frames.count.load(), i, kHangGuardMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(host->sinkFramesReceived(), 3, kHangGuardMs);
    const auto sunk = host->latestSinkFrame();
    QVERIFY(sunk);
    QCOMPARE(sunk->width, 1280);
    QCOMPARE(sunk->height, 720);
    QCOMPARE(sunk->format, platform::PixelFormat::BGRA);
    QCOMPARE(platform::sim::testSceneMarker(*sunk), 2);
    QCOMPARE(sunk->timing.presentation, 2 * platform::sim::kFrameDurationUs);

    // Captured back through the virtual camera, as the preview does.
    CameraGrabber preview;
    const QStringList names = preview.getDevicesList();
    const int index = int(names.indexOf(VirtualCameraHost::cameraName()));
    QVERIFY(index >= 0);
    QVERIFY(preview.startCamera(640, 360, index, VirtualCameraHost::cameraName(), "Tessary Camera"));
    QCOMPARE(host->clientCount(VirtualCameraHost::kFirstStreamId + 1), std::optional<QString>("2"));
    QCOMPARE(_world->cameraSystem->deliver(1, VirtualCameraHost::extensionDeviceUid()), 1);
    auto image = std::make_shared<QImage>();
    std::atomic<int> ok{-1};
    preview.getFrame(image, [&](bool result) { ok = result; });
    QTRY_COMPARE_WITH_TIMEOUT(ok.load(), 1, kHangGuardMs);
    QCOMPARE(image->size(), QSize(640, 360));
    QCOMPARE(qBlue(image->pixel(0, 0)), 2);
}

void tst_VCam::sinkFullDropsFrame()
{
    activateExtension();
    auto* host = _world->virtualCameraHost.get();
    host->setConsumerPaused(true);
    Counter frames;
    auto vcam = makeVCam(nullptr, nullptr, &frames);
    QVERIFY(vcam->start());
    const int capacity = host->sinkQueue()->capacity();
    for (int i = 1; i <= capacity + 2; ++i) {
        QCOMPARE(_world->cameraSystem->deliver(1, CameraSystem::productCameraId()), 1);
        QTRY_COMPARE_WITH_TIMEOUT(frames.count.load(), i, kHangGuardMs);
    }
    QCOMPARE(host->sinkQueue()->count(), capacity);

    // Take the queued frames as the extension does: once let go, nothing else
    // holds them, so every pooled buffer is back in its pool.
    std::vector<std::weak_ptr<platform::VideoFrame>> taken;
    while (auto frame = host->sinkQueue()->dequeue())
        taken.push_back(frame);
    QCOMPARE(int(taken.size()), capacity);
    for (const auto& weak : taken)
        QVERIFY(weak.expired());

    // And the sink takes frames again.
    host->setConsumerPaused(false);
    QCOMPARE(_world->cameraSystem->deliver(1, CameraSystem::productCameraId()), 1);
    QTRY_COMPARE_WITH_TIMEOUT(host->sinkFramesReceived(), 1, kHangGuardMs);
}

void tst_VCam::thirdFrameDroppedWhileTwoPending()
{
    activateExtension();
    Counter frames;
    auto vcam = makeVCam(nullptr, nullptr, &frames);
    QVERIFY(vcam->start());

    // Hold the virtual camera's thread so the frame jobs stay pending.
    std::binary_semaphore held(0), release(0);
    QMetaObject::invokeMethod(vcam.get(), [&] { held.release(); release.acquire(); }, Qt::QueuedConnection);
    held.acquire();
    QTest::ignoreMessage(QtDebugMsg, "skipping processSampleBuffer, too much work in queue...");
    QCOMPARE(_world->cameraSystem->deliver(3, CameraSystem::productCameraId()), 3);
    release.release();
    QTRY_COMPARE_WITH_TIMEOUT(frames.count.load(), 2, kHangGuardMs);
    QTest::qWait(50);
    QCOMPARE(frames.count.load(), 2);
}

void tst_VCam::destroyWhileRealtimeFramesFlow()
{
    activateExtension();
    _world->cameraSystem->setClock(CameraSystem::Clock::Realtime);
    _world->virtualCameraHost->setExternalClients(1);
    for (int round = 0; round < 3; ++round) {
        const int before = _world->virtualCameraHost->sinkFramesReceived();
        auto vcam = std::make_unique<VCam>(nullptr);
        // Polls run all along, but a clock that stands still never sees a
        // stall: a first frame that is slow to come (sanitizers, a loaded
        // machine) must not have the capture restarted at every poll.
        vcam->setClock([] { return qint64(1000); });
        vcam->setPollIntervalMs(200);
        QVERIFY(vcam->start());
        // Frames counted, not timed: a loaded machine under the sanitizers
        // only takes longer to get there.
        QTRY_VERIFY_WITH_TIMEOUT(_world->virtualCameraHost->sinkFramesReceived() >= before + 3, kHangGuardMs);
        vcam.reset();
    }
    QCOMPARE(_world->cameraSystem->sessionCount(CameraSystem::productCameraId()), 0);
}

void tst_VCam::extensionAnswers_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<int>>("before");  // answers before approve()
    QTest::addColumn<QList<int>>("after");   // after approve()
    QTest::newRow("needs approval, then done") << "approval" << QList<int>{3} << QList<int>{3, 1};
    QTest::newRow("done") << "" << QList<int>{1} << QList<int>{1};
    QTest::newRow("failed") << "fail" << QList<int>{0} << QList<int>{0};
    QTest::newRow("done after restart") << "reboot" << QList<int>{2} << QList<int>{2};
    QTest::newRow("other finish result") << "other" << QList<int>{} << QList<int>{};
    QTest::newRow("submit fails") << "submit" << QList<int>{0} << QList<int>{0};
}

void tst_VCam::extensionAnswers()
{
    QFETCH(QString, script);
    QFETCH(QList<int>, before);
    QFETCH(QList<int>, after);
    auto* ext = _world->extensionManager.get();
    ext->setState(ExtensionManager::State::NotInstalled);
    ext->setNeedsApproval(script == "approval");
    if (script == "fail")
        ext->setFailure("The operation couldn't be completed.");
    if (script == "reboot")
        ext->setFinishResult(platform::ExtensionManager::WillCompleteAfterReboot);
    if (script == "other")
        ext->setFinishResult(7);
    ext->setSubmitFails(script == "submit");

    QObject requester;
    QList<int> answers;
    VCam::installExtension(&requester, [&](int r) { answers << r; });
    QVERIFY(answers.isEmpty()); // never before the call returns
    QTest::qWait(20);
    QCOMPARE(answers, before);
    ext->approve();
    QTest::qWait(20);
    QCOMPARE(answers, after);
}

void tst_VCam::twoRequestsAnswerTheLatestCallback()
{
    _world->extensionManager->setState(ExtensionManager::State::NotInstalled);
    _world->extensionManager->setNeedsApproval(true);
    QObject requester;
    QList<int> first, second;
    VCam::installExtension(&requester, [&](int r) { first << r; });
    VCam::installExtension(&requester, [&](int r) { second << r; });
    _world->extensionManager->approve();
    QTest::qWait(20);
    QVERIFY(first.isEmpty());
    QCOMPARE(second, QList<int>({3, 3, 1}));
}

void tst_VCam::noAnswerOnceTheRequesterIsGone_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("answersBeforeGone");
    QTest::addColumn<QList<int>>("answers");
    QTest::newRow("gone before needs-approval") << "approval" << 0 << QList<int>{};
    QTest::newRow("gone between needs-approval and done") << "approval" << 1 << QList<int>{3};
    QTest::newRow("gone before a failure") << "fail" << 0 << QList<int>{};
    QTest::newRow("gone before the already-installed answer") << "installed" << 0 << QList<int>{};
    QTest::newRow("gone before the submit failure") << "submit" << 0 << QList<int>{};
}

// The wizard asks and may be closed before the system answers: its callback
// must not run on what is left of it.
void tst_VCam::noAnswerOnceTheRequesterIsGone()
{
    QFETCH(QString, script);
    QFETCH(int, answersBeforeGone);
    QFETCH(QList<int>, answers);
    auto* ext = _world->extensionManager.get();
    if (script == "installed")
        activateExtension();
    else
        ext->setState(ExtensionManager::State::NotInstalled);
    ext->setNeedsApproval(script == "approval");
    if (script == "fail")
        ext->setFailure("The operation couldn't be completed.");
    ext->setSubmitFails(script == "submit");

    auto requester = std::make_unique<QObject>();
    auto got = std::make_shared<QList<int>>();
    VCam::installExtension(requester.get(), [got](int r) { *got << r; });
    if (answersBeforeGone > 0)
        QTRY_COMPARE(got->size(), answersBeforeGone);
    requester.reset();
    ext->approve();
    QTest::qWait(20);
    QCOMPARE(*got, answers);

    // A later request by someone else gets its own answers only.
    QObject next;
    QList<int> nextAnswers;
    ext->setSubmitFails(false);
    ext->setFailure(QString());
    VCam::installExtension(&next, [&](int r) { nextAnswers << r; });
    QTRY_VERIFY(!nextAnswers.isEmpty());
    QCOMPARE(*got, answers);
}

void tst_VCam::alreadyInstalledAnswersOneWithoutSubmitting()
{
    activateExtension();
    QObject requester;
    QList<int> answers;
    VCam::installExtension(&requester, [&](int r) { answers << r; });
    QVERIFY(answers.isEmpty());
    QTest::qWait(20);
    QCOMPARE(answers, QList<int>{1});
    QCOMPARE(_world->extensionManager->submissions(), 0);

    // Deactivating does not make it "not installed" for this process.
    VCam::uninstallExtension(&requester, [&](int r) { answers << r; });
    QTest::qWait(20);
    QCOMPARE(answers, QList<int>({1, 1}));
    QVERIFY(VCam::isExtensionInstalled());
}

void tst_VCam::installedNeedsGrantedPermissionAndTheDevice_data()
{
    QTest::addColumn<int>("permission");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("installed");
    const QString uid = VirtualCameraHost::extensionDeviceUid();
    QTest::newRow("granted") << int(Permissions::Status::Granted) << uid << true;
    QTest::newRow("undetermined") << int(Permissions::Status::Undetermined) << uid << false;
    QTest::newRow("denied") << int(Permissions::Status::Denied) << uid << false;
    QTest::newRow("camera without the device") << int(Permissions::Status::Granted) << "another-uid" << false;
}

void tst_VCam::installedNeedsGrantedPermissionAndTheDevice()
{
    QFETCH(int, permission);
    QFETCH(QString, uid);
    QFETCH(bool, installed);
    _world->extensionManager->setState(ExtensionManager::State::Active);
    _world->virtualCameraHost->setDeviceUid(uid);
    _world->permissions->setStatus(Permissions::Kind::Camera, Permissions::Status(permission));
    QCOMPARE(VCam::isExtensionInstalled(), installed);
    QCOMPARE(_world->permissions->requestCount(Permissions::Kind::Camera), 0); // nothing asked
}

QTEST_GUILESS_MAIN(tst_VCam)
#include "tst_VCam.moc"
