// The text overlay's font chooser: which families it lists, which it
// preselects, and that their names fit.
#include "gui/Dialogs.h"
#include "gui/FontFamilyWidget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPushButton>
#include <QTest>

#include <algorithm>

using Face = FontFamilyWidget::Face;
Q_DECLARE_METATYPE(FontFamilyWidget::Face)

class tst_FontFamilyWidget : public QObject {
    Q_OBJECT
private slots:
    void filter_data();
    void filter();
    void eachFamilyOnce_data();
    void eachFamilyOnce();
    void installedFamilies();
    void preselection_data();
    void preselection();
    void namesFit();
};

void tst_FontFamilyWidget::filter_data()
{
    QTest::addColumn<QList<Face>>("faces");
    QTest::addColumn<bool>("listed");
    const Face regular{QFont::Normal, false};
    const Face bold{QFont::Bold, false};
    QTest::newRow("regular, bold, italic") << QList<Face>{regular, bold, {QFont::Normal, true}} << true;
    // Whatever the styles are called: DejaVu's "Book" and C059's "Roman" are regular.
    QTest::newRow("semi-bold is bold") << QList<Face>{regular, {QFont::DemiBold, false}} << true;
    QTest::newRow("black is bold") << QList<Face>{regular, {QFont::Black, false}} << true;
    QTest::newRow("regular and light") << QList<Face>{regular, {QFont::Light, false}} << false;
    QTest::newRow("bold only slanted") << QList<Face>{regular, {QFont::Bold, true}} << false;
    QTest::newRow("regular only slanted") << QList<Face>{{QFont::Normal, true}, bold} << false;
    QTest::newRow("medium is not regular") << QList<Face>{{QFont::Medium, false}, bold} << false;
    QTest::newRow("none") << QList<Face>{} << false;
}

void tst_FontFamilyWidget::filter()
{
    QFETCH(QList<Face>, faces);
    QFETCH(bool, listed);
    QCOMPARE(FontFamilyWidget::offersRegularAndBold(faces), listed);
}

void tst_FontFamilyWidget::eachFamilyOnce_data()
{
    QTest::addColumn<QStringList>("families");
    QTest::addColumn<QStringList>("usable");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("plain names") << QStringList{"DejaVu Sans", "Liberation Sans"}
                                 << QStringList{"DejaVu Sans", "Liberation Sans"}
                                 << QStringList{"DejaVu Sans", "Liberation Sans"};
    // Debian's URW fonts come as OpenType and as Type 1, from two foundries.
    QTest::newRow("two foundries") << QStringList{"C059 [UKWN]", "Nimbus Sans [urw]", "Nimbus Sans [UKWN]"}
                                   << QStringList{"C059 [UKWN]", "Nimbus Sans [urw]", "Nimbus Sans [UKWN]"}
                                   << QStringList{"C059", "Nimbus Sans"};
    QTest::newRow("only the second foundry draws bold")
        << QStringList{"Nimbus Sans [urw]", "Nimbus Sans [UKWN]"} << QStringList{"Nimbus Sans [UKWN]"}
        << QStringList{"Nimbus Sans"};
    QTest::newRow("neither draws bold") << QStringList{"Nimbus Sans [urw]", "Nimbus Sans [UKWN]", "DejaVu Serif"}
                                        << QStringList{"DejaVu Serif"} << QStringList{"DejaVu Serif"};
    // Parentheses and inner brackets are part of a family's own name.
    QTest::newRow("own brackets") << QStringList{"URW Gothic (UKWN)", "Odd [x] Sans", "[Bracket]"}
                                  << QStringList{"URW Gothic (UKWN)", "Odd [x] Sans", "[Bracket]"}
                                  << QStringList{"URW Gothic (UKWN)", "Odd [x] Sans", "[Bracket]"};
}

void tst_FontFamilyWidget::eachFamilyOnce()
{
    QFETCH(QStringList, families);
    QFETCH(QStringList, usable);
    QFETCH(QStringList, listed);
    QCOMPARE(FontFamilyWidget::listedFamilies(families, [&](const QString& f) { return usable.contains(f); }), listed);
}

void tst_FontFamilyWidget::installedFamilies()
{
    // The test machine has Liberation (Regular, Bold, …) and DejaVu (Book, Bold, …).
    const QStringList families = QFontDatabase::families();
    QVERIFY2(families.contains(QStringLiteral("Liberation Sans")), "fonts-liberation2 is not installed");
    QVERIFY2(families.contains(QStringLiteral("DejaVu Sans")), "fonts-dejavu-core is not installed");
    FontFamilyWidget dialog(QString(), nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Font Family"));
    QVERIFY(dialog.windowFlags() & Qt::Tool);
    for (const char* family : {"Liberation Sans", "DejaVu Sans", "DejaVu Serif"}) {
        const int i = dialog._familyCombo->findText(QLatin1String(family));
        QVERIFY2(i >= 0, family);
        QCOMPARE(dialog._familyCombo->itemData(i, Qt::FontRole).value<QFont>().family(), QLatin1String(family));
    }
    // Only regular faces: no bold to draw with.
    if (families.contains(QStringLiteral("DejaVu Math TeX Gyre")))
        QCOMPARE(dialog._familyCombo->findText(QStringLiteral("DejaVu Math TeX Gyre")), -1);
    QStringList seen;
    for (int i = 0; i < dialog._familyCombo->count(); ++i) {
        const QString name = dialog._familyCombo->itemText(i);
        // One of the database's entries for it (a foundry of it) draws regular and bold.
        const bool drawn = std::any_of(families.begin(), families.end(), [&name](const QString& entry) {
            return (entry == name || entry.startsWith(name + QStringLiteral(" [")))
                && FontFamilyWidget::offersRegularAndBold(FontFamilyWidget::faces(entry));
        });
        QVERIFY2(drawn, qPrintable(name));
        // Each family once, by its own name (Debian's URW fonts are there twice).
        QVERIFY2(!seen.contains(name) && !name.endsWith(QLatin1Char(']')), qPrintable(name));
        seen << name;
    }
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton"));
    QVERIFY(ok && ok->isEnabled());
    ok->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void tst_FontFamilyWidget::preselection_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("listed family") << "Liberation Serif"
                                   << "Liberation Serif";
    QTest::newRow("regular named Book") << "DejaVu Sans"
                                        << "DejaVu Sans";
    // The stored default: Debian draws Arial with Liberation Sans, and so does the overlay.
    QTest::newRow("not installed: what draws it") << "Arial"
                                                  << "Liberation Sans";
    QTest::newRow("not installed, serif") << "Times New Roman"
                                          << "Liberation Serif";
}

void tst_FontFamilyWidget::preselection()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(QFontInfo(QFont(stored)).family(), shown);
    FontFamilyWidget dialog(stored, nullptr);
    QVERIFY(dialog._familyCombo->count() > 0);
    QCOMPARE(dialog._familyCombo->currentText(), shown);
    // OK without a change keeps what the overlay draws.
    dialog.findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog._familyCombo->currentText(), shown);
}

void tst_FontFamilyWidget::namesFit()
{
    FontFamilyWidget dialog(QStringLiteral("Arial"), nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QComboBox* combo = dialog._familyCombo;
    // The window manager has room for the whole title.
    QVERIFY2(dialog.width() >= Dialogs::titleFitWidth(dialog.windowTitle()),
             qPrintable(QString::number(dialog.width())));
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    QTRY_VERIFY(list->isVisible());
    for (int i = 0; i < combo->count(); ++i) {
        const QString name = combo->itemText(i);
        // In the list each name is drawn in its own family, in the box in the dialog's.
        const QFont own = combo->itemData(i, Qt::FontRole).value<QFont>();
        QVERIFY2(QFontMetrics(own).horizontalAdvance(name) < list->viewport()->width(), qPrintable(name));
        QVERIFY2(QFontMetrics(combo->font()).horizontalAdvance(name) < combo->width() - 30, qPrintable(name));
    }
    combo->hidePopup();
}

QTEST_MAIN(tst_FontFamilyWidget)
#include "tst_FontFamilyWidget.moc"
