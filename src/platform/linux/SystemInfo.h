/*
 * Declares the Linux system-information service, which answers only the product version.
 */
#pragma once

#include "platform/SystemInfo.h"

namespace platform::lnx {

class SystemInfo final : public platform::SystemInfo {
public:
    QString productVersion() const override;
};

} // namespace platform::lnx
