// The colour table's columns, the dark state and the pop-up placement.
#include "gui/Theme.h"

#include <QTest>

class tst_Theme : public QObject {
    Q_OBJECT
private slots:
    void placement_data();
    void placement();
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
