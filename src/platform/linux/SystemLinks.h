#pragma once

#include "platform/SystemLinks.h"

namespace platform::lnx {

// Web addresses open in the desktop's browser (xdg-open, one argument);
// the macOS system-settings panes are only logged.
class SystemLinks final : public platform::SystemLinks {
public:
    void openAddress(const QString& address) override;
    static bool hasLinuxTarget(const QString& address);
};

} // namespace platform::lnx
