/*
 * Holds the simulated dark-mode flag and emits darkChanged only when the value actually changes.
 */
#include "platform/sim/ColorScheme.h"

namespace platform::sim {

bool ColorScheme::isDark() const
{
    return _dark;
}

void ColorScheme::setDark(bool dark)
{
    if (dark == _dark)
        return;
    _dark = dark;
    emit darkChanged(dark);
}

} // namespace platform::sim
