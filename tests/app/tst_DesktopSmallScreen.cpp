// The whole application on a 1366x768 laptop screen whose top 24 rows the
// tray panel takes (scripts/xvfb-run-test.sh with TESSARY_XVFB_TRAY=1 and
// TESSARY_XVFB_SCREEN=1366x768x24): the window is as high as the screen
// leaves it, and a page taller than that shows a scroll bar the user drags
// down to its last row. Screenshots, light and dark, land in
// TESSARY_SCREENSHOT_DIR.
#include "DesktopSession.h"
#include "gui/FindChildInLayout.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

class tst_DesktopSmallScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void tallPagesScroll_data();
    void tallPagesScroll();

private:
    DesktopSession _session;
};

void tst_DesktopSmallScreen::initTestCase()
{
    if (!DesktopSession::onXDisplay())
        QSKIP("needs an X display with a window manager and a tray (scripts/xvfb-run-test.sh)");
    QVERIFY(_session.start("tst_DesktopSmallScreen"));
    QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1366, 768));
}

void tst_DesktopSmallScreen::cleanupTestCase()
{
    _session.stop();
}

void tst_DesktopSmallScreen::tallPagesScroll_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("lastRow");
    QTest::addColumn<bool>("dark");
    QTest::newRow("Sliders, light") << int(MainWidget::Sliders) << "Setting_BacklightCompensation" << false;
    QTest::newRow("Settings, light") << int(MainWidget::Settings) << "Setting_App Information" << false;
    QTest::newRow("Settings, dark") << int(MainWidget::Settings) << "Setting_App Information" << true;
}

void tst_DesktopSmallScreen::tallPagesScroll()
{
    QFETCH(int, page);
    QFETCH(QString, lastRow);
    QFETCH(bool, dark);
    const int patience = DesktopSession::kPatienceMs;
    QVERIFY(_session.showInAppearance(dark));
    MainWidget* w = _session.window();
    w->findChild<QPushButton*>(QStringLiteral("tab_") + MainWidget::pageKey(MainWidget::Page(page)))->click();
    QTRY_COMPARE_WITH_TIMEOUT(w->mainStack()->currentIndex(), page, patience);

    // As high as the screen leaves it, and all of it on the screen.
    const QRect available = w->screen()->availableGeometry();
    QVERIFY2(available.height() < 785, qPrintable(QString::number(available.height())));
    QTRY_COMPARE_WITH_TIMEOUT(w->height(), available.height(), patience);
    // Judged by the frame the window manager reports: Qt's frameGeometry()
    // may keep a frame read while the window manager was still building it.
    const auto placement = [&] {
        QString text;
        QDebug(&text) << "window" << w->geometry() << "Qt's frame" << w->frameGeometry() << "shown frame"
                      << DesktopSession::shownFrame(w) << "available" << available;
        return text;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(available.contains(DesktopSession::shownFrame(w)), qPrintable(placement()), patience);

    auto* scroll = qobject_cast<QScrollArea*>(w->mainStack()->currentWidget());
    QVERIFY(scroll);
    DraggableFrame* row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (row = gui::findChildInLayout<DraggableFrame>(w->pageLayout(MainWidget::Page(page)), lastRow)), patience);
    auto inView = [&] {
        const QRect seen = scroll->viewport()->rect();
        return seen.contains(QRect(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size()));
    };
    QScrollBar* bar = scroll->verticalScrollBar();
    // The page does not fit: a bar shows it, and the last row is below the fold.
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible() && bar->maximum() > 0, patience);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!inView());

    // The user drags the bar down to its end.
    const QPoint top = bar->mapToGlobal(QPoint(bar->width() / 2, 12));
    const QPoint bottom = bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() + 40));
    QVERIFY(DesktopSession::xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(top.x()),
                                     QString::number(top.y()), QStringLiteral("mousedown"), QStringLiteral("1"),
                                     QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(bottom.x()),
                                     QString::number(bottom.y()), QStringLiteral("mouseup"), QStringLiteral("1")}));
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), patience);
    QTRY_VERIFY_WITH_TIMEOUT(inView(), patience);
    QVERIFY(DesktopSession::saveScreen(QStringLiteral("small-screen-%1-%2")
                                           .arg(MainWidget::pageKey(MainWidget::Page(page)),
                                                dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    bar->setValue(0);
}

QTEST_APPLESS_MAIN(tst_DesktopSmallScreen)
#include "tst_DesktopSmallScreen.moc"
