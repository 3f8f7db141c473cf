/*
 * Builds the main window's settings rows from Qt widgets and wires their signals.
 * createSettingLayoutEx makes the row frame and its header grid. createSettingLayout adds a switch
 * and a slider under that header and sends every change, whether from the user or external, to one
 * callback that gets the switch, the slider and the value label. The three small line builders
 * each return an unparented QHBoxLayout and use it as the context of their connections, so the
 * connections end when that layout is deleted. processChildren walks a widget tree and runs an
 * action on the interactive widget kinds; the enable and show helpers are built on it.
 */
#include "gui/SettingRows.h"

#include "gui/ClickableLabel.h"
#include "gui/DraggableFrame.h"
#include "gui/Theme.h"
#include "gui/Toolkit.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace gui {

namespace {

// Returns a frame whose only layout is a grid with 5-pixel side margins and no vertical margins.
// Callers get the grid back with a static_cast on layout(), which relies on this grid being the
// frame's layout.
QFrame* lineFrame(int spacing)
{
    auto* frame = new QFrame;
    frame->setAttribute(Qt::WA_TranslucentBackground);
    frame->setAttribute(Qt::WA_NoSystemBackground);
    frame->setAutoFillBackground(false);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(5, 0, 5, 0);
    grid->setSpacing(spacing);
    return frame;
}

// Returns a left-aligned, vertically centred label in the theme's text colour at weight 400, with
// no border and a transparent background. minWidth sets the label's minimum width.
QLabel* titleLabel(const QString& text, int minWidth, const TextSize& size)
{
    auto* label = new QLabel(text);
    label->setMinimumWidth(minWidth);
    setTextEditTitleStyle(label, Theme::colorStr(Theme::Text), gts(size), QStringLiteral("400"),
                          QStringLiteral("0px solid gray"), QStringLiteral("transparent"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

} // namespace

// Header grid columns are 0 icon, 1 title, 2 drag handle, 3 empty and 4 value. Other code finds
// these parts by their object names (createSettingLayout looks up "value_label"), so renaming one
// breaks those lookups.
DraggableFrame* createSettingLayoutEx(QBoxLayout* layout, QString iconPath, QString name)
{
    auto* frame = new DraggableFrame;
    frame->setProperty("setting_name", name);
    ShadowParams params = frame->shadowParams();
    params.fillColor = Theme::color(Theme::PanelBackground);
    frame->setShadowParams(params);
    frame->setFocusPolicy(Qt::NoFocus);
    frame->setStyleSheet(QStringLiteral("DraggableFrame { margin: 12px 15px 12px 15px; background: transparent; }"));

    auto* rowLayout = new QVBoxLayout(frame);
    rowLayout->setContentsMargins(2, 2, 2, 2);
    rowLayout->setSpacing(0);
    auto* headerLayout = new QHBoxLayout;
    headerLayout->setContentsMargins(0, 0, 0, 0);

    // The static_cast relies on lineFrame giving the frame a QGridLayout.
    QFrame* header = lineFrame(0);
    auto* grid = static_cast<QGridLayout*>(header->layout());

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon_label"));
    setIconLabel(icon, 15, iconPath, true);
    grid->addWidget(icon, 0, 0, Qt::AlignVCenter);

    auto* title = new QLabel;
    title->setObjectName(QStringLiteral("title_label"));
    title->setContentsMargins(5, 0, 0, 0);
    setTextEditTitleStyle(title, Theme::colorStr(Theme::Text), gts(TextSize::Normal), QStringLiteral("700"),
                          QStringLiteral("0px solid gray"), QStringLiteral("transparent"));
    title->setText(name);
    grid->addWidget(title, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);

    auto* drag = new QLabel;
    drag->setObjectName(QStringLiteral("icon_drag_label"));
    // The frame becomes the handle's event filter, so the frame's eventFilter receives the
    // handle's events.
    drag->installEventFilter(frame);
    drag->setPixmap(makeTransparentCursor(QStringLiteral(":/assets/icon_drag.png"), 0.2f).pixmap());
    drag->setScaledContents(true);
    drag->setFixedSize(30, 25);
    grid->addWidget(drag, 0, 2, Qt::AlignCenter);

    auto* value = new QLabel;
    value->setObjectName(QStringLiteral("value_label"));
    setTextEditTitleStyle(value, Theme::colorStr(Theme::Text), gts(TextSize::Small), QStringLiteral("500"),
                          QStringLiteral("0px solid gray"), QStringLiteral("transparent"));
    // The value's text ("Auto", "4600K") never moves the drag handle.
    value->setSizePolicy(QSizePolicy::Ignored, value->sizePolicy().verticalPolicy());
    grid->addWidget(value, 0, 4, Qt::AlignRight | Qt::AlignVCenter);

    // The title's column is wide enough for the longest title at the design's
    // size ("Background Blur"), so the handle sits at the same place on every
    // row; only a title wider still would push it.
    const int stretches[] = {0, 130, 0, 0, 100};
    // Columns 0, 2 and 3 get no stretch, so spare width is split 130:100 between title and value.
    // For example, 230 spare pixels give 130 to the title column and 100 to the value column.
    for (int column = 0; column < 5; ++column)
        grid->setColumnStretch(column, stretches[column]);

    headerLayout->addWidget(header);
    rowLayout->addLayout(headerLayout);
    layout->addWidget(frame);
    return frame;
}

DraggableFrame* createSettingLayout(QBoxLayout* layout, QString iconPath, QString name, int sliderStyle,
                                    bool hasAuto, bool isAuto, long min, long max, long defaultValue, long step,
                                    long value, SliderRowCallback callback)
{
    Q_UNUSED(defaultValue);
    DraggableFrame* frame = createSettingLayoutEx(layout, iconPath, name);
    // The value label comes from the header by object name and is passed to every call of the
    // callback.
    auto* valueLabel = frame->findChild<QLabel*>(QStringLiteral("value_label"));

    auto* toggle = new QCheckBox;
    toggle->setObjectName(QStringLiteral("toggle_button"));
    // Tab reaches it, Space toggles it; a click does not take the focus.
    toggle->setFocusPolicy(Qt::TabFocus);
    setButtonIconStyle(toggle, 40, QStringLiteral("icon_toggle"), 0, QStringLiteral("transparent"),
                       QStringLiteral("transparent"));
    // The switch is checked (manual) unless the row has an auto mode and is in it. If hasAuto is
    // false, the switch is checked whatever isAuto says; if hasAuto and isAuto are both true, it
    // starts unchecked.
    toggle->setChecked(!(hasAuto && isAuto));
    toggle->setEnabled(true);

    auto* slider = new QSlider(Qt::Horizontal);
    slider->setFocusPolicy(Qt::TabFocus);
    const QString handle = Theme::colorStr(Theme::SliderHandle);
    if (sliderStyle == 2)
        setSkinSliderStyle(slider, handle);
    else if (sliderStyle == 1)
        setHeatSliderStyle(slider, handle);
    else
        setSliderStyle(slider, Theme::colorStr(Theme::SliderFill), Theme::colorStr(Theme::SliderGroove), handle);
    // The long arguments are narrowed to int. The range is set before the value, so a value
    // outside [min, max] is clamped into it.
    slider->setRange(int(min), int(max));
    slider->setSingleStep(int(step));
    slider->setValue(int(value));

    QFrame* control = lineFrame(10);
    auto* grid = static_cast<QGridLayout*>(control->layout());
    grid->addWidget(toggle, 0, 0, Qt::AlignVCenter);
    // The fixed 35-pixel spacer shares cell (0, 0) with the switch and holds that column at least
    // 35 pixels wide.
    grid->addItem(new QSpacerItem(35, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 0);
    grid->addWidget(slider, 0, 1, Qt::AlignVCenter);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    // With an empty range the slider is hidden, but it still exists and is still passed to the
    // callback.
    if (min == max)
        slider->hide();

    // The layout is the context object, so these connections end when it is destroyed. The lambdas
    // hold raw widget pointers, and the callback is not told which control changed.
    QObject::connect(toggle, &QCheckBox::toggled, layout,
                     [callback, toggle, slider, valueLabel](bool) { callback(toggle, slider, valueLabel); });
    QObject::connect(slider, &QSlider::valueChanged, layout,
                     [callback, toggle, slider, valueLabel](int) { callback(toggle, slider, valueLabel); });
    // For an external value, signals are blocked while the slider and switch are set, so the
    // callback runs once here instead of up to three times. The switch follows !newIsAuto without
    // checking hasAuto.
    QObject::connect(frame, &DraggableFrame::onValueHasExternallyChanged, layout,
                     [callback, toggle, slider, valueLabel](int newValue, bool newIsAuto) {
                         {
                             const QSignalBlocker blockSlider(slider);
                             slider->setValue(newValue);
                         }
                         {
                             const QSignalBlocker blockToggle(toggle);
                             toggle->setChecked(!newIsAuto);
                         }
                         callback(toggle, slider, valueLabel);
                     });

    // The controls line goes under the header in the QVBoxLayout made by createSettingLayoutEx.
    static_cast<QVBoxLayout*>(frame->layout())->addWidget(control);
    // The value label starts with no text; this first call lets the callback fill it from the
    // starting state.
    callback(toggle, slider, valueLabel);
    return frame;
}

// The label starts with formatter(value, false). The connection is made after the initial
// setValue, so only later valueChanged signals call formatter(v, true), whether they come from the
// user or from setValue.
QHBoxLayout* createSliderSetting(QString title, std::pair<int, int> range, int value,
                                 std::function<QString(int, bool)> formatter, int titleMinWidth, int valueMinWidth,
                                 QSlider** slider)
{
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    line->setContentsMargins(5, 0, 5, 0);
    if (!title.isEmpty()) {
        QLabel* label = titleLabel(title, titleMinWidth, TextSize::Small);
        label->setMinimumHeight(15);
        line->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }

    // The value label is created before the slider but added after it, so it sits to the slider's
    // right.
    auto* valueLabel = new QLabel(formatter(value, false));

    auto* bar = new QSlider(Qt::Horizontal);
    setMiniSliderStyle(bar, Theme::colorStr(Theme::SliderFill), Theme::colorStr(Theme::SliderGroove),
                       Theme::colorStr(Theme::SliderHandle));
    bar->setFocusPolicy(Qt::TabFocus);
    bar->setRange(range.first, range.second);
    bar->setValue(value);
    QObject::connect(bar, &QSlider::valueChanged, line,
                     [formatter, valueLabel](int v) { valueLabel->setText(formatter(v, true)); });
    line->addWidget(bar, 0, Qt::AlignVCenter);
    // The out-parameter is optional; a null pointer skips it.
    if (slider)
        *slider = bar;

    valueLabel->setMinimumWidth(valueMinWidth);
    setTextEditTitleStyle(valueLabel, Theme::colorStr(Theme::Text), gts(TextSize::Small), QStringLiteral("400"),
                          QStringLiteral("0px solid gray"), QStringLiteral("transparent"));
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(valueLabel, 0, Qt::AlignRight | Qt::AlignVCenter);
    return line;
}

QHBoxLayout* createToggleSetting(QString title, bool checked, std::function<void(bool)> callback,
                                 int titleMinWidth, QCheckBox** toggle)
{
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    line->setContentsMargins(5, 0, 5, 0);
    line->addWidget(titleLabel(title, titleMinWidth, TextSize::Normal), 0, Qt::AlignLeft | Qt::AlignVCenter);
    // The large stretch pushes the switch to the right edge of the line.
    line->addStretch(1000);

    auto* box = new QCheckBox;
    box->setObjectName(QStringLiteral("toggle_button"));
    box->setFocusPolicy(Qt::TabFocus);
    setButtonIconStyle(box, 30, QStringLiteral("icon_toggle"), 0, QStringLiteral("transparent"),
                       QStringLiteral("transparent"));
    // The switch is set before the toggled connection is made, so the initial state does not run
    // the callback.
    box->setChecked(checked);
    QObject::connect(box, &QCheckBox::toggled, line, [callback](bool state) { callback(state); });
    line->addWidget(box, 0, Qt::AlignRight | Qt::AlignVCenter);
    if (toggle)
        *toggle = box;
    return line;
}

QHBoxLayout* createTextEditSetting(QString title, QString text, std::function<void(QString)> callback,
                                   int titleMinWidth, QLineEdit** edit)
{
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    line->setContentsMargins(5, 0, 5, 0);
    QLabel* label = titleLabel(title, titleMinWidth, TextSize::Small);
    label->setMinimumHeight(20);
    line->addWidget(label, 1, Qt::AlignLeft | Qt::AlignVCenter);

    auto* field = new QLineEdit;
    setTextEditTitleStyle(field, Theme::colorStr(Theme::InputText), gts(TextSize::Small), QStringLiteral("400"),
                          QStringLiteral("1px solid ") + Theme::colorStr(Theme::Separator),
                          Theme::colorStr(Theme::SliderFill));
    field->setReadOnly(false);
    // At most 100 characters: longer initial text is cut when set below, and typing stops at that
    // length.
    field->setMaxLength(100);
    field->setText(text);
    // Show a long line from its start, not scrolled to the end.
    field->setCursorPosition(0);
    // textEdited fires only for user edits, not for setText, so the initial text never reaches the
    // callback.
    QObject::connect(field, &QLineEdit::textEdited, line, [callback](const QString& newText) { callback(newText); });
    // A stretch of 1000 against the label's 1 gives the field nearly all spare width.
    line->addWidget(field, 1000, Qt::AlignVCenter);
    if (edit)
        *edit = field;
    return line;
}

// A null root does nothing. findChildren is recursive, so every descendant is visited, but root
// itself is not. exclude matches by pointer only, so excluding a container does not exclude the
// widgets inside it.
void processChildren(QWidget* root, const bool& state, std::function<void(bool, QWidget*)> action,
                     const QList<QWidget*>& exclude)
{
    if (!root)
        return;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (exclude.contains(w))
            continue;
        if (qobject_cast<ClickableLabel*>(w) || qobject_cast<QSlider*>(w) || qobject_cast<QPushButton*>(w)
            || qobject_cast<QCheckBox*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<DraggableFrame*>(w))
            action(state, w);
    }
}

void enableChildren(QWidget* root, const bool& state, const QList<QWidget*>& exclude)
{
    // Only the matching descendants change; root's own enabled state stays as it is.
    processChildren(root, state, [](bool on, QWidget* w) { w->setEnabled(on); }, exclude);
}

void showChildren(QWidget* root, const bool& state, const QList<QWidget*>& exclude)
{
    // Visibility is set on each matching widget on its own; widgets of other kinds under root keep
    // their state.
    processChildren(root, state, [](bool on, QWidget* w) { w->setVisible(on); }, exclude);
}

} // namespace gui
