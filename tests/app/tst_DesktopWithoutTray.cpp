// The whole application on a desktop without a tray (scripts/xvfb-run-test.sh
// without trayer): nothing but the window leads back to the application, so
// it is an ordinary window the user can move, find among the desktop's
// windows (a taskbar lists those), leave behind other windows and restore
// after minimising. Screenshots, light and dark, land in TESSARY_SCREENSHOT_DIR.
#include "DesktopSession.h"

#include <QPushButton>

class tst_DesktopWithoutTray : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void ordinaryWindow_data();
    void ordinaryWindow();

private:
    DesktopSession _session;
};

void tst_DesktopWithoutTray::initTestCase()
{
    if (!DesktopSession::onXDisplay())
        QSKIP("needs an X display with a window manager (scripts/xvfb-run-test.sh)");
    QVERIFY(_session.start("tst_DesktopWithoutTray"));
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
}

void tst_DesktopWithoutTray::cleanupTestCase()
{
    _session.stop();
}

void tst_DesktopWithoutTray::ordinaryWindow_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void tst_DesktopWithoutTray::ordinaryWindow()
{
    QFETCH(bool, dark);
    const int patience = DesktopSession::kPatienceMs;
    QVERIFY(_session.showInAppearance(dark));
    MainWidget* w = _session.window();
    const WId id = w->winId();

    // The window manager frames it with a title bar showing the title.
    QTRY_VERIFY_WITH_TIMEOUT(DesktopSession::frameExtents(id).value(2) > 0, patience);
    QCOMPARE(DesktopSession::quotedValue(DesktopSession::xprop(id, QStringLiteral("_NET_WM_NAME"))),
             App::getAppTitle());
    // A normal window among the desktop's, not kept above the others nor out of the taskbar.
    QVERIFY(DesktopSession::xprop(id, QStringLiteral("_NET_WM_WINDOW_TYPE")).contains(QLatin1String("_NORMAL")));
    const QString state = DesktopSession::xprop(id, QStringLiteral("_NET_WM_STATE"));
    QVERIFY2(!state.contains(QLatin1String("ABOVE")) && !state.contains(QLatin1String("SKIP_TASKBAR")),
             qPrintable(state));
    // The window manager lists it a moment after framing it.
    QTRY_VERIFY_WITH_TIMEOUT(
        DesktopSession::rootXprop(QStringLiteral("_NET_CLIENT_LIST")).contains(QStringLiteral("0x%1").arg(id, 0, 16)),
        patience);
    // Placed whole on the screen, title bar and all.
    const auto placement = [w, this] {
        QString text;
        QDebug(&text) << "frame" << DesktopSession::shownFrame(w) << "available" << w->screen()->availableGeometry();
        return text + QLatin1Char('\n') + _session.recentWindowEvents() + QLatin1Char('\n')
            + DesktopSession::xprop(w->winId(), QStringLiteral("WM_NORMAL_HINTS"));
    };
    const auto onScreen = [w] { return w->screen()->availableGeometry().contains(DesktopSession::shownFrame(w)); };
    if (!QTest::qWaitFor(onScreen, patience))
        qWarning().noquote() << placement();
    QVERIFY(onScreen());
    const QPoint titleBar(DesktopSession::shownFrame(w).center().x(),
                          DesktopSession::shownFrame(w).top() + DesktopSession::frameExtents(id).value(2) / 2);
    QTRY_VERIFY_WITH_TIMEOUT(qGray(DesktopSession::screenPixel(titleBar)) > 40, patience);
    QVERIFY(DesktopSession::saveScreen(QStringLiteral("no-tray-window-%1").arg(dark ? "dark" : "light")));

    // Moved by the user, it stays where it was put, also when a page changes its height.
    const QPoint target(40 + (dark ? 20 : 0), 30);
    QVERIFY(DesktopSession::xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(id),
                                     QString::number(target.x()), QString::number(target.y())}));
    QTRY_VERIFY_WITH_TIMEOUT((w->geometry().topLeft() - target).manhattanLength() <= 2, patience);
    const QPoint moved = w->pos();
    const int before = w->height();
    w->findChild<QPushButton*>(QStringLiteral("tab_Settings"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->height() != before, patience);
    w->findChild<QPushButton*>(QStringLiteral("tab_Sliders"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(w->height(), before, patience);
    QCOMPARE(w->pos(), moved);

    // Minimised, it comes back as a taskbar brings a window back.
    QVERIFY(DesktopSession::xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), QString::number(id)}));
    QTRY_VERIFY_WITH_TIMEOUT(
        DesktopSession::xprop(id, QStringLiteral("_NET_WM_STATE")).contains(QLatin1String("HIDDEN")), patience);
    QVERIFY(DesktopSession::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(id)}));
    QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), patience);
    // A loaded window manager updates the window's state after Qt has seen it active.
    QTRY_VERIFY_WITH_TIMEOUT(
        !DesktopSession::xprop(id, QStringLiteral("_NET_WM_STATE")).contains(QLatin1String("HIDDEN")), patience);
    QCOMPARE(w->pos(), moved);
}

QTEST_APPLESS_MAIN(tst_DesktopWithoutTray)
#include "tst_DesktopWithoutTray.moc"
