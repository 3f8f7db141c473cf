#pragma once

#include "platform/ColorScheme.h"

namespace platform::lnx {

// Dark when the palette's window colour is darker than its text colour; follows palette changes.
class ColorScheme final : public platform::ColorScheme {
    Q_OBJECT
public:
    ColorScheme();
    bool isDark() const override;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void refresh();

    bool _dark = false;
};

} // namespace platform::lnx
