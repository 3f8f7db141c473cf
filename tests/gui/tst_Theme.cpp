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
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");

    const QRect screen(0, 25, 1920, 1055); // below a top bar
    QTest::newRow("below the icon") << QRect(800, 0, 24, 24) << QSize(400, 785) << screen << QRect(800, 25, 400, 785);
    QTest::newRow("icon at the right edge") << QRect(1900, 0, 20, 24) << QSize(400, 785) << screen
                                            << QRect(1520, 25, 400, 785);
    QTest::newRow("empty icon geometry: bottom-right corner") << QRect() << QSize(400, 785) << screen
                                                              << QRect(1520, 295, 400, 785);
    QTest::newRow("window larger than the screen") << QRect(1900, 0, 20, 24) << QSize(2000, 1200) << screen
                                                   << QRect(0, 25, 2000, 1200);
    QTest::newRow("icon at the bottom") << QRect(1800, 1056, 24, 24) << QSize(400, 785) << QRect(0, 0, 1920, 1056)
                                        << QRect(1520, 271, 400, 785);
}

void tst_Theme::placement()
{
    QFETCH(QRect, icon);
    QFETCH(QSize, size);
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(Theme::placePopup(icon, size, available), expected);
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
