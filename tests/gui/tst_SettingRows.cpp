// The settings rows: the widget tree other code looks up, the switch and slider
// wiring to the row's callback, and the small lines of the overlay and audio rows.
#include "GuiFixture.h"
#include "gui/ClickableLabel.h"
#include "gui/DraggableFrame.h"
#include "gui/SettingRows.h"
#include "gui/Theme.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Records how often a row callback ran and the switch and slider state it last saw.
struct Calls {
    int count = 0;
    bool checked = false;
    int value = 0;
};

// A page to put rows on.
struct Page {
    // widget is declared before layout, so it exists when the layout is created on it and it owns
    // that layout.
    QWidget widget;
    QVBoxLayout* layout = new QVBoxLayout(&widget);
};

// By default the slider spans 0 to 100 and starts at 50. calls is captured by reference, so it
// must outlive every signal that can still reach the row.
DraggableFrame* sliderRow(Page& page, Calls& calls, bool hasAuto, bool isAuto, long min = 0, long max = 100,
                          long value = 50)
{
    return gui::createSettingLayout(page.layout, QStringLiteral(":/assets/icon_brightness"),
                                    QStringLiteral("Brightness"), 0, hasAuto, isAuto, min, max, 40, 1, value,
                                    [&calls](QCheckBox* toggle, QSlider* slider, QLabel* label) {
                                        // The label is set from the slider so tests can read the
                                        // callback's effect from the row's value label.
                                        ++calls.count;
                                        calls.checked = toggle->isChecked();
                                        calls.value = slider->value();
                                        label->setText(QString::number(slider->value()));
                                    });
}

} // namespace

// Each slot builds its rows on a fresh page; the fixture alone is shared.
class tst_SettingRows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void namesAndProperties();
    void initialSwitch_data();
    void initialSwitch();
    void equalRangeHidesTheSlider();
    void userChangesCallBack();
    void externalValue_data();
    void externalValue();
    void connectionsEndWithTheLayout();
    void sliderLine();
    void toggleLine();
    void textEditLine();
    void enableChildrenSkipsExcluded();
    void showChildren();

private:
    std::unique_ptr<GuiFixture> _fixture;
};

void tst_SettingRows::initTestCase()
{
    _fixture = std::make_unique<GuiFixture>("tst_SettingRows");
    QVERIFY(_fixture->ok());
}

void tst_SettingRows::cleanupTestCase()
{
    _fixture.reset();
}

// Checks the row's place in the layout, its property and its child object names, which other code
// looks up by name.
void tst_SettingRows::namesAndProperties()
{
    Page page;
    Calls calls;
    DraggableFrame* row = sliderRow(page, calls, true, false);
    QCOMPARE(page.layout->indexOf(row), 0);
    QCOMPARE(row->property("setting_name").toString(), QStringLiteral("Brightness"));
    for (const char* name : {"icon_label", "title_label", "icon_drag_label", "value_label", "toggle_button"})
        QVERIFY2(row->findChild<QWidget*>(QLatin1String(name)), name);
    QCOMPARE(row->findChild<QLabel*>(QStringLiteral("title_label"))->text(), QStringLiteral("Brightness"));
    // The icon is 15 high and the drag handle 30×25. The row's focus policy must be NoFocus.
    QCOMPARE(row->findChild<QLabel*>(QStringLiteral("icon_label"))->height(), 15);
    QCOMPARE(row->findChild<QLabel*>(QStringLiteral("icon_drag_label"))->size(), QSize(30, 25));
    QVERIFY(qobject_cast<QCheckBox*>(row->findChild<QWidget*>(QStringLiteral("toggle_button"))));
    QCOMPARE(row->findChildren<QSlider*>().size(), 1);
    // The callback filled the value label at creation.
    QCOMPARE(row->findChild<QLabel*>(QStringLiteral("value_label"))->text(), QStringLiteral("50"));
    // The row paints the panel colour of the theme.
    QCOMPARE(row->shadowParams().fillColor, Theme::color(Theme::PanelBackground));
    QCOMPARE(row->focusPolicy(), Qt::NoFocus);

    // The drag handle's presses go to the row.
    auto* handle = row->findChild<QLabel*>(QStringLiteral("icon_drag_label"));
    page.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.widget));
    // After a left press on the handle the row must still have no graphics effect.
    QTest::mousePress(handle, Qt::LeftButton);
    QVERIFY(!row->graphicsEffect());
}

// The switch is off only when the row has an automatic mode and starts automatic. Without an
// automatic mode it is on even when the isAuto flag is set.
void tst_SettingRows::initialSwitch_data()
{
    QTest::addColumn<bool>("hasAuto");
    QTest::addColumn<bool>("isAuto");
    QTest::addColumn<bool>("checked");
    QTest::newRow("automatic on") << true << true << false;
    QTest::newRow("automatic off") << true << false << true;
    QTest::newRow("no automatic mode, flag set") << false << true << true;
    QTest::newRow("no automatic mode") << false << false << true;
}

void tst_SettingRows::initialSwitch()
{
    QFETCH(bool, hasAuto);
    QFETCH(bool, isAuto);
    QFETCH(bool, checked);
    Page page;
    Calls calls;
    DraggableFrame* row = sliderRow(page, calls, hasAuto, isAuto);
    // The switch state, and the callback's single call at build time, are both checked for each
    // combination.
    QCOMPARE(row->findChild<QCheckBox*>(QStringLiteral("toggle_button"))->isChecked(), checked);
    // Called exactly once while building, with the initial state.
    QCOMPARE(calls.count, 1);
    QCOMPARE(calls.checked, checked);
    QCOMPARE(calls.value, 50);
}

// A range with equal ends (7..7) hides the slider but keeps the switch. The smallest real range,
// 0..1, keeps the slider visible.
void tst_SettingRows::equalRangeHidesTheSlider()
{
    Page page;
    Calls calls;
    DraggableFrame* row = sliderRow(page, calls, true, false, 7, 7, 7);
    QVERIFY(row->findChild<QSlider*>()->isHidden());
    QVERIFY(!row->findChild<QCheckBox*>()->isHidden());
    DraggableFrame* ranged = sliderRow(page, calls, true, false, 0, 1, 0);
    QVERIFY(!ranged->findChild<QSlider*>()->isHidden());
}

void tst_SettingRows::userChangesCallBack()
{
    Page page;
    Calls calls;
    // The row starts automatic, so its switch is off. A value change still reaches the callback
    // while the switch is off.
    DraggableFrame* row = sliderRow(page, calls, true, true);
    auto* slider = row->findChild<QSlider*>();
    auto* toggle = row->findChild<QCheckBox*>();
    slider->setValue(70);
    QCOMPARE(calls.count, 2);
    QCOMPARE(calls.value, 70);
    // Clicking turns the switch on and calls back a third time with checked true.
    toggle->click();
    QCOMPARE(calls.count, 3);
    QVERIFY(calls.checked);
    // Setting the value already held emits nothing, so the count stays at 3.
    slider->setValue(70); // unchanged: no signal
    QCOMPARE(calls.count, 3);
}

// Starting mode, pushed value, pushed mode and the expected switch state. An external value in
// automatic mode turns the switch off. A value of 500 is clamped to the slider's 100.
void tst_SettingRows::externalValue_data()
{
    QTest::addColumn<bool>("startAuto");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("isAuto");
    QTest::addColumn<bool>("checked");
    QTest::newRow("42, automatic") << false << 42 << true << false;
    QTest::newRow("42, manual") << true << 42 << false << true;
    // Even a value and mode equal to the current ones produce exactly one callback.
    QTest::newRow("same value, same mode") << false << 50 << false << true;
    QTest::newRow("above the range") << false << 500 << false << true;
}

void tst_SettingRows::externalValue()
{
    QFETCH(bool, startAuto);
    QFETCH(int, value);
    QFETCH(bool, isAuto);
    QFETCH(bool, checked);
    Page page;
    Calls calls;
    DraggableFrame* row = sliderRow(page, calls, true, startAuto);
    // The signal is emitted on the row directly, as outside code would.
    emit row->onValueHasExternallyChanged(value, isAuto);
    auto* slider = row->findChild<QSlider*>();
    // QSlider clamps, so the expected value goes through qBound too: 500 becomes 100.
    QCOMPARE(slider->value(), qBound(slider->minimum(), value, slider->maximum()));
    QCOMPARE(row->findChild<QCheckBox*>()->isChecked(), checked);
    // Once for the build, once for the external value: the blocked widgets add nothing.
    QCOMPARE(calls.count, 2);
    QCOMPARE(calls.checked, checked);
    // The callback must see the slider's final, clamped value.
    QCOMPARE(calls.value, slider->value());
}

void tst_SettingRows::connectionsEndWithTheLayout()
{
    // A row outlives its page's layout only while it is being torn down; no
    // callback may reach a page that is gone.
    auto* page = new Page;
    Calls calls;
    // calls is declared before keep, so the row is destroyed first and calls outlives it.
    DraggableFrame* row = sliderRow(*page, calls, true, false);
    auto* slider = row->findChild<QSlider*>();
    // The row is detached from the page and owned by keep, so deleting the page does not delete
    // it.
    row->setParent(nullptr);
    std::unique_ptr<DraggableFrame> keep(row);
    delete page;
    // Neither a slider change nor an external value may call back after the page is gone. The
    // count stays at the build's single call.
    slider->setValue(3);
    emit row->onValueHasExternallyChanged(9, false);
    QCOMPARE(calls.count, 1);
}

void tst_SettingRows::sliderLine()
{
    QWidget host;
    QSlider* slider = nullptr;
    QList<std::pair<int, bool>> formatted;
    auto formatter = [&formatted](int v, bool changed) {
        formatted.append({v, changed});
        return QStringLiteral("%1 %").arg(v);
    };
    // The slider's range is 10 to 90 and it starts at 25. The slider is handed back through the
    // out-pointer.
    QHBoxLayout* line = gui::createSliderSetting(QStringLiteral("Size"), {10, 90}, 25, formatter, 50, 40, &slider);
    host.setLayout(line);
    QVERIFY(slider);
    QCOMPARE(slider->minimum(), 10);
    QCOMPARE(slider->maximum(), 90);
    QCOMPARE(slider->value(), 25);
    QList<QLabel*> labels = host.findChildren<QLabel*>();
    // A titled line makes two labels, the title and the value. The value label is the line's last
    // item.
    QCOMPARE(labels.size(), 2);
    QLabel* value = qobject_cast<QLabel*>(line->itemAt(line->count() - 1)->widget());
    QVERIFY(value);
    QCOMPARE(value->text(), QStringLiteral("25 %"));
    slider->setValue(60);
    QCOMPARE(value->text(), QStringLiteral("60 %"));
    // The formatter runs once at creation with changed false, then once per change with changed
    // true.
    QCOMPARE(formatted, (QList<std::pair<int, bool>>{{25, false}, {60, true}}));

    // An empty title makes no title label.
    QWidget untitled;
    // A null out-pointer is accepted, and an empty title leaves only the value label.
    untitled.setLayout(gui::createSliderSetting(QString(), {0, 10}, 5, formatter, 50, 40, nullptr));
    QCOMPARE(untitled.findChildren<QLabel*>().size(), 1);
}

void tst_SettingRows::toggleLine()
{
    QWidget host;
    QCheckBox* toggle = nullptr;
    QList<bool> states;
    // The row's state must be true at creation without calling back. Its switch is named like a
    // row's and sized 30×30.
    host.setLayout(gui::createToggleSetting(QStringLiteral("Bold"), true, [&states](bool s) { states << s; }, 80,
                                            &toggle));
    QVERIFY(toggle);
    QCOMPARE(toggle->objectName(), QStringLiteral("toggle_button"));
    QVERIFY(toggle->isChecked());
    QVERIFY(states.isEmpty()); // silent at creation
    QCOMPARE(toggle->size(), QSize(30, 30));
    // A click turns it off and reports false exactly once.
    toggle->click();
    QCOMPARE(states, QList<bool>{false});
}

void tst_SettingRows::textEditLine()
{
    QWidget host;
    QLineEdit* edit = nullptr;
    QStringList edits;
    host.setLayout(gui::createTextEditSetting(QStringLiteral("Text"), QStringLiteral("Hello"),
                                              [&edits](const QString& t) { edits << t; }, 60, &edit));
    QVERIFY(edit);
    QVERIFY(!edit->isReadOnly());
    QCOMPARE(edit->text(), QStringLiteral("Hello"));
    QCOMPARE(edit->maxLength(), 100);
    // Text set by code, including clear(), does not call back. Typing calls back once per
    // keystroke with the whole text, giving "H" then "Hi".
    edit->setText(QStringLiteral("set by code"));
    QVERIFY(edits.isEmpty());
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("Hi"));
    QCOMPARE(edits, (QStringList{"H", "Hi"}));
}

void tst_SettingRows::enableChildrenSkipsExcluded()
{
    Page page;
    Calls calls;
    DraggableFrame* row = sliderRow(page, calls, true, false);
    auto* toggle = row->findChild<QCheckBox*>();
    auto* slider = row->findChild<QSlider*>();
    auto* title = row->findChild<QLabel*>(QStringLiteral("title_label"));
    auto* clickable = new gui::ClickableLabel(row);
    auto* button = new QPushButton(row);
    auto* edit = new QLineEdit(row);

    // Disabling through the page reaches the row and its slider, clickable label, button and line
    // edit. isEnabledTo(row) checks each widget's own flag below the row.
    gui::enableChildren(&page.widget, false, {toggle});
    QVERIFY(!row->isEnabled());
    QVERIFY(!slider->isEnabledTo(row));
    QVERIFY(!clickable->isEnabledTo(row));
    QVERIFY(!button->isEnabledTo(row));
    QVERIFY(!edit->isEnabledTo(row));
    // The excluded switch keeps its own flag; labels are not touched.
    QVERIFY(toggle->isEnabledTo(row));
    QVERIFY(!toggle->isEnabled()); // its row is disabled
    QVERIFY(title->isEnabledTo(row));

    // Enabling with nothing excluded brings back both the switch and the slider.
    gui::enableChildren(&page.widget, true, {});
    QVERIFY(toggle->isEnabled());
    QVERIFY(slider->isEnabled());
}

void tst_SettingRows::showChildren()
{
    Page page;
    Calls calls;
    DraggableFrame* row = sliderRow(page, calls, true, false);
    auto* slider = row->findChild<QSlider*>();
    auto* title = row->findChild<QLabel*>(QStringLiteral("title_label"));
    // Hiding hides the slider but leaves the title label shown.
    gui::showChildren(row, false, {});
    QVERIFY(slider->isHidden());
    QVERIFY(!title->isHidden());
}

QTEST_APPLESS_MAIN(tst_SettingRows)
#include "tst_SettingRows.moc"
