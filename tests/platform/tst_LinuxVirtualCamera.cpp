#include "platform/SinkQueue.h"
#include "platform/linux/ExtensionManager.h"
#include "platform/sim/InstallRoot.h"
#include "platform/sim/PrivilegedRunner.h"
#include "platform/PrivilegedRunner.h"
#include "platform/linux/VirtualCameraHost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstring>
#include <unistd.h>
#include <vector>

using namespace platform;

class tst_LinuxVirtualCamera : public QObject {
    Q_OBJECT
private slots:
    void loopbackIdentity_data();
    void loopbackIdentity();
    void yuyvConversion_data();
    void yuyvConversion();
    void yuyvColumns_data();
    void yuyvColumns();
    void withoutTheModule();
    void openersOfTheNode();
    void activationThroughTheHelper_data();
    void activationThroughTheHelper();
    void secondRequestWhileOneRuns();
};

namespace {

// Records a request's answers as the result codes the application uses.
struct Answers : ExtensionManager::Delegate {
    QList<int> codes;
    QStringList errors;
    void replacing(const ExtensionManager::Version&, const ExtensionManager::Version&) override {}
    void failed(const QString& error) override { codes << 0; errors << error; }
    void finished(int result) override { codes << (result == ExtensionManager::Completed ? 1 : result == ExtensionManager::WillCompleteAfterReboot ? 2 : -1); }
    void needsApproval() override { codes << 3; }
};

} // namespace

void tst_LinuxVirtualCamera::loopbackIdentity_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("card");
    QTest::addColumn<bool>("ours");
    // As VIDIOC_QUERYCAP reports them: the driver name has a space.
    QTest::newRow("ours") << "v4l2 loopback" << "Tessary vCam" << true;
    QTest::newRow("module name, not the driver's") << "v4l2loopback" << "Tessary vCam" << false;
    QTest::newRow("another loopback") << "v4l2 loopback" << "OBS Virtual Camera" << false;
    QTest::newRow("default label") << "v4l2 loopback" << "Dummy video device (0x0000)" << false;
    QTest::newRow("a camera named like it") << "uvcvideo" << "Tessary vCam" << false;
    QTest::newRow("vivid") << "vivid" << "vivid" << false;
    QTest::newRow("case differs") << "v4l2 loopback" << "tessary vcam" << false;
}

void tst_LinuxVirtualCamera::loopbackIdentity()
{
    QFETCH(QString, driver);
    QFETCH(QString, card);
    QFETCH(bool, ours);
    QCOMPARE(lnx::isTessaryLoopback(driver, card), ours);
}

void tst_LinuxVirtualCamera::yuyvConversion_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::newRow("black") << QColor(0, 0, 0) << 16 << 128 << 128;
    QTest::newRow("white") << QColor(255, 255, 255) << 235 << 128 << 128;
    QTest::newRow("red") << QColor(255, 0, 0) << 82 << 90 << 240;
    QTest::newRow("blue") << QColor(0, 0, 255) << 41 << 240 << 110;
}

void tst_LinuxVirtualCamera::yuyvConversion()
{
    QFETCH(QColor, color);
    QFETCH(int, y);
    QFETCH(int, u);
    QFETCH(int, v);
    // A padded 4x2 BGRA frame scaled up to 8x4.
    auto frame = VideoFrame::create(4, 2, PixelFormat::BGRA, 20);
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x) {
            std::uint8_t* p = frame->row(row) + x * 4;
            p[0] = std::uint8_t(color.blue());
            p[1] = std::uint8_t(color.green());
            p[2] = std::uint8_t(color.red());
            p[3] = 255;
        }
    std::vector<std::uint8_t> out(8 * 4 * 2, 0);
    lnx::bgraToYuyv(*frame, out.data(), 8, 4);
    for (int i = 0; i < 8 * 4 * 2; i += 4) {
        QVERIFY(qAbs(out[size_t(i)] - y) <= 1);
        QVERIFY(qAbs(out[size_t(i + 1)] - u) <= 1);
        QVERIFY(qAbs(out[size_t(i + 2)] - y) <= 1);
        QVERIFY(qAbs(out[size_t(i + 3)] - v) <= 1);
    }

    // A frame without a usable image gives black rather than reading past it.
    frame->bytes.resize(10);
    lnx::bgraToYuyv(*frame, out.data(), 8, 4);
    QCOMPARE(int(out[0]), 16);
    QCOMPARE(int(out[1]), 128);
}

void tst_LinuxVirtualCamera::yuyvColumns_data()
{
    // Source columns given as white (1) or black (0); the luma expected in
    // each output column (nearest source column to the left).
    QTest::addColumn<QList<int>>("source");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("luma");
    QTest::newRow("same size") << QList<int>{1, 0, 0, 1} << 4 << QList<int>{235, 16, 16, 235};
    QTest::newRow("up, uneven ratio") << QList<int>{0, 1, 0} << 6 << QList<int>{16, 16, 235, 235, 16, 16};
    QTest::newRow("down") << QList<int>{0, 1, 0, 0, 1, 1} << 4 << QList<int>{16, 235, 16, 235};
}

void tst_LinuxVirtualCamera::yuyvColumns()
{
    QFETCH(QList<int>, source);
    QFETCH(int, width);
    QFETCH(QList<int>, luma);
    auto frame = VideoFrame::create(int(source.size()), 1, PixelFormat::BGRA);
    for (int x = 0; x < source.size(); ++x)
        std::memset(frame->row(0) + x * 4, source[x] ? 255 : 0, 4);
    std::vector<std::uint8_t> out(std::size_t(width) * 2, 0);
    lnx::bgraToYuyv(*frame, out.data(), width, 1);
    QList<int> got;
    for (int x = 0; x < width; ++x)
        got << out[std::size_t(x) * 2];
    QCOMPARE(got, luma);
}

void tst_LinuxVirtualCamera::withoutTheModule()
{
    QTemporaryDir dev;
    lnx::VirtualCameraHost host(dev.path());
    QVERIFY(host.findNode().isEmpty());
    QVERIFY(host.devices().isEmpty());
    QVERIFY(!host.clientCount(3)); // absent: counts as connected
    int status = -1;
    auto queue = host.copyBufferQueue(host.streams(1).value(1), &status);
    QCOMPARE(status, 0);
    QVERIFY(queue);
    QVERIFY(host.startStream(1, host.streams(1).value(1)) != 0);
}

// The client count: descriptors of this user's processes open on the node,
// found through /proc/PID/fd links; the writer's own is not a client.
void tst_LinuxVirtualCamera::openersOfTheNode()
{
    QTemporaryDir proc;
    const QString node = QStringLiteral("/dev/null"); // any character device
    auto link = [&](const QString& pid, int fd, const QString& target) {
        QVERIFY(QDir().mkpath(proc.filePath(pid + "/fd")));
        QVERIFY(QFile::link(target, proc.filePath(pid + "/fd/" + QString::number(fd))));
    };
    link("100", 3, node);                    // a reader
    link("100", 4, "/dev/zero");             // another device
    link("100", 5, "socket:[12345]");        // not a file
    link("101", 0, node);                    // a second reader
    link("101", 9, node);                    // ... with two descriptors
    link("200", 7, node);                    // our writer
    link("200", 8, node);                    // our own preview reading it
    link("self", 3, node);                   // not a process
    QCOMPARE(lnx::countNodeOpeners(proc.path(), node, ::getuid(), 200, 7), 4);
    QCOMPARE(lnx::countNodeOpeners(proc.path(), node, ::getuid(), 999, -1), 5);
    QCOMPARE(lnx::countNodeOpeners(proc.path(), "/dev/zero", ::getuid(), 200, 7), 1);
    // Another user's processes are not ours to count.
    QCOMPARE(lnx::countNodeOpeners(proc.path(), node, ::getuid() + 1, 200, 7), 0);
    // A node that is gone: unknown.
    QCOMPARE(lnx::countNodeOpeners(proc.path(), proc.filePath("video9"), ::getuid(), 200, 7), -1);
}

void tst_LinuxVirtualCamera::activationThroughTheHelper_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<QList<int>>("codes");
    const int activate = int(ExtensionManager::Action::Activate);
    const int deactivate = int(ExtensionManager::Action::Deactivate);
    // No loopback node appears in the fixture: a loaded module needs a restart.
    QTest::newRow("loaded, node not yet there") << activate << 0 << true << QList<int>{3, 2};
    QTest::newRow("modprobe failed") << activate << 1 << true << QList<int>{3, 0};
    // Without pkexec or the helper no prompt follows: no approval answer.
    QTest::newRow("no administrator rights") << activate << 0 << false << QList<int>{0};
    QTest::newRow("unloaded") << deactivate << 0 << true << QList<int>{3, 1};
}

void tst_LinuxVirtualCamera::activationThroughTheHelper()
{
    QFETCH(int, action);
    QFETCH(int, exitCode);
    QFETCH(bool, authorized);
    QFETCH(QList<int>, codes);

    QTemporaryDir dev;
    auto runner = std::make_shared<sim::PrivilegedRunner>(std::make_shared<sim::InstallRoot>());
    runner->setAuthorizationFails(!authorized);
    runner->setScript([exitCode](const sim::PrivilegedRunner::Call&, const PrivilegedRunner::OutputSink&) {
        PrivilegedRunner::Result r;
        r.ran = true;
        r.exitCode = exitCode;
        return r;
    });
    auto answers = std::make_shared<Answers>();
    {
        lnx::ExtensionManager manager(runner, dev.path(), 100);
        QVERIFY(manager.submit(ExtensionManager::Action(action), "com.halvern.Tessary.extension", answers));
        QVERIFY(answers->codes.isEmpty()); // answers come later, on this thread
    }
    QTRY_COMPARE(answers->codes, codes);
    if (authorized) {
        QCOMPARE(runner->calls().size(), 1);
        QCOMPARE(runner->calls().first().args,
                 QStringList({"camera-extension", action == int(ExtensionManager::Action::Activate) ? "activate" : "deactivate"}));
    }
}

void tst_LinuxVirtualCamera::secondRequestWhileOneRuns()
{
    // The first run sits in the administrator prompt until released.
    QTemporaryDir dev;
    auto runner = std::make_shared<sim::PrivilegedRunner>(std::make_shared<sim::InstallRoot>());
    auto released = std::make_shared<std::atomic<bool>>(false);
    runner->setScript([released](const sim::PrivilegedRunner::Call&, const PrivilegedRunner::OutputSink&) {
        QDeadlineTimer limit(5000); // bounded so a regression fails instead of hanging
        while (!released->load() && !limit.hasExpired())
            QThread::msleep(5);
        PrivilegedRunner::Result r;
        r.ran = true;
        r.exitCode = 0;
        return r;
    });
    auto first = std::make_shared<Answers>();
    auto second = std::make_shared<Answers>();
    {
        lnx::ExtensionManager manager(runner, dev.path());
        QVERIFY(manager.submit(ExtensionManager::Action::Deactivate, "com.halvern.Tessary.extension", first));
        QTRY_COMPARE(first->codes, QList<int>{3});
        QElapsedTimer clock;
        clock.start();
        QVERIFY(manager.submit(ExtensionManager::Action::Deactivate, "com.halvern.Tessary.extension", second));
        QVERIFY(clock.elapsed() < 2000); // the caller is not made to wait for the prompt
        QTRY_COMPARE(second->codes, QList<int>{0});
        QCOMPARE(first->codes, QList<int>{3});
    } // leaving with the run still in the prompt does not wait for it either
    released->store(true);
    QTRY_COMPARE(first->codes, (QList<int>{3, 1}));
    QCOMPARE(runner->calls().size(), 1);
}

QTEST_GUILESS_MAIN(tst_LinuxVirtualCamera)
#include "tst_LinuxVirtualCamera.moc"
