#pragma once

#include "platform/SystemLinks.h"

namespace platform::lnx {

class SystemLinks final : public platform::SystemLinks {
public:
    void openAddress(const QString& address) override;
};

} // namespace platform::lnx
