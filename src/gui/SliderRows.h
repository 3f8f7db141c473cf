#pragma once

#include "media/CameraSetting.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class DraggableFrame;

// The fourteen slider rows: which control each row name adjusts, how its
// value reads, and the one control interface the rows talk through.
namespace gui {

// Where a slider row's control lives.
enum class SliderComponent { Grabber, Effects };

struct SliderRowEntry {
    QString name;    // row name and title
    QString control; // in the frame's object name and the error message
    SliderComponent component;
    QString icon;    // resource path without extension
    QString format;  // "TEMP", "PERC", "SKIN", "ROT", "DEG", "[a, b]" or empty
};

// The control behind a row: the component's getter, setter and change signal.
struct SliderControl {
    std::function<bool(CameraSetting&)> get;
    std::function<bool(long value, bool autoMode)> set;
    // Forwards the component's change signal to the frame's onValueHasExternallyChanged.
    std::function<void(DraggableFrame*)> connectChange;
    // Emits the component's change signal.
    std::function<void(long value, bool autoMode)> emitChange;
};

std::optional<SliderRowEntry> sliderRowEntry(const QString& name);
QList<SliderRowEntry> sliderRowEntries();

// 1 heat gradient for temperatures, 2 skin gradient, 0 plain.
int sliderStyleFor(const QString& format);

// The value as the row shows it in Manual mode; "" for an empty or unknown format.
QString sliderValueText(const QString& format, int value, int min, int max);

// The value label for the row's mode: "Auto" with an automatic mode and the
// box unchecked, "Default…" without one, else the value text.
QString sliderLabelText(const QString& format, int value, int min, int max, bool hasAuto, bool boxEnabled,
                        bool boxChecked);

} // namespace gui
