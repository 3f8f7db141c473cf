#pragma once

#include "platform/Permissions.h"

namespace platform::lnx {

// Linux has no access prompt: device nodes' file permissions decide, and the
// capture and audio backends report a device they cannot open.
class Permissions final : public platform::Permissions {
public:
    Status check(Kind kind) const override;
    void request(Kind kind, std::function<void(Status)> answer) override;
};

} // namespace platform::lnx
