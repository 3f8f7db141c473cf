// The colour table's columns, the dark state and the pop-up placement.
#include "gui/Theme.h"

#include <QTest>

Q_DECLARE_METATYPE(Theme::PopupAnchor)
Q_DECLARE_METATYPE(QList<Theme::ScreenArea>)

class tst_Theme : public QObject {
    Q_OBJECT
private slots:
    void placement_data();
    void placement();
    void placementOnScreens_data();
    void placementOnScreens();
    void darkStateReportsChangesOnce();
    void columns();
};

void tst_Theme::placement_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");

    const QRect screen(0, 25, 1920, 1055); // below a top bar
    const QSize popup(400, 785);
    QTest::newRow("below the icon") << true << QRect(800, 0, 24, 24) << popup << screen << QRect(800, 25, 400, 785);
    QTest::newRow("icon at the right edge") << true << QRect(1900, 0, 20, 24) << popup << screen
                                            << QRect(1520, 25, 400, 785);
    QTest::newRow("window larger than the screen") << true << QRect(1900, 0, 20, 24) << QSize(2000, 1200) << screen
                                                   << QRect(0, 25, 2000, 1200);
    QTest::newRow("icon at the bottom") << true << QRect(1800, 1056, 24, 24) << popup << QRect(0, 0, 1920, 1056)
                                        << QRect(1520, 271, 400, 785);
    // StatusNotifier hosts give no icon rectangle: the top right of the
    // available area the caller chose (the screen under the cursor).
    QTest::newRow("empty icon: top right") << true << QRect() << popup << screen << QRect(1520, 25, 400, 785);
    QTest::newRow("empty icon, second screen")
        << true << QRect() << popup << QRect(1920, 0, 1280, 1024) << QRect(2800, 0, 400, 785);
    QTest::newRow("empty icon, short screen")
        << true << QRect() << popup << QRect(1920, 30, 1280, 600) << QRect(2800, 30, 400, 785);
    QTest::newRow("zero-sized icon counts as empty")
        << true << QRect(500, 0, 0, 0) << popup << screen << QRect(1520, 25, 400, 785);
    // No tray at all: the middle of the available area; the icon is ignored.
    QTest::newRow("no tray: centred") << false << QRect() << popup << screen << QRect(760, 160, 400, 785);
    QTest::newRow("no tray, stale icon ignored")
        << false << QRect(1900, 0, 20, 24) << popup << screen << QRect(760, 160, 400, 785);
    QTest::newRow("no tray, window taller than the screen")
        << false << QRect() << QSize(400, 1200) << screen << QRect(760, 25, 400, 1200);
}

void tst_Theme::placement()
{
    QFETCH(bool, tray);
    QFETCH(QRect, icon);
    QFETCH(QSize, size);
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(Theme::placePopup(icon, size, available, tray), expected);
}

void tst_Theme::placementOnScreens_data()
{
    QTest::addColumn<Theme::PopupAnchor>("anchor");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<Theme::ScreenArea>>("screens");
    QTest::addColumn<QRect>("expected");

    const QSize popup(400, 785);
    const QRect full(0, 0, 1920, 1080);
    const Theme::ScreenArea topPanel{full, QRect(0, 25, 1920, 1055)};
    const Theme::ScreenArea bottomPanel{full, QRect(0, 0, 1920, 1040)};
    const Theme::ScreenArea leftPanel{full, QRect(48, 0, 1872, 1080)};
    // Right of the primary, lower, with a panel at its bottom.
    const Theme::ScreenArea right{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1000)};
    const Theme::ScreenArea rightTopPanel{QRect(1920, 0, 1280, 1024), QRect(1920, 30, 1280, 994)};
    const Theme::ScreenArea left{QRect(-1280, 0, 1280, 1024), QRect(-1280, 0, 1280, 1024)};

    // A StatusNotifier host tells no icon rectangle: the click tells where
    // the icon is. The pointer has moved since (cursor): the click counts.
    const auto click = [](QPoint at) {
        Theme::PopupAnchor a;
        a.clickedAt = at;
        a.cursor = QPoint(960, 540);
        return a;
    };
    QTest::newRow("click, top right corner")
        << click({1890, 10}) << popup << QList{topPanel} << QRect(1520, 25, 400, 785);
    QTest::newRow("click, top left corner") << click({12, 10}) << popup << QList{topPanel} << QRect(12, 25, 400, 785);
    QTest::newRow("click, bottom right corner")
        << click({1890, 1060}) << popup << QList{bottomPanel} << QRect(1520, 255, 400, 785);
    QTest::newRow("click, bottom left corner")
        << click({12, 1060}) << popup << QList{bottomPanel} << QRect(12, 255, 400, 785);
    QTest::newRow("click, middle of a top panel")
        << click({900, 10}) << popup << QList{topPanel} << QRect(900, 25, 400, 785);
    QTest::newRow("click on the first pixel") << click({0, 0}) << popup << QList{topPanel} << QRect(0, 25, 400, 785);
    QTest::newRow("click on the last pixel")
        << click({1919, 1079}) << popup << QList{bottomPanel} << QRect(1520, 255, 400, 785);
    QTest::newRow("click on a left panel") << click({20, 500}) << popup << QList{leftPanel} << QRect(48, 295, 400, 785);
    QTest::newRow("click, window taller than the screen")
        << click({1890, 1060}) << QSize(400, 1200) << QList{topPanel} << QRect(1520, 25, 400, 1200);

    // Two screens: the one under the click, inside its own available area.
    QTest::newRow("click, second screen's bottom right")
        << click({3180, 1010}) << popup << QList{topPanel, right} << QRect(2800, 215, 400, 785);
    QTest::newRow("click, second screen's first column")
        << click({1920, 5}) << popup << QList{topPanel, rightTopPanel} << QRect(1920, 30, 400, 785);
    QTest::newRow("click, primary's last column")
        << click({1919, 5}) << popup << QList{topPanel, rightTopPanel} << QRect(1520, 25, 400, 785);
    QTest::newRow("click, screen left of the primary")
        << click({-5, 3}) << popup << QList{topPanel, left} << QRect(-400, 3, 400, 785);
    // Below the shorter screen, on none: the primary, which is listed first.
    QTest::newRow("click off every screen: the primary")
        << click({2500, 1050}) << popup << QList{right, topPanel} << QRect(2500, 215, 400, 785);

    // A known icon rectangle wins over the click.
    Theme::PopupAnchor iconAndClick = click({1890, 10});
    iconAndClick.iconGeometry = QRect(800, 0, 24, 24);
    QTest::newRow("icon rectangle over click") << iconAndClick << popup << QList{topPanel} << QRect(800, 25, 400, 785);
    Theme::PopupAnchor iconOnRight;
    iconOnRight.iconGeometry = QRect(3000, 1000, 24, 24);
    iconOnRight.cursor = QPoint(100, 100);
    QTest::newRow("icon on the second screen")
        << iconOnRight << popup << QList{topPanel, right} << QRect(2800, 215, 400, 785);

    // No click known (or native Wayland): the top right of the screen under the cursor.
    Theme::PopupAnchor noClick;
    noClick.cursor = QPoint(2500, 500);
    QTest::newRow("no click: top right under the cursor")
        << noClick << popup << QList{topPanel, right} << QRect(2800, 0, 400, 785);
    noClick.cursor = QPoint(100, 100);
    QTest::newRow("no click: primary under the cursor")
        << noClick << popup << QList{topPanel, right} << QRect(1520, 25, 400, 785);

    // No tray: the middle of the cursor's screen; an old click is ignored.
    Theme::PopupAnchor noTray = click({3000, 10});
    noTray.trayAvailable = false;
    noTray.cursor = QPoint(100, 100);
    QTest::newRow("no tray: centred, click ignored")
        << noTray << popup << QList{topPanel, right} << QRect(760, 160, 400, 785);

    QTest::newRow("no screen") << click({10, 10}) << popup << QList<Theme::ScreenArea>() << QRect();
}

void tst_Theme::placementOnScreens()
{
    QFETCH(Theme::PopupAnchor, anchor);
    QFETCH(QSize, size);
    QFETCH(QList<Theme::ScreenArea>, screens);
    QFETCH(QRect, expected);
    QCOMPARE(Theme::placePopup(anchor, size, screens), expected);
}

void tst_Theme::darkStateReportsChangesOnce()
{
    Theme::setDark(false);
    QVERIFY(Theme::setDark(true));
    QVERIFY(!Theme::setDark(true)); // a second notice of the same scheme changes nothing
    QVERIFY(Theme::isDark());
    QCOMPARE(Theme::colorStr(Theme::Separator), QStringLiteral("#222222"));
    QVERIFY(Theme::setDark(false));
    QCOMPARE(Theme::colorStr(Theme::Separator), QStringLiteral("#d0d0d0"));
}

void tst_Theme::columns()
{
    // The explicit column does not depend on the current mode.
    Theme::setDark(true);
    QCOMPARE(Theme::colorStr(Theme::ToolIcon, false), QStringLiteral("#474749"));
    QCOMPARE(Theme::colorStr(Theme::ToolIcon, true), QStringLiteral("#cbcbcb"));
    QCOMPARE(Theme::colorStr(Theme::UIElement(-1), true), QString());
    Theme::setDark(false);
}

QTEST_GUILESS_MAIN(tst_Theme)
#include "tst_Theme.moc"
