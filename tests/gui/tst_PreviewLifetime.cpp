// The main window deleted while preview frames are still pending in the
// camera grabber: the late frame tasks and callbacks touch nothing of it.
// Also run under AddressSanitizer and ThreadSanitizer.
#include "GuiFixture.h"
#include "gui/MainWidget.h"
#include "media/CameraGrabber.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/VirtualCameraHost.h"

#include <QTest>

#include <atomic>
#include <future>

namespace {

std::atomic<int> g_refused{0};
QtMessageHandler g_previous = nullptr;

// Counts the grabber's refusals of frame tasks: they mean its queue is full.
void countRefusals(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (msg.startsWith(QLatin1String("skipping grabImage")))
        ++g_refused;
    if (g_previous)
        g_previous(type, context, msg);
}

} // namespace

class tst_PreviewLifetime : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void deleteWhileFramesPending_data();
    void deleteWhileFramesPending();

private:
    std::unique_ptr<GuiFixture> _fixture;
    std::unique_ptr<CameraGrabber> _grabber;
};

void tst_PreviewLifetime::initTestCase()
{
    _fixture = std::make_unique<GuiFixture>("tst_PreviewLifetime");
    QVERIFY(_fixture->ok());
    // The preview reads vcam-1, whose frames the test delivers, rather than
    // the extension's device, which shows only what the virtual camera feeds it.
    _fixture->world()->cameraSystem->unplug(platform::sim::VirtualCameraHost::extensionDeviceUid());
    _fixture->world()->cameraSystem->addCamera(
        {QStringLiteral("vcam-1"), QStringLiteral("Tessary vCam"), platform::CameraDevice::Kind::External});
    _grabber = std::make_unique<CameraGrabber>(nullptr);
    g_previous = qInstallMessageHandler(&countRefusals);
}

void tst_PreviewLifetime::cleanupTestCase()
{
    qInstallMessageHandler(g_previous);
    _grabber.reset();
    _fixture.reset();
}

void tst_PreviewLifetime::deleteWhileFramesPending_data()
{
    QTest::addColumn<bool>("shown");
    // Shown, the callbacks would paint into the preview; hidden, they only stamp the frame time.
    QTest::newRow("shown") << true;
    QTest::newRow("hidden") << false;
}

void tst_PreviewLifetime::deleteWhileFramesPending()
{
    QFETCH(bool, shown);
    MainWidget::Services s;
    s.grabber = _grabber.get();
    s.settings = _fixture->settings();
    s.reconnectDelayMs = 1;
    s.tickIntervalMs = 3'600'000; // no housekeeping in between
    auto* w = new MainWidget(s);
    if (shown) {
        w->show();
    } else {
        // What the window would have started; hiding it would stop it.
        const QString name = QStringLiteral("Tessary vCam");
        QVERIFY(_grabber->startCamera(640, 360, int(_grabber->getDevicesList().indexOf(name)), name,
                                      QStringLiteral("Tessary Camera")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(_grabber->isRunning(), 5000);

    // The latch: a frame task of the test's own holds the grabber's task thread.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    _grabber->getFrame(std::make_shared<QImage>(), [&holding, released](bool) {
        holding = true;
        released.wait();
    });
    QTRY_VERIFY_WITH_TIMEOUT(holding.load(), 5000);

    // Frames until the window's requests fill the grabber's queue behind the latch.
    g_refused = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            _fixture->world()->cameraSystem->deliver(1, QStringLiteral("vcam-1"));
            return g_refused > 0;
        },
        10000));

    delete w;
    release.set_value();

    // Every pending task has run once a later one has; the queue may still be
    // full at first, so ask until one is taken.
    auto drained = std::make_shared<std::atomic<bool>>(false);
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (!*drained)
                _grabber->getFrame(std::make_shared<QImage>(), [drained](bool) { *drained = true; });
            return drained->load();
        },
        5000));
    _grabber->stopCamera();
}

QTEST_APPLESS_MAIN(tst_PreviewLifetime)
#include "tst_PreviewLifetime.moc"
