// The tray, themed colours, window control and system services around App.
#include "PrivateSettings.h"
#include "app/App.h"
#include "gui/MainWidget.h"
#include "gui/Theme.h"
#include "platform/sim/ColorScheme.h"
#include "platform/sim/InstallRoot.h"
#include "platform/sim/LoginItems.h"
#include "platform/sim/SystemInfo.h"
#include "platform/sim/SystemLinks.h"
#include "platform/sim/World.h"
#include "setup/OSHelper.h"
#include "setup/SystemIntegration.h"

#include <QColor>
#include <QMenu>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <atomic>
#include <thread>

// Slots run in the order they are declared here and share one App, so what a slot changes on the
// simulated world, such as the product version, the colour scheme or the login item, is still in
// place for the slots after it unless that slot puts it back.
class tst_AppShell : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void placement();
    void versionParts_data();
    void versionParts();
    void colourRoles();
    void texts();
    void trayClickTogglesMenuDoesNot();
    void activationShowsAndHides();
    void wheelOverSliderScrollsThePage();
    void extensionPane_data();
    void extensionPane();
    void privacyPanes();
    void launchAtLogin();
    void applicationsFolderAndInstalledCopy();
    void runFromAForeignThread();
    // Last: it ends the shared application.
    void closingTheWindowWithoutTrayQuits();

private:
    PrivateSettings _settings;
    // Becomes XDG_RUNTIME_DIR, so the single-instance lock is taken in a folder no other test
    // uses; it is declared before _app and so is destroyed after it.
    QTemporaryDir _runtime;
    std::shared_ptr<platform::sim::World> _world;
    std::unique_ptr<App> _app;
    // QCoreApplication keeps references to argc and argv, so both must stay valid for as long as
    // the App lives; "tst_AppShell" is 12 characters plus the terminator and fits the 16 bytes.
    int _argc = 1;
    char _arg0[16] = "tst_AppShell";
    char* _argv[2] = {_arg0, nullptr};
};

// With QTEST_APPLESS_MAIN no application exists until this App is built, and every later slot uses
// this one instance.
void tst_AppShell::initTestCase()
{
    // A lock of its own: other tests run beside this one.
    QVERIFY(_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", _runtime.path().toUtf8());
    // The installed world is kept so slots can script system info, the colour scheme, system
    // links, login items and the install root.
    _world = platform::sim::World::install();
    App::Timing timing;
    // Delays of 1 ms let start-up and the update manager follow at once; the 30 ms pane repeat is
    // short enough for extensionPane to wait it out in 100 ms.
    timing.startAfterCheckMs = 1;
    timing.updateManagerAfterStartMs = 1;
    timing.extensionPaneRepeatMs = 30;
    App::setTiming(timing);
    // Every message box is answered yes without being shown, so nothing blocks on a user.
    App::setMessagePresenter([](const App::MessageRequest&) { return true; });
    _app = std::make_unique<App>(_argc, _argv);
    QVERIFY(_app->isSingleInstance());
    // QTRY_VERIFY runs the event loop until the main window exists, because the window is only
    // built after the delayed start.
    QTRY_VERIFY(_app->mainWindow() != nullptr);
}

void tst_AppShell::cleanupTestCase()
{
    _app.reset();
}

void tst_AppShell::placement()
{
    // App hands the tray icon's geometry to the theme's placement.
    QCOMPARE(Theme::placePopup(QRect(1900, 0, 20, 24), QSize(400, 785), QRect(0, 25, 1920, 1055)),
             QRect(1520, 25, 400, 785));
    QWidget popup;
    popup.resize(400, 300);
    // With no widget the placement is an empty rectangle.
    QCOMPARE(_app->computePopupPlacingArea(nullptr), QRect());
    const QRect placed = _app->computePopupPlacingArea(&popup);
    // Only the size is compared, because the position depends on where the tray icon sits on this
    // display.
    QCOMPARE(placed.size(), popup.size());
}

void tst_AppShell::versionParts_data()
{
    // Parts that are missing or not numbers read as 0; an empty middle part is 0 while the part
    // after it is still read, so "15..2" gives 15, 0, 2.
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("build");

    QTest::newRow("15.1") << "15.1" << 15 << 1 << 0;
    QTest::newRow("12") << "12" << 12 << 0 << 0;
    QTest::newRow("14.6.1") << "14.6.1" << 14 << 6 << 1;
    QTest::newRow("empty") << "" << 0 << 0 << 0;
    QTest::newRow("letters") << "a.b" << 0 << 0 << 0;
    QTest::newRow("empty middle") << "15..2" << 15 << 0 << 2;
}

void tst_AppShell::versionParts()
{
    QFETCH(QString, version);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, build);
    // osVersionPart reads the simulated product version, so it is set before each row's three
    // reads.
    _world->systemInfo->setProductVersion(version);
    QCOMPARE(SystemIntegration::osVersionPart(0), major);
    QCOMPARE(SystemIntegration::osVersionPart(1), minor);
    QCOMPARE(SystemIntegration::osVersionPart(2), build);
}

void tst_AppShell::colourRoles()
{
    _world->colorScheme->setDark(false);
    QVERIFY(!Theme::isDark());
    QCOMPARE(Theme::colorStr(Theme::WindowBackground), QStringLiteral("#ffffff"));
    QCOMPARE(Theme::colorStr(Theme::Text), QStringLiteral("#474749"));
    const QColor popup = Theme::color(Theme::PopupBackground);
    // The popup background is written with eight hex digits, the first two being alpha, so alpha
    // is 0xe0 (224) and the RGB part is pure white.
    QCOMPARE(popup.alpha(), 0xe0); // eight digits: alpha first
    QCOMPARE(popup.rgb() & 0xffffff, 0xffffffu);

    _world->colorScheme->setDark(true);
    QVERIFY(Theme::isDark());
    QCOMPARE(Theme::colorStr(Theme::WindowBackground), QStringLiteral("#2d2d2f"));
    QCOMPARE(Theme::colorStr(Theme::Text), QStringLiteral("#ffffff"));
    QCOMPARE(Theme::colorStr(Theme::Accent), QStringLiteral("#0064da"));
    QCOMPARE(Theme::color(Theme::PopupBorder), QColor::fromRgba(0xe02e2e30));

    // A role outside the known ones gives an empty string and an invalid colour rather than a
    // default.
    QCOMPARE(Theme::colorStr(Theme::UIElement(99)), QString());
    QVERIFY(!Theme::color(Theme::UIElement(99)).isValid());
    // Puts the scheme back to light so later slots start from it.
    _world->colorScheme->setDark(false);
}

void tst_AppShell::texts()
{
    QCOMPARE(App::getVersionString(), QStringLiteral("v0.25.4"));
    QCOMPARE(App::getAppTitle(), QStringLiteral("TessaryControl v0.25.4 - Public Beta"));
    // App sets the application version to the same string that getVersionString returns.
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("v0.25.4"));
}

void tst_AppShell::trayClickTogglesMenuDoesNot()
{
    auto* tray = _app->findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    MainWidget* window = _app->mainWindow();
    window->hide();
    // Emitting activated directly stands in for a real tray click. A first Trigger shows the
    // hidden window, Context leaves it shown, a second Trigger hides it, and DoubleClick changes
    // nothing.
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    emit tray->activated(QSystemTrayIcon::Context);
    QVERIFY(window->isVisible());
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!window->isVisible());
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!window->isVisible());

    // The menu order is Open, Quit, a separator, then the title; tst_AppStartup triggers index 1
    // as Quit.
    const QList<QAction*> actions = tray->contextMenu()->actions();
    QCOMPARE(actions.at(0)->text(), QStringLiteral("Open"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Quit"));
    QVERIFY(actions.at(2)->isSeparator());
    QCOMPARE(actions.at(3)->text(), App::getAppTitle());
}

void tst_AppShell::activationShowsAndHides()
{
    MainWidget* window = _app->mainWindow();
    window->hide();
    QEvent activate(QEvent::ApplicationActivate);
    // sendEvent delivers synchronously, so the visibility can be checked right after.
    QCoreApplication::sendEvent(_app.get(), &activate);
    QVERIFY(window->isVisible());
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(_app.get(), &deactivate);
    // Without a tray host the window must stay reachable.
    QCOMPARE(window->isVisible(), !QSystemTrayIcon::isSystemTrayAvailable());
}

void tst_AppShell::closingTheWindowWithoutTrayQuits()
{
    // The skip reason states that with a tray host, closing the window only hides it, so there is
    // nothing to test.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("a tray host is running: closing the window only hides it");
    MainWidget* window = _app->mainWindow();
    QVERIFY(window);
    window->show();
    window->close();
    // QTRY_VERIFY because the quit may be reached through queued calls after close returns.
    QTRY_VERIFY(_app->isQuitting());
}

void tst_AppShell::wheelOverSliderScrollsThePage()
{
    QSlider slider(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.setValue(50);
    // App acting as the slider's event filter swallows the wheel, so the page scrolls instead of
    // the value.
    slider.installEventFilter(_app.get());
    // An angle delta of (0, 120) is one wheel notch.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&slider, &wheel);
    QCOMPARE(slider.value(), 50);

    // Other events still reach the slider.
    slider.removeEventFilter(_app.get());
    QCoreApplication::sendEvent(&slider, &wheel);
    // Without the filter the slider handles the same wheel itself and its value moves away from
    // 50.
    QVERIFY(slider.value() != 50);
}

void tst_AppShell::extensionPane_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("opened");
    // On 15.0 the same pane is expected twice, once at once and once after the repeat delay; on
    // 14.7 the security pane is expected once and not repeated.
    const QString newPane = QStringLiteral("x-apple.systempreferences:com.apple.ExtensionsPreferences");
    QTest::newRow("15: twice") << "15.0" << QStringList{newPane, newPane};
    QTest::newRow("14: security pane once")
        << "14.7" << QStringList{"x-apple.systempreferences:com.apple.preference.security?General"};
}

void tst_AppShell::extensionPane()
{
    QFETCH(QString, version);
    QFETCH(QStringList, opened);
    _world->systemInfo->setProductVersion(version);
    // The opened list keeps earlier slots' links, so only the part after this count is compared.
    const int before = _world->systemLinks->opened().size();
    _app->openSystemExtensionSettings();
    // Exactly one link is opened synchronously; a second one can only come from the repeat timer,
    // which QTRY_COMPARE then waits for.
    QCOMPARE(_world->systemLinks->opened().size(), before + 1);
    QTRY_COMPARE(_world->systemLinks->opened().mid(before), opened);
    // Past the repeat delay (30 ms here) nothing more is opened; a late repeat
    // would otherwise land in the next case.
    QTest::qWait(100);
    QCOMPARE(_world->systemLinks->opened().mid(before), opened);
}

void tst_AppShell::privacyPanes()
{
    const int before = _world->systemLinks->opened().size();
    SystemIntegration::openCameraSettings();
    SystemIntegration::openMicrophoneSettings();
    // Each call opens its link synchronously, in the order the calls were made.
    QCOMPARE(_world->systemLinks->opened().mid(before),
             (QStringList{"x-apple.systempreferences:com.apple.preference.security?Privacy_Camera",
                          "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"}));
}

void tst_AppShell::launchAtLogin()
{
    // App::start registered it from the default setting.
    QVERIFY(_world->loginItems->isRegistered());
    // ignoreMessage both hides the expected log line and makes the test fail if that line never
    // comes.
    QTest::ignoreMessage(QtInfoMsg, "SMAppService: Login item was successfully removed.");
    SystemIntegration::setLaunchAtLogin(false);
    QVERIFY(!_world->loginItems->isRegistered());
    QTest::ignoreMessage(QtInfoMsg, "SMAppService: Login item was successfully added.");
    SystemIntegration::setLaunchAtLogin(true);
    QVERIFY(_world->loginItems->isRegistered());

    // With a failure set, the next change is refused and the registration stays as it was; the
    // failure is cleared so later code sees working login items.
    _world->loginItems->setFailure(QStringLiteral("refused"));
    QTest::ignoreMessage(QtWarningMsg, "SMAppService: Failed to remove login item: refused");
    SystemIntegration::setLaunchAtLogin(false);
    QVERIFY(_world->loginItems->isRegistered());
    _world->loginItems->setFailure(QString());
}

void tst_AppShell::applicationsFolderAndInstalledCopy()
{
    // An empty temporary root holds neither the running copy nor an installed one.
    QTemporaryDir root;
    const QString appDir = QCoreApplication::applicationDirPath();
    _world->installRoot->setRootPath(root.path());
    QVERIFY(!OSHelper::isRunningFromApplicationsFolder());
    QVERIFY(!OSHelper::isInstalled());
    // An installed copy is recognised by a TessaryControl folder under the root.
    QDir().mkpath(root.filePath(QStringLiteral("TessaryControl")));
    QVERIFY(OSHelper::isInstalled());

    // The root becomes the folder that contains the application directory.
    _world->installRoot->setRootPath(QFileInfo(appDir).absolutePath());
    QVERIFY(OSHelper::isRunningFromApplicationsFolder());
    // A folder that only starts with the same letters does not count.
    _world->installRoot->setRootPath(appDir.left(appDir.size() - 1));
    // If appDir is "/x/build/tests", the root "/x/build/test" is a prefix of the string but not a
    // parent folder.
    QVERIFY(!OSHelper::isRunningFromApplicationsFolder());
}

void tst_AppShell::runFromAForeignThread()
{
    // Audio and capture callbacks come from threads Qt did not start.
    std::atomic<QThread*> ranOn{nullptr};
    // App::run is called from a std::thread, which Qt did not start, and hands the function to
    // App's thread.
    std::thread foreign([&] { App::run([&] { ranOn = QThread::currentThread(); }, 5); });
    foreign.join();
    // join returns before the function has run; it runs only when App's event loop gets to it,
    // hence QTRY_VERIFY.
    QTRY_VERIFY(ranOn.load() != nullptr);
    // The function ran on App's own thread, not on the foreign thread.
    QCOMPARE(ranOn.load(), _app->thread());
}

// No application is created here; initTestCase builds the App itself.
QTEST_APPLESS_MAIN(tst_AppShell)
#include "tst_AppShell.moc"
