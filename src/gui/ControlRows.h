#pragma once

#include "gui/PageRows.h"
#include "gui/SliderRows.h"

#include <QString>

#include <optional>

class QVBoxLayout;

// The slider rows of the Sliders, Camera and Settings pages: each adjusts one
// control of the camera or of the effects chain (the rows' table is in
// SliderRows.h).
class ControlRows final : public PageRows {
public:
    using PageRows::PageRows;

    // Makes the row for a slider row name, or brings an existing one up to
    // date with the control's range; nothing for other names.
    void addSliderRow(QVBoxLayout* layout, const QString& name);

private:
    std::optional<gui::SliderControl> sliderControl(const gui::SliderRowEntry& entry) const;
};
