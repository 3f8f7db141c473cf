// The Linux video backend against the real vivid and v4l2loopback drivers.
// Skips unless both are loaded; scripts/vm-test.sh runs it in a VM that has them.

#include "VideoDrivers.h"

#include "platform/CameraSystem.h"
#include "platform/SinkQueue.h"
#include "platform/linux/CameraSystem.h"
#include "platform/linux/ExtensionManager.h"
#include "platform/linux/VirtualCameraHost.h"
#include "platform/sim/InstallRoot.h"
#include "platform/sim/PrivilegedRunner.h"

#include <QColor>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

using namespace platform;
using videodrivers::LoopbackReader;

namespace {

constexpr VirtualCameraHost::ObjectId kDevice = 1;

// Fills every pixel in BGRA byte order (blue, green, red, then opaque alpha) and steps four bytes
// per pixel. This assumes the frame `VideoFrame::create` returns is four-byte BGRA with rows
// reachable through `row()`.
VideoFramePtr solidFrame(const QColor& color, int width = 640, int height = 360)
{
    auto frame = VideoFrame::create(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = frame->row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = std::uint8_t(color.blue());
            p[1] = std::uint8_t(color.green());
            p[2] = std::uint8_t(color.red());
            p[3] = 255;
        }
    }
    return frame;
}

// Collects a capture session's frames.
struct Collector final : CaptureDelegate {
    // Guards `last` and `frames`, which `didOutput` writes on the capture side and `next` reads on
    // the test thread.
    std::mutex mutex;
    std::condition_variable arrived;
    VideoFramePtr last;
    int frames = 0;

    // Updates the frame and the count under the lock, then notifies after releasing it. A waiter
    // woken by `notify_all` can then take the mutex at once.
    void didOutput(const VideoFramePtr& frame) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            last = frame;
            ++frames;
        }
        arrived.notify_all();
    }
    void didDrop() override {}

    // The next frame after the ones seen so far; null on timeout.
    VideoFramePtr next(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex);
        const int seen = frames;
        if (!arrived.wait_for(lock, timeout, [&] { return frames > seen; }))
            return nullptr;
        return last;
    }
};

// Estimates brightness from every fourth pixel of every fourth row, reading bytes as B, G, R with
// the usual 0.114/0.587/0.299 weights. The divisor counts the sampled rows and columns by rounding
// up. For 640x360 that is 90 rows by 160 columns, so 14400 samples.
double meanLuma(const VideoFrame& frame)
{
    double sum = 0;
    for (int y = 0; y < frame.height; y += 4) {
        const std::uint8_t* p = frame.row(y);
        for (int x = 0; x < frame.width; x += 4)
            sum += 0.114 * p[x * 4] + 0.587 * p[x * 4 + 1] + 0.299 * p[x * 4 + 2];
    }
    return sum / ((frame.height + 3) / 4) / ((frame.width + 3) / 4);
}

// Returns 0 on success, otherwise the errno of whichever failed, the open or the ioctl. The node
// is opened separately for each call, so it works while a capture session holds the device.
int setControl(const QString& node, quint32 id, int value)
{
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno;
    v4l2_control c{id, value};
    const int r = ::ioctl(fd, VIDIOC_S_CTRL, &c) == 0 ? 0 : errno;
    ::close(fd);
    return r;
}


} // namespace

class tst_LinuxVideoDrivers : public QObject {
    Q_OBJECT
private slots:
    void init();

    void loopbackFoundByIdentity();
    void virtualCameraStartsAgain();
    void framesComeBackInColour_data();
    void framesComeBackInColour();
    void clientsAreCounted();
    void vividStreamsAndTakesPictureControls();
    void busyCameraDoesNotStart();
    void activationWaitsForTheNode();
};

void tst_LinuxVideoDrivers::init()
{
    REQUIRE_VIDEO_DRIVERS();
}

void tst_LinuxVideoDrivers::loopbackFoundByIdentity()
{
    const QString node = videodrivers::loopbackNode();
    // The node the fixture located must be the one the backend finds by scanning /dev. The loop
    // then checks that this node reports the loopback driver name.
    QCOMPARE(lnx::findTessaryLoopback(QStringLiteral("/dev")), node);
    for (const auto& n : videodrivers::videoNodes()) {
        if (n.path == node)
            QCOMPARE(n.driver, QString::fromLatin1(lnx::kLoopbackDriver));
    }
    lnx::VirtualCameraHost host;
    // The host exposes exactly one device, with object id `kDevice`.
    QCOMPARE(host.devices(), QList<VirtualCameraHost::ObjectId>{kDevice});

    // Listed as a camera even while nobody feeds it (exclusive_caps hides
    // its capture side then), next to vivid.
    QStringList names;
    for (const CameraDevice& d : lnx::CameraSystem().devices())
        names << d.localizedName;
    QVERIFY2(names.contains(QStringLiteral("Tessary vCam")), qPrintable(names.join(", ")));
    QVERIFY2(names.contains(QStringLiteral("vivid")), qPrintable(names.join(", ")));
}

// With exclusive_caps the driver takes a second writer only if the first
// one streamed; a read in each round shows the feed really restarted.
void tst_LinuxVideoDrivers::virtualCameraStartsAgain()
{
    const QString node = videodrivers::loopbackNode();
    lnx::VirtualCameraHost host;
    // `value(1)` takes the stream at index 1 of the device's stream list, or a default-constructed
    // id if there is none.
    const auto sink = host.streams(kDevice).value(1);
    int status = -1;
    // The queue is created once and reused across all three start/stop rounds.
    const auto queue = host.copyBufferQueue(sink, &status);
    QCOMPARE(status, 0);
    for (int round = 0; round < 3; ++round) {
        QCOMPARE(host.startStream(kDevice, sink), 0);
        // The frame is queued before the reader opens. With exclusive_caps the capture side is
        // only offered once the writer is streaming.
        queue->enqueue(solidFrame(Qt::gray));
        LoopbackReader reader(node);
        QVERIFY(reader.isOpen());
        const QDeadlineTimer deadline(10000);
        std::vector<std::uint8_t> frame;
        // Each attempt queues a fresh frame so the writer keeps producing while the reader waits
        // up to a second. The requested size, 1280*720*2, is one YUYV frame at the driver's
        // 1280x720 format.
        while (frame.empty() && !deadline.hasExpired()) {
            queue->enqueue(solidFrame(Qt::gray));
            frame = reader.readFrame(1280 * 720 * 2, QDeadlineTimer(1000));
        }
        QVERIFY2(!frame.empty(), qPrintable(QStringLiteral("round %1").arg(round)));
        reader.close();
        QCOMPARE(host.stopStream(kDevice, sink), 0);
    }
    // None of the frames queued over the three rounds may have been dropped.
    QCOMPARE(host.framesDropped(), quint64(0));
}

void tst_LinuxVideoDrivers::framesComeBackInColour_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::newRow("white") << QColor(Qt::white) << 235 << 128 << 128;
    QTest::newRow("black") << QColor(Qt::black) << 16 << 128 << 128;
    QTest::newRow("red") << QColor(Qt::red) << 82 << 90 << 240;
    QTest::newRow("green") << QColor(Qt::green) << 145 << 54 << 34;
    QTest::newRow("blue") << QColor(Qt::blue) << 41 << 240 << 110;
}

void tst_LinuxVideoDrivers::framesComeBackInColour()
{
    QFETCH(QColor, color);
    QFETCH(int, y);
    QFETCH(int, u);
    QFETCH(int, v);
    const QString node = videodrivers::loopbackNode();
    lnx::VirtualCameraHost host;
    const auto sink = host.streams(kDevice).value(1);
    int status = -1;
    const auto queue = host.copyBufferQueue(sink, &status);
    QCOMPARE(host.startStream(kDevice, sink), 0);
    queue->enqueue(solidFrame(color));

    LoopbackReader reader(node);
    QVERIFY(reader.isOpen());
    v4l2_pix_format pix{};
    QVERIFY(reader.captureFormat(&pix));
    // The 640x360 BGRA input comes out as 1280x720 YUYV. That is two bytes per pixel, so a row is
    // 2560 bytes and a frame 1843200.
    QCOMPARE(int(pix.width), 1280);
    QCOMPARE(int(pix.height), 720);
    QCOMPARE(pix.pixelformat, quint32(V4L2_PIX_FMT_YUYV));
    QCOMPARE(int(pix.bytesperline), 1280 * 2);

    // The first frame after opening may be torn: wait for a whole one.
    auto close = [](int a, int b) { return qAbs(a - b) <= 3; };
    const QDeadlineTimer deadline(10000);
    bool matched = false;
    while (!matched && !deadline.hasExpired()) {
        queue->enqueue(solidFrame(color));
        const std::vector<std::uint8_t> frame = reader.readFrame(std::size_t(pix.sizeimage), QDeadlineTimer(1000));
        // A short read leaves `matched` false, so the loop retries until a full frame arrives or
        // the deadline passes.
        if (frame.size() < std::size_t(1280 * 720 * 2))
            continue;
        matched = true;
        // Samples the first, middle and last rows at even columns, so each pointer lands at the
        // start of a Y U Y V pair. At x = 1276 the pair ends at byte 2556, inside the 2560-byte
        // row. Every sample must be within 3 of the expected value.
        for (int row : {0, 360, 719}) {
            for (int x : {0, 640, 1276}) {
                const std::uint8_t* p = frame.data() + std::size_t(row) * 2560 + std::size_t(x) * 2;
                matched = matched && close(p[0], y) && close(p[1], u) && close(p[2], y) && close(p[3], v);
            }
        }
    }
    QVERIFY(matched);
    host.stopStream(kDevice, sink);
}

void tst_LinuxVideoDrivers::clientsAreCounted()
{
    const QString node = videodrivers::loopbackNode();
    lnx::VirtualCameraHost host;
    const auto sink = host.streams(kDevice).value(1);
    // With no stream running the count is unknown, so the optional is empty.
    QVERIFY(!host.clientCount(sink)); // not feeding: unknown
    QCOMPARE(host.startStream(kDevice, sink), 0);
    QCOMPARE(host.clientCount(sink), std::optional<QString>(QStringLiteral("0"))); // our writer is no client
    {
        LoopbackReader first(node);
        // Opening a reader on the node raises the count from "0" to "1".
        QCOMPARE(host.clientCount(sink), std::optional<QString>(QStringLiteral("1")));
        // Another process of this user reading it.
        QProcess other;
        // Redirecting stdin from the node makes the child process hold it open while `sleep` runs.
        other.setStandardInputFile(node);
        other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(other.waitForStarted());
        QCOMPARE(host.clientCount(sink), std::optional<QString>(QStringLiteral("2")));
        other.kill();
        QVERIFY(other.waitForFinished());
        QCOMPARE(host.clientCount(sink), std::optional<QString>(QStringLiteral("1")));
    }
    // `first` closed at the end of its scope, so the count drops back to "0" while the stream
    // still runs.
    QCOMPARE(host.clientCount(sink), std::optional<QString>(QStringLiteral("0")));
    host.stopStream(kDevice, sink);
    QVERIFY(!host.clientCount(sink));
}

void tst_LinuxVideoDrivers::vividStreamsAndTakesPictureControls()
{
    const QString node = videodrivers::vividNode();
    lnx::CameraSystem system;
    std::optional<CameraDevice> vivid;
    for (const CameraDevice& d : system.devices()) {
        if (d.localizedName == QLatin1String("vivid"))
            vivid = d;
    }
    QVERIFY(vivid);
    // Per the existing comment, vivid is not a USB camera, so no control unit is expected.
    QCOMPARE(vivid->kind, CameraDevice::Kind::BuiltIn); // not a USB camera: no control unit

    // Starts from a known brightness so the later change to 230 gives a reliable rise.
    QCOMPARE(setControl(node, V4L2_CID_BRIGHTNESS, 128), 0);
    Collector frames;
    {
        auto session = system.createSession(*vivid);
        QString error;
        QVERIFY2(session->openInput(&error), qPrintable(error));
        QVERIFY(session->canAddInput());
        session->addInput();
        session->setOutput({640, 360, PixelFormat::BGRA}, &frames);
        session->addOutput();
        session->startRunning();
        QVERIFY(session->isRunning());

        VideoFramePtr frame = frames.next();
        QVERIFY(frame);
        QCOMPARE(frame->width, 640);
        QCOMPARE(frame->height, 360);
        QCOMPARE(frame->format, PixelFormat::BGRA);
        const double before = meanLuma(*frame);

        // A picture control set on the node shows in the frames that follow.
        QCOMPARE(setControl(node, V4L2_CID_BRIGHTNESS, 230), 0);
        double after = before;
        const QDeadlineTimer deadline(10000);
        // The new brightness only shows in frames produced after the ioctl. The loop keeps
        // sampling until the mean has risen by at least 30 or ten seconds pass.
        while (after < before + 30 && !deadline.hasExpired()) {
            frame = frames.next();
            QVERIFY(frame);
            after = meanLuma(*frame);
        }
        QVERIFY2(after >= before + 30, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
        session->stopRunning();
    }
    // Restores the baseline brightness so later tests see the same vivid output.
    QCOMPARE(setControl(node, V4L2_CID_BRIGHTNESS, 128), 0);
}

// A camera another program streams opens, but its start must fail at once.
void tst_LinuxVideoDrivers::busyCameraDoesNotStart()
{
    const QString node = videodrivers::vividNode();
    lnx::CameraSystem system;
    std::optional<CameraDevice> vivid;
    for (const CameraDevice& d : system.devices()) {
        if (d.localizedName == QLatin1String("vivid"))
            vivid = d;
    }
    QVERIFY(vivid);
    Collector frames;
    {
        // `other` keeps vivid streaming until the end of this scope. `openInput` must still
        // succeed there, and only `startRunning` is refused.
        videodrivers::BusyStreamer other(node);
        QVERIFY(other.streaming());
        auto session = system.createSession(*vivid);
        QString error;
        QVERIFY2(session->openInput(&error), qPrintable(error));
        session->addInput();
        session->setOutput({640, 360, PixelFormat::BGRA}, &frames);
        session->addOutput();
        session->startRunning();
        QVERIFY(!session->isRunning());
    }
    // Free again: the next session streams.
    auto session = system.createSession(*vivid);
    QString error;
    QVERIFY(session->openInput(&error));
    session->addInput();
    session->setOutput({640, 360, PixelFormat::BGRA}, &frames);
    session->addOutput();
    session->startRunning();
    QVERIFY(session->isRunning());
    QVERIFY(frames.next());
}

// The helper returns before the node is usable (udev still at work): the
// answer waits for it instead of asking for a restart.
void tst_LinuxVideoDrivers::activationWaitsForTheNode()
{
    struct stat real {};
    // The real loopback node's device number (`st_rdev`) is reused to create a node with the same
    // device number under a temporary directory.
    QCOMPARE(::stat(QFile::encodeName(videodrivers::loopbackNode()).constData(), &real), 0);
    QTemporaryDir dev;
    const QByteArray late = QFile::encodeName(dev.path() + QStringLiteral("/video7"));
    auto runner = std::make_shared<sim::PrivilegedRunner>(std::make_shared<sim::InstallRoot>());
    std::thread udev;
    std::atomic<int> made{-1};
    // The script reports success at once. A separate thread creates `video7` only after 300 ms, so
    // the manager must wait for the node rather than decide straight away. The thread captures
    // `late`, `real` and `made` by reference, so it is joined before they go out of scope.
    runner->setScript([&](const sim::PrivilegedRunner::Call&, const PrivilegedRunner::OutputSink&) {
        udev = std::thread([&] {
            QThread::msleep(300);
            // `made` stays -1 until the thread runs. It then holds 0, or the errno of `mknod`,
            // which normally needs privileges.
            made = ::mknod(late.constData(), S_IFCHR | 0660, real.st_rdev) == 0 ? 0 : errno;
        });
        PrivilegedRunner::Result r;
        r.ran = true;
        r.exitCode = 0;
        return r;
    });
    // Records each answer as a code: 0 failed, 1 completed, 2 any other result, 3 approval needed.
    struct Answers : ExtensionManager::Delegate {
        QList<int> codes;
        void replacing(const ExtensionManager::Version&, const ExtensionManager::Version&) override {}
        void failed(const QString&) override { codes << 0; }
        void finished(int result) override { codes << (result == ExtensionManager::Completed ? 1 : 2); }
        void needsApproval() override { codes << 3; }
    };
    auto answers = std::make_shared<Answers>();
    {
        // The manager scans `dev.path()`, where `video7` will appear. Its third argument is 10000,
        // and the 15000 ms wait below is set longer than that.
        lnx::ExtensionManager manager(runner, dev.path(), 10000);
        QVERIFY(manager.submit(ExtensionManager::Action::Activate, QStringLiteral("com.halvern.Tessary.extension"), answers));
        QTRY_COMPARE_WITH_TIMEOUT(answers->codes.size(), 2, 15000);
    }
    // Joins before any skip or return, because destroying a still-joinable `std::thread` calls
    // `std::terminate`.
    if (udev.joinable())
        udev.join();
    if (made != 0)
        QSKIP("cannot create a device node here");
    // An approval prompt followed by completion; a restart answer (code 2) would fail this
    // comparison.
    QCOMPARE(answers->codes, (QList<int>{3, 1}));
}

QTEST_GUILESS_MAIN(tst_LinuxVideoDrivers)
#include "tst_LinuxVideoDrivers.moc"
