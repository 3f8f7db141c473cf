// The virtual camera feed on the Linux backend against the real vivid (as the
// physical camera) and v4l2loopback drivers. Skips unless both are loaded;
// scripts/vm-test.sh runs it in a VM that has them.

#include "VideoDrivers.h"

#include "media/VCam.h"
#include "platform/CameraSystem.h"
#include "platform/Platform.h"
#include "platform/linux/CameraSystem.h"
#include "platform/linux/Services.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstring>

using videodrivers::LoopbackReader;

namespace {

const QString kCameraFailed
    = QStringLiteral("Unable to start phisical camera.<br>Make sure you've allowed access to camera devices.");

// vivid under the product camera's name, so the feed picks it up; capture
// goes to the real node unchanged.
class RenamedVivid final : public platform::CameraSystem {
public:
    QList<platform::CameraDevice> devices() const override
    {
        QList<platform::CameraDevice> list = _real.devices();
        for (auto& d : list) {
            if (d.localizedName == QLatin1String("vivid"))
                d.localizedName = QStringLiteral("Tessary Camera Pro");
        }
        return list;
    }
    Authorization authorization() const override { return _real.authorization(); }
    void requestAccess(std::function<void(bool)> answer) override { _real.requestAccess(std::move(answer)); }
    std::unique_ptr<platform::CaptureSession> createSession(const platform::CameraDevice& device) override
    {
        return _real.createSession(device);
    }

private:
    platform::lnx::CameraSystem _real;
};


constexpr std::size_t kFrameBytes = 1280 * 720 * 2;

// One colour all over, as no picture from vivid is.
bool isUniform(const std::vector<std::uint8_t>& yuyv)
{
    for (std::size_t i = 4; i + 3 < yuyv.size(); i += 4) {
        if (std::memcmp(yuyv.data() + i, yuyv.data(), 4) != 0)
            return false;
    }
    return true;
}

} // namespace

class tst_VCamDrivers : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void feedFollowsItsClients();
    void stoppedFeedLeavesNoPicture();
    void busyCameraIsReported();

private:
    std::unique_ptr<VCam> makeVCam(int pollMs)
    {
        auto vcam = std::make_unique<VCam>(nullptr);
        vcam->setPollIntervalMs(pollMs);
        return vcam;
    }
};

void tst_VCamDrivers::init()
{
    REQUIRE_VIDEO_DRIVERS();
    auto services = std::make_shared<platform::Services>(*platform::lnx::createServices());
    services->cameraSystem = std::make_shared<RenamedVivid>();
    platform::install(services);
    VCam::resetExtensionState();
}

void tst_VCamDrivers::cleanup()
{
    VCam::resetExtensionState();
}

// The extension is found by its loopback; the feed starts, stops and starts
// again; a reader is a client, and its leaving stops the physical camera
// within a poll or two, though frames keep the feed busy meanwhile. A reader
// that opens the moment the camera is reported stopped gets a blank frame
// first, not the last picture of the session before.
void tst_VCamDrivers::feedFollowsItsClients()
{
    QVERIFY(VCam::isExtensionInstalled());
    constexpr int kPollMs = 300;
    // What the camera's thread sees; declared first, as it outlives the
    // feed, whose end reports the camera off once more.
    const QString node = videodrivers::loopbackNode();
    std::atomic<bool> armed{false};
    std::atomic<bool> lateDone{false};
    std::vector<std::uint8_t> lateFirst;
    QElapsedTimer left;
    qint64 stoppedMs = -1, lateFrameMs = -1;
    auto vcam = makeVCam(kPollMs);
    QSignalSpy messages(vcam.get(), &VCam::onMessage);
    std::atomic<int> clientState{-1};
    connect(vcam.get(), &VCam::onClientsConnectedChanged, vcam.get(),
            [&clientState](bool on) { clientState = on; }, Qt::DirectConnection);

    // Armed once the reader has left: the first report of the camera off
    // (not the stop half of a restart) opens a new reader right there, on
    // the thread that stopped the camera, before anything else can run.
    connect(vcam.get(), &VCam::onReconnecting, vcam.get(),
            [&, vcam = vcam.get()](bool running) {
                if (running || !armed || vcam->isGrabberRunning())
                    return;
                armed = false;
                stoppedMs = left.elapsed();
                LoopbackReader late(node);
                if (late.isOpen())
                    lateFirst = late.readFrame(kFrameBytes, QDeadlineTimer(15000));
                lateFrameMs = left.elapsed();
                lateDone = true;
            },
            Qt::DirectConnection);

    for (int round = 0; round < 2; ++round) {
        QVERIFY(vcam->start());
        QCOMPARE(messages.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!vcam->isGrabberRunning(), 20 * kPollMs); // nobody watches yet
        QTRY_COMPARE(clientState.load(), 0);

        {
            LoopbackReader reader(node);
            QVERIFY(reader.isOpen());
            QTRY_VERIFY_WITH_TIMEOUT(vcam->isGrabberRunning(), 20 * kPollMs);
            QCOMPARE(clientState.load(), 1);
            // vivid's picture goes through the chain to the reader.
            std::vector<std::uint8_t> frame;
            QTRY_VERIFY_WITH_TIMEOUT(!(frame = reader.readFrame(kFrameBytes, QDeadlineTimer(1000))).empty()
                                         && !isUniform(frame),
                                     15000);
            lateDone = false;
            lateFirst.clear();
            left.start();
            armed = true;
        }
        QTRY_VERIFY_WITH_TIMEOUT(lateDone.load(), 20 * kPollMs + 15000);
        qInfo("round %d: camera stopped %lld ms after the reader left (poll %d ms); a new reader opened then "
              "had its first frame %lld ms after",
              round, stoppedMs, kPollMs, lateFrameMs - stoppedMs);
        QCOMPARE(clientState.load(), 0);
        QVERIFY(!lateFirst.empty());
        qInfo("round %d: a new reader's first frame: Y %d, U %d, V %d at the first pixel, %s", round, lateFirst[0],
              lateFirst[1], lateFirst[3], isUniform(lateFirst) ? "uniform" : "a picture");
        QVERIFY2(isUniform(lateFirst), qPrintable(QStringLiteral("round %1").arg(round)));
        QTRY_VERIFY_WITH_TIMEOUT(!vcam->isGrabberRunning(), 20 * kPollMs);
        vcam->stop();
    }
    QCOMPARE(messages.count(), 0);
}

// The feed stopped while a reader watches (the application quits, the
// virtual camera is turned off): the loopback keeps its buffers for that
// reader, and one that opens next must not get the feed's last picture.
void tst_VCamDrivers::stoppedFeedLeavesNoPicture()
{
    QVERIFY(VCam::isExtensionInstalled());
    constexpr int kPollMs = 300;
    auto vcam = makeVCam(kPollMs);
    QVERIFY(vcam->start());
    const QString node = videodrivers::loopbackNode();
    LoopbackReader watcher(node);
    QVERIFY(watcher.isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(vcam->isGrabberRunning(), 20 * kPollMs);
    std::vector<std::uint8_t> frame;
    QTRY_VERIFY_WITH_TIMEOUT(!(frame = watcher.readFrame(kFrameBytes, QDeadlineTimer(1000))).empty()
                                 && !isUniform(frame),
                             15000);
    vcam->stop();

    LoopbackReader late(node);
    QVERIFY(late.isOpen());
    const auto first = late.readFrame(kFrameBytes, QDeadlineTimer(15000));
    QVERIFY(!first.empty());
    qInfo("a new reader's first frame after the feed stopped: Y %d, U %d, V %d at the first pixel, %s", first[0],
          first[1], first[3], isUniform(first) ? "uniform" : "a picture");
    QVERIFY(isUniform(first));
}

void tst_VCamDrivers::busyCameraIsReported()
{
    QVERIFY(VCam::isExtensionInstalled());
    videodrivers::BusyStreamer other(videodrivers::vividNode());
    QVERIFY(other.streaming());
    auto vcam = makeVCam(3600 * 1000);
    QSignalSpy messages(vcam.get(), &VCam::onMessage);
    QVERIFY(vcam->start()); // the sink runs; the camera does not
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first().first().toString(), kCameraFailed);
    QVERIFY(!vcam->isGrabberRunning());
    vcam->stop();
}

QTEST_MAIN(tst_VCamDrivers)
#include "tst_VCamDrivers.moc"
