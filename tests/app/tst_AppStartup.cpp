// Start-up sequencing of App with scripted components and shortened delays.
#include "PrivateSettings.h"
#include "app/App.h"
#include "gui/Dialogs.h"
#include "gui/MainWidget.h"
#include "gui/Theme.h"
#include "media/CameraGrabber.h"
#include "media/VCam.h"
#include "media/VMic.h"
#include "platform/sim/ColorScheme.h"
#include "platform/sim/World.h"
#include "setup/PermissionsWidget.h"
#include "setup/UpdateManager.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Holds what the scripted components report: how many of each were created, the order of start-up
// steps and the message texts; init gives each test function a fresh one.
struct Script {
    bool checkAnswer = true;
    bool vCamStarts = true;
    QString vCamMessage;
    int wizardsStarted = 0;
    int vCams = 0;
    int vMics = 0;
    int grabbers = 0;
    int windows = 0;
    int updateManagers = 0;
    QStringList messages;
    QStringList events;
    // Runs inside the message presenter, that is, while a start-up box would be open.
    std::function<void(App*)> duringMessage;
    // A QPointer, so a test can see when App deletes the wizard.
    QPointer<PermissionsWidget> wizard;
};
// Null outside a test function; the factories and the presenter dereference it, so they may only
// run while a test is in progress.
Script* g_script = nullptr;

class ScriptedWizard : public PermissionsWidget {
public:
    void requestAllPermissions(std::function<void(bool)> callback) override
    {
        g_script->events << QStringLiteral("check");
        // The answer is given synchronously, so the check finishes inside App's constructor; that
        // is why "check" is already logged once makeApp returns.
        callback(g_script->checkAnswer);
    }
    void start() override
    {
        // Only counts the start; tests emit finished themselves to play the user's choice.
        ++g_script->wizardsStarted;
        g_script->events << QStringLiteral("wizard");
    }
};

class ScriptedVCam : public VCam {
public:
    using VCam::VCam;
    bool start() override
    {
        g_script->events << QStringLiteral("vcam start");
        // The message is emitted before start returns, so the presenter, and with it
        // duringMessage, runs inside this call.
        if (!g_script->vCamMessage.isEmpty())
            emit onMessage(g_script->vCamMessage);
        // Still alive here even when the box asked to quit.
        _afterMessage = true;
        return g_script->vCamStarts;
    }
    bool _afterMessage = false;
};

class ScriptedVMic : public VMic {
public:
    using VMic::VMic;
    bool start() override
    {
        g_script->events << QStringLiteral("vmic start");
        return true;
    }
};

App::Factory scriptedFactory()
{
    // Each factory counts what it builds, so a test can prove which parts App created and how
    // often the window was rebuilt.
    App::Factory f;
    f.wizard = [] {
        auto* w = new ScriptedWizard;
        g_script->wizard = w;
        return w;
    };
    f.vCam = [](BaseSettings* s) {
        ++g_script->vCams;
        return new ScriptedVCam(s);
    };
    f.vMic = [](BaseSettings* s) {
        ++g_script->vMics;
        return new ScriptedVMic(s);
    };
    f.cameraGrabber = [] {
        ++g_script->grabbers;
        return new CameraGrabber;
    };
    f.mainWindow = [] {
        ++g_script->windows;
        return new MainWidget(App::instance()->mainWidgetServices());
    };
    f.updateManager = [] {
        ++g_script->updateManagers;
        g_script->events << QStringLiteral("update manager");
        return new UpdateManager;
    };
    return f;
}

} // namespace

// Unlike tst_AppShell, each test function builds its own App through makeApp and drops it at its
// end.
class tst_AppStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void checkPassesStartsAfterDelay();
    void wizardSuccessStarts();
    void wizardFailureShutsDown();
    void failedVCamStartShowsOneMessageAndCreatesNothingElse();
    void quitDuringMessageBoxWaitsForTheBox();
    void shutdownTwiceIsHarmless();
    void shutdownWritesHeldSettings();
    void appearanceChangeKeepsWindowVisibility();
    void appearanceChangeWaitsForAnOpenDialog();
    void quitFromTheTrayMenuCancelsAnOpenDialogFirst();

private:
    std::unique_ptr<App> makeApp();
    PrivateSettings _settings;
    QTemporaryDir _runtime;
    std::shared_ptr<platform::sim::World> _world;
    Script _script;
    int _argc = 1;
    // "tst_AppStartup" is 14 characters and fits the 16 bytes with its terminator;
    // QCoreApplication keeps references to argc and argv, so they live as long as the test object.
    char _arg0[16] = "tst_AppStartup";
    char* _argv[2] = {_arg0, nullptr};
};

void tst_AppStartup::initTestCase()
{
    // A lock of its own: other tests run beside this one.
    QVERIFY(_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", _runtime.path().toUtf8());
    _world = platform::sim::World::install();
    App::Timing timing;
    // The 200 ms start delay is the one checkPassesStartsAfterDelay measures; the other delays
    // only keep the tests short.
    timing.showWindowAfterExecMs = 10;
    timing.startAfterCheckMs = 200;
    timing.updateManagerAfterStartMs = 50;
    App::setTiming(timing);
    App::setFactory(scriptedFactory());
    // Every box text is recorded, the duringMessage hook runs in place of the open box, and the
    // answer is always yes.
    App::setMessagePresenter([](const App::MessageRequest& request) {
        g_script->messages << request.text;
        if (g_script->duringMessage)
            g_script->duringMessage(App::instance());
        return true;
    });
}

void tst_AppStartup::init()
{
    // A fresh Script keeps one test's counters and duringMessage hook out of the next test.
    _script = Script();
    g_script = &_script;
}

void tst_AppStartup::cleanup()
{
    g_script = nullptr;
}

std::unique_ptr<App> tst_AppStartup::makeApp()
{
    auto app = std::make_unique<App>(_argc, _argv);
    // A warning rather than a failure, so each test decides for itself whether the lock matters.
    if (!app->isSingleInstance())
        qWarning("lock not obtained");
    return app;
}

void tst_AppStartup::checkPassesStartsAfterDelay()
{
    auto app = makeApp();
    QVERIFY(app->isSingleInstance());
    // Right after construction only the permission check has run; the start waits for its delay.
    QCOMPARE(_script.events, QStringList{"check"});

    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(app->vCam() != nullptr, 5000);
    // The bound is 10 ms below startAfterCheckMs.
    QVERIFY2(clock.elapsed() >= 190, "start ran before its delay");
    QCOMPARE(_script.wizardsStarted, 0);
    QVERIFY(app->vMic() && app->camGbr() && app->mainWindow());
    QVERIFY(!app->mainWindow()->isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(app->updateMgr() != nullptr, 5000);
    QTRY_VERIFY(app->mainWindow()->isVisible());
    // The vCam starts before the vMic, and the update manager comes last.
    QCOMPARE(_script.events, (QStringList{"check", "vcam start", "vmic start", "update manager"}));

    // shutdown deletes every part at once and leaves the App marked as quitting.
    app->shutdown();
    QVERIFY(app->isQuitting());
    QVERIFY(!app->vCam() && !app->vMic() && !app->camGbr() && !app->mainWindow() && !app->updateMgr());
}

void tst_AppStartup::wizardSuccessStarts()
{
    // A failed check makes App start the wizard instead of starting the components.
    _script.checkAnswer = false;
    auto app = makeApp();
    QTRY_COMPARE(_script.wizardsStarted, 1);
    QVERIFY(!app->vCam());

    // Emitted as if the user had finished the wizard with success.
    emit _script.wizard->finished(true);
    QTRY_VERIFY_WITH_TIMEOUT(app->vCam() != nullptr, 5000);
    // The wizard is released once its signal has returned.
    QTRY_VERIFY(_script.wizard.isNull());
    QVERIFY(!app->permissionsWidget());
}

void tst_AppStartup::wizardFailureShutsDown()
{
    _script.checkAnswer = false;
    auto app = makeApp();
    QTRY_COMPARE(_script.wizardsStarted, 1);

    int exitCode = -1;
    // Both timers fire inside exec. Exit code 99 marks a 5 s timeout, so 0 proves App ended the
    // loop itself after finished(false).
    QTimer::singleShot(0, app.get(), [&] { emit _script.wizard->finished(false); });
    QTimer::singleShot(5000, app.get(), [] { QCoreApplication::exit(99); });
    exitCode = QCoreApplication::exec();
    QCOMPARE(exitCode, 0);
    QVERIFY(app->isQuitting());
    // No vCam is ever built when the wizard fails.
    QCOMPARE(_script.vCams, 0);
    // Forgotten by shutdown, still deleted with the App.
    QVERIFY(!_script.wizard.isNull());
    // Resetting the App here is what deletes the wizard.
    app.reset();
    QVERIFY(_script.wizard.isNull());
}

void tst_AppStartup::failedVCamStartShowsOneMessageAndCreatesNothingElse()
{
    _script.vCamStarts = false;
    _script.vCamMessage = QStringLiteral("Tessary Camera Extension not installed");
    auto app = makeApp();
    QTRY_VERIFY_WITH_TIMEOUT(app->isQuitting(), 5000);
    QCOMPARE(_script.messages, QStringList{"Tessary Camera Extension not installed"});
    QCOMPARE(_script.vCams, 1);
    // The failed vCam start stops start-up before anything else is created.
    QCOMPARE(_script.vMics + _script.grabbers + _script.windows + _script.updateManagers, 0);
    QVERIFY(!app->vCam());
}

void tst_AppStartup::quitDuringMessageBoxWaitsForTheBox()
{
    // Quit chosen from the tray while the start-up failure box is open.
    _script.vCamStarts = true;
    _script.vCamMessage = QStringLiteral("Unable to start phisical camera.<br>Make sure you've allowed access to camera devices.");
    QPointer<VCam> vcamSeenInBox;
    // shutdown is called while the box is open: App must defer quitting, so inside the box it is
    // not yet quitting and the vCam is still there.
    _script.duringMessage = [&](App* app) {
        vcamSeenInBox = app->vCam();
        app->shutdown();
        QVERIFY(!app->isQuitting());
        QVERIFY(app->vCam());
    };
    auto app = makeApp();
    QTRY_VERIFY_WITH_TIMEOUT(app->isQuitting(), 5000);
    // Once the box returns, the deferred shutdown deletes the vCam the box saw.
    QVERIFY(vcamSeenInBox.isNull());
    QVERIFY(!app->vCam() && !app->vMic() && !app->mainWindow());
}

void tst_AppStartup::shutdownTwiceIsHarmless()
{
    auto app = makeApp();
    int quits = 0;
    // Counts aboutToQuit, which must fire once however many times shutdown is called.
    connect(app.get(), &QCoreApplication::aboutToQuit, this, [&] { ++quits; });
    QTimer::singleShot(0, app.get(), [&] {
        app->shutdown();
        app->shutdown();
        QVERIFY(app->isQuitting());
    });
    // 99 marks a timeout, so an exit code of 0 shows that shutdown itself ended the loop.
    QTimer::singleShot(3000, app.get(), [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(quits, 1);
}

void tst_AppStartup::shutdownWritesHeldSettings()
{
    auto app = makeApp();
    BaseSettings* store = app->setMgr();
    // A 250 ms save delay with a clock stuck at 0 keeps the writes held, so nothing reaches the
    // file before shutdown.
    store->setSaveTiming(250, [] { return qint64(0); });
    QVERIFY(store->setSubSetting(BaseSettings::DSPBass, BaseSettings::DSP_Strength, 10));
    QVERIFY(store->setSubSetting(BaseSettings::DSPBass, BaseSettings::DSP_Strength, 77));
    app->shutdown();
    const QSettings written(store->filePath(), QSettings::IniFormat);
    // The held value must be the last one set, 77, not 10, when read back from the INI file.
    QCOMPARE(written.value(QStringLiteral("DSPBass")).toMap().value(QStringLiteral("DSP_Strength")).toInt(), 77);
}

void tst_AppStartup::appearanceChangeKeepsWindowVisibility()
{
    auto app = makeApp();
    // Before start only the flag follows the scheme.
    _world->colorScheme->setDark(true);
    QCOMPARE(_script.windows, 0);

    QTRY_VERIFY_WITH_TIMEOUT(app->mainWindow() != nullptr, 5000);
    QTRY_VERIFY(app->mainWindow()->isVisible());
    _world->colorScheme->setDark(false);
    // Two windows: the one built at start and the one rebuilt for the change to light.
    QCOMPARE(_script.windows, 2);
    QVERIFY(app->mainWindow()->isVisible());

    app->mainWindow()->hide();
    _world->colorScheme->setDark(true);
    _world->colorScheme->setDark(true); // the same scheme again changes nothing
    // One more rebuild for the one real change, making three.
    QCOMPARE(_script.windows, 3);
    // A hidden window stays hidden after it is rebuilt.
    QVERIFY(!app->mainWindow()->isVisible());
    _world->colorScheme->setDark(false);
}

void tst_AppStartup::appearanceChangeWaitsForAnOpenDialog()
{
    // A dialog of the window (the font chooser, say) is open when the desktop
    // turns dark: the window is rebuilt once the dialog has closed, not under it.
    auto app = makeApp();
    QTRY_VERIFY_WITH_TIMEOUT(app->mainWindow() && app->mainWindow()->isVisible(), 5000);
    QPointer<MainWidget> window = app->mainWindow();
    QPointer<QDialog> dialog = new QDialog(window);
    bool sameWindowWhileOpen = false;
    // The timer fires inside the dialog's own event loop in Dialogs::exec, while the dialog is
    // open.
    QTimer::singleShot(0, app.get(), [&] {
        _world->colorScheme->setDark(true);
        sameWindowWhileOpen = app->mainWindow() == window && dialog;
        if (dialog)
            dialog->accept();
    });
    QCOMPARE(Dialogs::exec(dialog), int(QDialog::Accepted));
    QVERIFY(sameWindowWhileOpen);
    // Deleting the dialog lets the held rebuild go ahead.
    delete dialog.data();
    // The old window is deleted and a new one takes its place, shown and dark.
    QTRY_VERIFY(window.isNull() && app->mainWindow());
    QVERIFY(app->mainWindow()->isVisible());
    QVERIFY(Theme::isDark());
    _world->colorScheme->setDark(false);
}

void tst_AppStartup::quitFromTheTrayMenuCancelsAnOpenDialogFirst()
{
    // Quit from the tray menu while a dialog of the window waits for an
    // answer: the dialog is cancelled, then the application ends.
    auto app = makeApp();
    QTRY_VERIFY_WITH_TIMEOUT(app->mainWindow() && app->mainWindow()->isVisible(), 5000);
    auto* tray = app->findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    QPointer<MainWidget> window = app->mainWindow();
    QPointer<QDialog> dialog = new QDialog(window);
    // Index 1 is Quit, as tst_AppShell checks.
    QTimer::singleShot(0, app.get(), [&] { tray->contextMenu()->actions().at(1)->trigger(); });
    // The open dialog is rejected first.
    QCOMPARE(Dialogs::exec(dialog), int(QDialog::Rejected));
    // The window and its dialog are still there for the code that opened it.
    QVERIFY(window && dialog);
    QVERIFY(!app->isQuitting());
    delete dialog.data();
    // Quitting goes ahead only once the dialog is gone, and the window is deleted with it.
    QTRY_VERIFY(app->isQuitting());
    QVERIFY(window.isNull());
}

// Each test function builds its own App, so no application is created here.
QTEST_APPLESS_MAIN(tst_AppStartup)
#include "tst_AppStartup.moc"
