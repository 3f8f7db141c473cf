#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <utility>

class DraggableFrame;
class QBoxLayout;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSlider;
class QWidget;

// The settings rows of the main window. A row is a DraggableFrame (property
// "setting_name") with a header line: "icon_label", "title_label",
// "icon_drag_label" (the drag handle) and "value_label". Slider rows add a
// switch "toggle_button" (checked means manual) and a slider.
namespace gui {

using SliderRowCallback = std::function<void(QCheckBox*, QSlider*, QLabel*)>;

// The row frame with its header line, appended to layout.
DraggableFrame* createSettingLayoutEx(QBoxLayout* layout, QString iconPath, QString name);

// A full slider row. sliderStyle: 0 plain, 1 colour temperature, 2 skin tone.
// callback runs once before this returns and on every switch change, slider
// change and external value (the frame's onValueHasExternallyChanged);
// defaultValue is not used by the row.
DraggableFrame* createSettingLayout(QBoxLayout* layout, QString iconPath, QString name, int sliderStyle,
                                    bool hasAuto, bool isAuto, long min, long max, long defaultValue, long step,
                                    long value, SliderRowCallback callback);

// A title (none when empty), a small slider and its value as formatter(value, changedByUser).
QHBoxLayout* createSliderSetting(QString title, std::pair<int, int> range, int value,
                                 std::function<QString(int, bool)> formatter, int titleMinWidth, int valueMinWidth,
                                 QSlider** slider = nullptr);
// A title and a switch; callback runs on user changes only, not at creation.
QHBoxLayout* createToggleSetting(QString title, bool checked, std::function<void(bool)> callback,
                                 int titleMinWidth, QCheckBox** toggle = nullptr);
// A title and an editable text field; callback runs on user edits only.
QHBoxLayout* createTextEditSetting(QString title, QString text, std::function<void(QString)> callback,
                                   int titleMinWidth, QLineEdit** edit = nullptr);

// action(state, widget) for every switch, slider, button, line edit,
// clickable label and row frame under root, except those in exclude.
void processChildren(QWidget* root, const bool& state, std::function<void(bool, QWidget*)> action,
                     const QList<QWidget*>& exclude = {});
void enableChildren(QWidget* root, const bool& state, const QList<QWidget*>& exclude = {});
void showChildren(QWidget* root, const bool& state, const QList<QWidget*>& exclude = {});

} // namespace gui
