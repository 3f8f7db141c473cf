// The whole application on a real desktop: a private X server with openbox
// managing the windows and trayer hosting the tray icon, no compositor
// (scripts/xvfb-run-test.sh with TESSARY_XVFB_TRAY=1). The simulated product
// runs on its realtime clock. Checks that the window opens with the live
// preview of the virtual camera, takes the focus beside the tray icon, draws
// an opaque panel, hides when another application takes the focus, and that
// the tray click that took it does not bring it back; that the tray menu
// leaves the window as it was; that dialogs stay with the window while the
// tray keeps working; and the keyboard. Screenshots (light and dark) land in
// TESSARY_SCREENSHOT_DIR.
#include "DesktopSession.h"
#include "gui/Dialogs.h"
#include "gui/DraggableFrame.h"
#include "gui/FindChildInLayout.h"
#include "gui/FocusMark.h"
#include "gui/FontFamilyWidget.h"
#include "gui/RenderFrame.h"
#include "gui/Theme.h"
#include "media/CameraGrabber.h"
#include "platform/DesktopCompositing.h"
#include "platform/sim/ColorScheme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kPatienceMs = DesktopSession::kPatienceMs;
const char* const kFocusStealer = "TESSARY_FOCUS_STEALER";

// A plain window of another process: showing it takes the focus from the application.
int runFocusStealer(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("another application"));
    window.setGeometry(100, 300, 300, 200);
    window.show();
    window.activateWindow();
    // Tells the test once it has the focus: its own request for it has
    // reached the window manager by then, and cannot take the focus back later.
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, &app, [](QWindow* focus) {
        if (focus) {
            std::fputs("active\n", stdout);
            std::fflush(stdout);
        }
    });
    // Ends by itself should the test that started it die.
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}

} // namespace

class tst_Desktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void previewShowsTheVirtualCamera();
    void windowTakesFocusBesideTheTrayIcon();
    void deactivationHidesAndTheClickThatCausedItDoesNotShow();
    void darkAppearance_data();
    void darkAppearance();
    void titleIsTheApplicationsOwn();
    void trayMenuLeavesTheWindowAlone_data();
    void trayMenuLeavesTheWindowAlone();
    void dialogsStayWithTheWindow_data();
    void dialogsStayWithTheWindow();
    void keyboard_data();
    void keyboard();

private:
    MainWidget* window() const { return _session.window(); }
    // Pixels of the preview as drawn: corners (8 px inside the rounded panel) and centre.
    static QList<QColor> previewSamples(MainWidget* w);
    // The camera's picture, not the black of the connecting picture.
    static bool looksLive(const QList<QColor>& samples);
    static QString describe(const QList<QColor>& samples);
    // The same pixels as the X server shows them.
    static QList<QColor> screenPreviewSamples(MainWidget* w);
    bool waitForLivePreview(int timeoutMs);
    void saveScreenshots(const QString& name);
    bool clickTrayIcon() { return _session.clickTray(); }
    // The window in this appearance, shown, active and with its pages built.
    void showInAppearance(bool dark);
    // Another application's window takes the focus while `stealer` runs.
    static bool startFocusStealer(QProcess& stealer);
    static QString themeName(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

    DesktopSession _session;
    QSystemTrayIcon* _tray = nullptr;
    QElapsedTimer _sinceStart;
};

void tst_Desktop::initTestCase()
{
    if (!DesktopSession::onXDisplay())
        QSKIP("needs an X display with a window manager and a tray (scripts/xvfb-run-test.sh)");
    _sinceStart.start();
    QVERIFY(_session.start("tst_Desktop"));
    _tray = _session.tray();
    QVERIFY(_tray);
}

void tst_Desktop::cleanupTestCase()
{
    _session.stop();
}

QList<QColor> tst_Desktop::previewSamples(MainWidget* w)
{
    const QImage shot = w->renderFrame()->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const int r = int(shot.width() / ratio) - 1;
    const int b = int(shot.height() / ratio) - 1;
    QList<QColor> samples;
    for (const QPoint p : {QPoint(16, 16), QPoint(r - 16, 16), QPoint(16, b - 16), QPoint(r - 16, b - 16),
                           QPoint(r / 2, b / 2)})
        samples << shot.pixelColor((QPointF(p) * ratio).toPoint());
    return samples;
}

bool tst_Desktop::looksLive(const QList<QColor>& samples)
{
    // The camera's picture (the person, or the test scene's gradient) is
    // bright in two corners at least; the connecting and low-power pictures
    // are black there.
    int bright = 0;
    for (int i = 0; i < 4; ++i)
        if (samples.at(i).value() > 80)
            ++bright;
    return bright >= 2;
}

QString tst_Desktop::describe(const QList<QColor>& samples)
{
    QStringList parts;
    const char* names[] = {"top-left", "top-right", "bottom-left", "bottom-right", "centre"};
    for (int i = 0; i < samples.size(); ++i)
        parts << QStringLiteral("%1 %2").arg(QLatin1String(names[i]), samples.at(i).name());
    return parts.join(QStringLiteral(", "));
}

bool tst_Desktop::waitForLivePreview(int timeoutMs)
{
    return QTest::qWaitFor([this] { return window() && looksLive(previewSamples(window())); }, timeoutMs);
}

QList<QColor> tst_Desktop::screenPreviewSamples(MainWidget* w)
{
    RenderFrame* frame = w->renderFrame();
    const QRect onScreen(frame->mapToGlobal(QPoint(0, 0)), frame->size());
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QList<QColor> samples;
    for (const QPoint p : {QPoint(16, 16), QPoint(onScreen.width() - 17, 16), QPoint(16, onScreen.height() - 17),
                           QPoint(onScreen.width() - 17, onScreen.height() - 17),
                           QPoint(onScreen.width() / 2, onScreen.height() / 2)})
        samples << shot.pixelColor(onScreen.topLeft() + p);
    return samples;
}

void tst_Desktop::saveScreenshots(const QString& name)
{
    const QString dir = qEnvironmentVariable("TESSARY_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // A rebuilt window fills its pages once the camera has been reconnected.
    QTRY_VERIFY_WITH_TIMEOUT(DesktopSession::rowsShown(window()), kPatienceMs);
    // The window as it paints itself, and the screen as the X server shows it.
    QVERIFY(window()->grab().save(QDir(dir).filePath(QStringLiteral("desktop-window-%1.png").arg(name))));
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(dir).filePath(QStringLiteral("desktop-screen-%1.png").arg(name))));
}

void tst_Desktop::previewShowsTheVirtualCamera()
{
    qint64 shownAt = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (window() && window()->isVisible())
                shownAt = _sinceStart.elapsed();
            return shownAt >= 0;
        },
        kPatienceMs));
    QElapsedTimer sinceShown;
    sinceShown.start();
    const bool live = waitForLivePreview(kPatienceMs);
    const qint64 firstFrame = sinceShown.elapsed();
    const QList<QColor> samples = previewSamples(window());
    qInfo().noquote() << QStringLiteral("start to window shown: %1 ms; shown to first preview frame: %2 ms; "
                                        "start to first preview frame: %3 ms; preview pixels: %4")
                             .arg(shownAt)
                             .arg(firstFrame)
                             .arg(shownAt + firstFrame)
                             .arg(describe(samples));
    // The times are reported, not held to a bound: on a loaded machine the
    // first frame may take longer, and it still has to come.
    QVERIFY2(live, qPrintable(describe(samples)));

    // The frames came through the virtual camera, which the preview opened as a client.
    auto* combo = window()->findChild<QComboBox*>();
    QVERIFY(combo);
    QVERIFY2(combo->currentText().contains(QLatin1String("Tessary vCam")), qPrintable(combo->currentText()));
    QVERIFY(_session.app()->camGbr()->isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(window()->height(), 785, kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(window()->isActiveWindow(), kPatienceMs);
    // And on the screen.
    QVERIFY2(QTest::qWaitFor([this] { return looksLive(screenPreviewSamples(window())); }, kPatienceMs),
             qPrintable(describe(screenPreviewSamples(window()))));
    saveScreenshots(QStringLiteral("light"));
}

void tst_Desktop::windowTakesFocusBesideTheTrayIcon()
{
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kPatienceMs);
    if (_tray->geometry().isEmpty()) {
        // The tray host came up after the icon was made: embed it now.
        _tray->hide();
        _tray->show();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!_tray->geometry().isEmpty(), kPatienceMs);
    MainWidget* w = window();
    // Shown again, so it is placed by the icon that is embedded now. Qt
    // misses the activation of a window unmapped and mapped in one go: wait
    // for the focus to leave first, as it does between two clicks of a user.
    w->hide();
    QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::focusWindow(), kPatienceMs);
    _session.app()->showMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(w->height(), 785, kPatienceMs);
    QVERIFY(w->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == w);

    // Without a compositor the panel is opaque and fills the window.
    QVERIFY(!platform::desktopComposites());
    QVERIFY(!w->testAttribute(Qt::WA_TranslucentBackground));

    // Below the tray icon, pushed inside the screen.
    QScreen* screen = QGuiApplication::screenAt(_tray->geometry().center());
    QVERIFY(screen);
    // Its size settles with the page a moment after showing; the place follows it.
    QTRY_COMPARE_WITH_TIMEOUT(
        w->geometry(), Theme::placePopup(_tray->geometry(), w->size(), screen->availableGeometry()), kPatienceMs);
    QVERIFY(screen->availableGeometry().contains(w->geometry()));

    // What the X server shows inside the window's corners: the panel, not black.
    const QImage screenShot = screen->grabWindow(0).toImage();
    for (const QPoint p : {w->geometry().bottomLeft() + QPoint(4, -4), w->geometry().bottomRight() + QPoint(-4, -4)}) {
        const QColor c = screenShot.pixelColor(p);
        QVERIFY2(c.value() > 100, qPrintable(QStringLiteral("%1,%2 %3").arg(p.x()).arg(p.y()).arg(c.name())));
    }
}

void tst_Desktop::deactivationHidesAndTheClickThatCausedItDoesNotShow()
{
    MainWidget* w = window();
    _session.app()->showMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), kPatienceMs);

    QProcess stealer;
    const auto endStealer = qScopeGuard([&] {
        stealer.kill();
        stealer.waitForFinished(kPatienceMs);
    });
    QVERIFY(startFocusStealer(stealer));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kPatienceMs);

    // On X11 a click on the tray icon first takes the focus away and then
    // reports the click: the window hidden by the one stays hidden.
    QSignalSpy clicks(_tray, &QSystemTrayIcon::activated);
    QVERIFY(clickTrayIcon());
    QTRY_COMPARE_WITH_TIMEOUT(clicks.count(), 1, kPatienceMs);
    QCOMPARE(clicks.at(0).at(0).value<QSystemTrayIcon::ActivationReason>(), QSystemTrayIcon::Trigger);
    QVERIFY(!w->isVisible());
    // The next click shows it, with the focus.
    QVERIFY(clickTrayIcon());
    QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), kPatienceMs);
    // And one more hides it.
    QVERIFY(clickTrayIcon());
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kPatienceMs);
}

void tst_Desktop::darkAppearance_data()
{
    QTest::addColumn<bool>("slowWindowManager");
    QTest::newRow("window manager at once") << false;
    // The rebuilt window waits for the window manager to map and focus it,
    // while the old one, focused, is gone: Qt reports the application
    // inactive meanwhile. That is no user leaving the window.
    QTest::newRow("window manager slow to answer") << true;
}

void tst_Desktop::darkAppearance()
{
    QFETCH(bool, slowWindowManager);
    showInAppearance(false);
    MainWidget* light = window();
    const auto backToLight = qScopeGuard([this] { _session.world()->colorScheme->setDark(false); });
    const qint64 wm = qEnvironmentVariableIntValue("TESSARY_XVFB_WM_PID");
    if (slowWindowManager && wm <= 0)
        QSKIP("the window manager's process is not known (TESSARY_XVFB_WM_PID)");
    const auto resumeWindowManager = qScopeGuard([&] {
        if (slowWindowManager)
            ::kill(pid_t(wm), SIGCONT);
    });
    if (slowWindowManager)
        QCOMPARE(::kill(pid_t(wm), SIGSTOP), 0);
    _session.world()->colorScheme->setDark(true);
    // A change of appearance rebuilds the window, still shown.
    QTRY_VERIFY_WITH_TIMEOUT(window() != light, kPatienceMs);
    MainWidget* dark = window();
    if (slowWindowManager) {
        // What Qt reports when no window of the application gets the focus
        // within its 100 ms: the new window waits for the stopped manager.
        QEvent deactivate(QEvent::ApplicationDeactivate);
        QCoreApplication::sendEvent(_session.app(), &deactivate);
        QVERIFY(dark->isVisible());
        QCOMPARE(::kill(pid_t(wm), SIGCONT), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(dark->isActiveWindow(), kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(dark->height(), 785, kPatienceMs);
    QVERIFY2(waitForLivePreview(kPatienceMs), qPrintable(describe(previewSamples(dark))));
    QVERIFY2(QTest::qWaitFor([dark] { return looksLive(screenPreviewSamples(dark)); }, kPatienceMs),
             qPrintable(describe(screenPreviewSamples(dark))));
    if (slowWindowManager) {
        // Nothing to wait on: the application looks again once the hand-over had its time.
        QTest::qWait(App::Timing().rebuildFocusSettleMs);
    }
    QVERIFY(dark->isVisible());
    if (!slowWindowManager)
        saveScreenshots(QStringLiteral("dark"));
}

bool tst_Desktop::startFocusStealer(QProcess& stealer)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kFocusStealer), QStringLiteral("1"));
    stealer.setProcessEnvironment(env);
    stealer.start(QCoreApplication::applicationFilePath(), {});
    if (!stealer.waitForStarted(kPatienceMs))
        return false;
    QByteArray said;
    return QTest::qWaitFor(
        [&] {
            said += stealer.readAllStandardOutput();
            return said.contains("active");
        },
        kPatienceMs);
}

void tst_Desktop::showInAppearance(bool dark)
{
    // A change of appearance rebuilds the window, keeping it shown or hidden.
    _session.world()->colorScheme->setDark(dark);
    QTRY_COMPARE_WITH_TIMEOUT(Theme::isDark(), dark, kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(window(), kPatienceMs);
    MainWidget* w = window();
    if (!w->isVisible()) {
        // Qt misses the activation of a window mapped again at once: let the focus go first.
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::focusWindow(), kPatienceMs);
        _session.app()->showMainWindow();
    }
    const auto describeOnFailure = qScopeGuard([&] {
        if (!QTest::currentTestFailed())
            return;
        qWarning().noquote() << "window visible" << w->isVisible() << "active" << w->isActiveWindow()
                             << "focus window" << QGuiApplication::focusWindow() << "state"
                             << QGuiApplication::applicationState() << "\n"
                             << _session.recentWindowEvents() << "\n"
                             << DesktopSession::describeX();
    });
    QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(DesktopSession::rowsShown(w), kPatienceMs);
    QVERIFY2(waitForLivePreview(kPatienceMs), qPrintable(describe(previewSamples(w))));
}

namespace {

// The value of a text property as xprop prints it: name(TYPE) = "value".
QString quotedValue(const QString& xpropLine)
{
    const int first = xpropLine.indexOf(QLatin1Char('"'));
    const int last = xpropLine.lastIndexOf(QLatin1Char('"'));
    return first >= 0 && last > first ? xpropLine.mid(first + 1, last - first - 1) : QString();
}

// Whether the screen shows the accent ring along the widget's edge, on all
// four sides.
bool ringShownAround(QWidget* w)
{
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QColor accent = Theme::color(Theme::Accent);
    auto isAccent = [&](int x, int y) {
        const QColor c = screen.pixelColor(x, y);
        return qAbs(c.red() - accent.red()) < 60 && qAbs(c.green() - accent.green()) < 60
            && qAbs(c.blue() - accent.blue()) < 60;
    };
    auto horizontal = [&](int y) {
        for (int x = r.left() + r.width() / 3; x <= r.right() - r.width() / 3; ++x)
            if (isAccent(x, y))
                return true;
        return false;
    };
    auto vertical = [&](int x) {
        for (int y = r.top() + r.height() / 3; y <= r.bottom() - r.height() / 3; ++y)
            if (isAccent(x, y))
                return true;
        return false;
    };
    return (horizontal(r.top()) || horizontal(r.top() + 1)) && (horizontal(r.bottom()) || horizontal(r.bottom() - 1))
        && (vertical(r.left()) || vertical(r.left() + 1)) && (vertical(r.right()) || vertical(r.right() - 1));
}

} // namespace

void tst_Desktop::titleIsTheApplicationsOwn()
{
    // What the window manager shows: the title, nothing appended.
    QCOMPARE(quotedValue(DesktopSession::xprop(window()->winId(), QStringLiteral("_NET_WM_NAME"))), App::getAppTitle());
}

void tst_Desktop::trayMenuLeavesTheWindowAlone_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("shown");
    QTest::newRow("hidden, light") << false << false;
    QTest::newRow("hidden, dark") << true << false;
    QTest::newRow("shown, light") << false << true;
}

void tst_Desktop::trayMenuLeavesTheWindowAlone()
{
    QFETCH(bool, dark);
    QFETCH(bool, shown);
    showInAppearance(dark);
    MainWidget* w = window();
    if (!shown) {
        w->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::focusWindow(), kPatienceMs);
    }
    QMenu* menu = _tray->contextMenu();
    QVERIFY(menu);
    QSignalSpy menuShown(menu, &QMenu::aboutToShow);
    QVERIFY(_session.clickTray(3));
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible() && menu->windowHandle()->isExposed(), kPatienceMs);
    // The menu's window has the pointer and the keyboard: the application
    // has taken in whatever focus change the menu brought.
    QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::applicationState() == Qt::ApplicationActive, kPatienceMs);
    QCOMPARE(menuShown.count(), 1);
    QCOMPARE(w->isVisible(), shown);
    if (!shown)
        QVERIFY(DesktopSession::saveScreen(QStringLiteral("tray-menu-window-hidden-%1").arg(themeName(dark))));

    // Escape closes the menu and nothing else.
    QVERIFY(DesktopSession::key(QStringLiteral("Escape")));
    QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), kPatienceMs);
    if (shown) {
        QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), kPatienceMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::focusWindow(), kPatienceMs);
    }
    QCOMPARE(w->isVisible(), shown);
}

void tst_Desktop::dialogsStayWithTheWindow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("dark");
    for (const char* kind : {"font", "colour", "file", "box"})
        for (bool dark : {false, true})
            QTest::addRow("%s, %s", kind, dark ? "dark" : "light") << QString::fromLatin1(kind) << dark;
}

void tst_Desktop::dialogsStayWithTheWindow()
{
    QFETCH(QString, kind);
    QFETCH(bool, dark);
    showInAppearance(dark);
    MainWidget* w = window();

    // What opens the dialog: a tool of an overlay row (switched on, so that
    // its tools work), or Reset with its question.
    QPushButton* opener = nullptr;
    QCheckBox* rowSwitch = nullptr;
    const auto restoreRow = qScopeGuard([&] {
        if (rowSwitch && rowSwitch->isChecked())
            rowSwitch->click();
    });
    if (kind == QLatin1String("box")) {
        opener = w->findChild<QPushButton*>(QStringLiteral("resetButton"));
    } else {
        w->findChild<QPushButton*>(QStringLiteral("tab_Overlays"))->click();
        const QString rowName = kind == QLatin1String("font") ? QStringLiteral("Text") : QStringLiteral("Logo");
        DraggableFrame* row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = gui::findChildInLayout<DraggableFrame>(w->pageLayout(MainWidget::Overlays),
                                                                               QStringLiteral("Setting_") + rowName)),
                                 kPatienceMs);
        auto* toggle = gui::findChildInLayout<QCheckBox>(row->layout(), QStringLiteral("toggle_button"));
        QTRY_VERIFY_WITH_TIMEOUT(toggle->isEnabled(), kPatienceMs);
        if (!toggle->isChecked()) {
            toggle->click();
            rowSwitch = toggle;
        }
        const char* tool = kind == QLatin1String("font") ? "textFontButton"
            : kind == QLatin1String("colour")            ? "logoShadowButton"
                                                         : "logoImageButton";
        opener = row->findChild<QPushButton*>(QLatin1String(tool));
    }
    QVERIFY(opener);
    QTRY_VERIFY_WITH_TIMEOUT(opener->isEnabled() && opener->isVisible(), kPatienceMs);
    // A real box this time, not the test's answer.
    App::setMessagePresenter({});
    const auto answerBoxesAgain
        = qScopeGuard([] { App::setMessagePresenter([](const App::MessageRequest&) { return true; }); });

    bool checked = false;
    QTimer::singleShot(0, this, [&] {
        // Runs inside the dialog's loop; whatever fails, the dialog closes.
        QPointer<QDialog> dialog;
        const auto close = qScopeGuard([&] {
            if (dialog)
                dialog->reject();
        });
        QTRY_VERIFY_WITH_TIMEOUT((dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())), kPatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->windowHandle() && dialog->windowHandle()->isExposed(), kPatienceMs);
        const bool rightKind = kind == QLatin1String("font") ? qobject_cast<FontFamilyWidget*>(dialog) != nullptr
            : kind == QLatin1String("colour")                ? qobject_cast<QColorDialog*>(dialog) != nullptr
            : kind == QLatin1String("file")                  ? qobject_cast<QFileDialog*>(dialog) != nullptr
                                                             : qobject_cast<QMessageBox*>(dialog) != nullptr;
        QVERIFY2(rightKind, dialog->metaObject()->className());

        // The window manager keeps it with the window, over it, its whole title shown.
        const QString transient = DesktopSession::xprop(dialog->winId(), QStringLiteral("WM_TRANSIENT_FOR"));
        QVERIFY2(transient.endsWith(QStringLiteral("0x%1").arg(w->winId(), 0, 16)), qPrintable(transient));
        // Over the window, as the window manager shows both.
        QTRY_VERIFY2_WITH_TIMEOUT(
            DesktopSession::shownFrame(w).contains(DesktopSession::shownFrame(dialog).center()),
            qPrintable(QDebug::toString(DesktopSession::shownFrame(dialog)) + QStringLiteral(" over ")
                       + QDebug::toString(DesktopSession::shownFrame(w)) + QLatin1Char('\n')
                       + _session.recentWindowEvents()),
            kPatienceMs);
        const QString title = quotedValue(DesktopSession::xprop(dialog->winId(), QStringLiteral("_NET_WM_NAME")));
        QCOMPARE(title, dialog->windowTitle());
        QVERIFY2(dialog->width() >= Dialogs::titleFitWidth(title),
                 qPrintable(QStringLiteral("%1 px for \"%2\"").arg(dialog->width()).arg(title)));

        if (auto* fonts = qobject_cast<FontFamilyWidget*>(dialog)) {
            // Every family's name fits the list, each drawn in its own family.
            QAbstractItemView* list = fonts->_familyCombo->view();
            fonts->_familyCombo->showPopup();
            QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() && list->window()->windowHandle()->isExposed(), kPatienceMs);
            for (int i = 0; i < fonts->_familyCombo->count(); ++i) {
                const QString name = fonts->_familyCombo->itemText(i);
                const QFont own = fonts->_familyCombo->itemData(i, Qt::FontRole).value<QFont>();
                QVERIFY2(QFontMetrics(own).horizontalAdvance(name) < list->viewport()->width(), qPrintable(name));
            }
            QVERIFY(DesktopSession::saveScreen(QStringLiteral("font-list-%1").arg(themeName(dark))));
            fonts->_familyCombo->hidePopup();
            QTRY_VERIFY_WITH_TIMEOUT(!list->isVisible(), kPatienceMs);
        }

        // Another application takes the focus: the window stays with its dialog.
        QProcess stealer;
        const auto endStealer = qScopeGuard([&] {
            stealer.kill();
            stealer.waitForFinished(kPatienceMs);
        });
        QVERIFY(startFocusStealer(stealer));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::applicationState() != Qt::ApplicationActive, kPatienceMs);
        QVERIFY(w->isVisible());
        QVERIFY(dialog->isVisible());

        // The tray still answers; its click brings the window and the dialog back.
        QSignalSpy clicks(_tray, &QSystemTrayIcon::activated);
        QVERIFY(_session.clickTray());
        QTRY_COMPARE_WITH_TIMEOUT(clicks.count(), 1, kPatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), kPatienceMs);
        // Qt takes the dialog for active as soon as it asks for the focus; a
        // loaded window manager acts on the request later, and a dialog closed
        // before that leaves the focus nowhere.
        QTRY_VERIFY_WITH_TIMEOUT(DesktopSession::activeWindowIs(dialog->winId()), kPatienceMs);
        QVERIFY(w->isVisible());
        QVERIFY(DesktopSession::saveScreen(QStringLiteral("dialog-%1-%2").arg(kind, themeName(dark))));
        checked = true;
    });
    opener->click();
    QVERIFY(checked);
    QVERIFY(!QApplication::activeModalWidget());
    if (!QTest::qWaitFor([w] { return w->isActiveWindow(); }, kPatienceMs))
        qWarning().noquote() << _session.recentWindowEvents() << "\n" << DesktopSession::describeX();
    QVERIFY(w->isActiveWindow());
}

void tst_Desktop::keyboard_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void tst_Desktop::keyboard()
{
    QFETCH(bool, dark);
    showInAppearance(dark);
    if (QTest::currentTestFailed())
        return;
    MainWidget* w = window();
    auto* firstTab = w->findChild<QPushButton*>(QStringLiteral("tab_Sliders"));
    firstTab->click();
    QTRY_COMPARE_WITH_TIMEOUT(w->mainStack()->currentIndex(), int(MainWidget::Sliders), kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), kPatienceMs);

    // Tab from the start round to the first tab again, as a user would.
    QList<QWidget*> visited;
    for (int i = 0; i < 60; ++i) {
        QWidget* before = QApplication::focusWidget();
        QVERIFY(DesktopSession::key(QStringLiteral("Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() && QApplication::focusWidget() != before, kPatienceMs);
        QWidget* now = QApplication::focusWidget();
        QVERIFY2(w->isAncestorOf(now), now->metaObject()->className());
        if (!visited.isEmpty() && now == visited.first())
            break;
        // Every stop is marked where the user can see it.
        QTRY_COMPARE_WITH_TIMEOUT(gui::FocusMark::markedWidget(), now, kPatienceMs);
        QTRY_VERIFY2_WITH_TIMEOUT(ringShownAround(now), qPrintable(now->objectName()), kPatienceMs);
        if (visited.size() == 5)
            QVERIFY(DesktopSession::saveScreen(QStringLiteral("keyboard-focus-%1").arg(themeName(dark))));
        visited << now;
    }
    QStringList names;
    for (QWidget* v : visited)
        names << (v->objectName().isEmpty() ? QString::fromLatin1(v->metaObject()->className()) : v->objectName());
    const QString trail = names.join(QStringLiteral(" > "));

    // The five tabs, each row's controls from top to bottom, then Quit and Reset.
    QVERIFY2(visited.size() > 7, qPrintable(trail));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(visited.at(i)->objectName(), QStringLiteral("tab_") + MainWidget::pageKey(MainWidget::Page(i)));
    QCOMPARE(visited.at(visited.size() - 2)->objectName(), QStringLiteral("quitButton"));
    QCOMPARE(visited.last()->objectName(), QStringLiteral("resetButton"));
    QList<QWidget*> controls;
    for (DraggableFrame* row : w->mainStack()->currentWidget()->findChildren<DraggableFrame*>())
        for (QWidget* c : row->findChildren<QWidget*>())
            if ((qobject_cast<QCheckBox*>(c) || qobject_cast<QSlider*>(c)) && c->isVisible() && c->isEnabled())
                controls << c;
    QVERIFY2(!controls.isEmpty(), qPrintable(trail));
    for (QWidget* c : controls)
        QVERIFY2(visited.contains(c), qPrintable(trail));
    int lastY = -1;
    for (int i = 5; i < visited.size() - 2; ++i) {
        const int y = visited.at(i)->mapToGlobal(QPoint(0, visited.at(i)->height() / 2)).y();
        QVERIFY2(y >= lastY - 20, qPrintable(trail));
        lastY = y;
    }

    // Escape puts the pop-up away.
    QVERIFY(DesktopSession::key(QStringLiteral("Escape")));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kPatienceMs);
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kFocusStealer))
        return runFocusStealer(argc, argv);
    tst_Desktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Desktop.moc"
