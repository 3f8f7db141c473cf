#pragma once

#include "platform/ColorScheme.h"

namespace platform::sim {

class ColorScheme final : public platform::ColorScheme {
    Q_OBJECT
public:
    bool isDark() const override;
    // Emits darkChanged when the value changes (call on the GUI thread).
    void setDark(bool dark);

private:
    bool _dark = false;
};

} // namespace platform::sim
