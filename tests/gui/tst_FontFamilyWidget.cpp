// The text overlay's font chooser: which families it lists and which it preselects.
#include "gui/FontFamilyWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QPushButton>
#include <QTest>

class tst_FontFamilyWidget : public QObject {
    Q_OBJECT
private slots:
    void filter_data();
    void filter();
    void installedFamilies();
    void preselection_data();
    void preselection();
};

void tst_FontFamilyWidget::filter_data()
{
    QTest::addColumn<QStringList>("styles");
    QTest::addColumn<bool>("listed");
    QTest::newRow("regular, bold, italic") << QStringList{"Regular", "Bold", "Italic"} << true;
    QTest::newRow("any case") << QStringList{"REGULAR", "bold"} << true;
    QTest::newRow("regular and light") << QStringList{"Regular", "Light"} << false;
    QTest::newRow("book and bold") << QStringList{"Book", "Bold"} << false;
    QTest::newRow("bold only in bold italic") << QStringList{"Regular", "Bold Italic"} << false;
    QTest::newRow("whole names only") << QStringList{"Semi Regular", "Extra Bold"} << false;
    QTest::newRow("none") << QStringList{} << false;
}

void tst_FontFamilyWidget::filter()
{
    QFETCH(QStringList, styles);
    QFETCH(bool, listed);
    QCOMPARE(FontFamilyWidget::offersRegularAndBold(styles), listed);
}

void tst_FontFamilyWidget::installedFamilies()
{
    // The test machine has Liberation (Regular, Bold, …) and DejaVu (Book, Bold, …).
    const QStringList families = QFontDatabase::families();
    QVERIFY2(families.contains(QStringLiteral("Liberation Sans")), "fonts-liberation2 is not installed");
    FontFamilyWidget dialog(QString(), nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Font Family"));
    QVERIFY(dialog.windowFlags() & Qt::Tool);
    const int liberation = dialog._familyCombo->findText(QStringLiteral("Liberation Sans"));
    QVERIFY(liberation >= 0);
    QCOMPARE(dialog._familyCombo->itemData(liberation, Qt::FontRole).value<QFont>().family(),
             QStringLiteral("Liberation Sans"));
    if (families.contains(QStringLiteral("DejaVu Sans")))
        QCOMPARE(dialog._familyCombo->findText(QStringLiteral("DejaVu Sans")), -1);
    for (int i = 0; i < dialog._familyCombo->count(); ++i)
        QVERIFY(FontFamilyWidget::offersRegularAndBold(QFontDatabase::styles(dialog._familyCombo->itemText(i))));
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton"));
    QVERIFY(ok && ok->isEnabled());
    ok->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void tst_FontFamilyWidget::preselection_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("kept");
    QTest::newRow("listed family") << "Liberation Serif" << true;
    QTest::newRow("not installed") << "No Such Family" << false;
    QTest::newRow("no regular face") << "DejaVu Sans" << false;
    QTest::newRow("nothing stored") << "" << false;
}

void tst_FontFamilyWidget::preselection()
{
    QFETCH(QString, stored);
    QFETCH(bool, kept);
    FontFamilyWidget dialog(stored, nullptr);
    QVERIFY(dialog._familyCombo->count() > 0);
    if (kept)
        QCOMPARE(dialog._familyCombo->currentText(), stored);
    else
        QCOMPARE(dialog._familyCombo->currentIndex(), 0);
}

QTEST_MAIN(tst_FontFamilyWidget)
#include "tst_FontFamilyWidget.moc"
