#pragma once

#include "platform/InstallRoot.h"

namespace platform::lnx {

// The build's install root, or TESSARY_INSTALL_ROOT when that is set (tests).
class InstallRoot final : public platform::InstallRoot {
public:
    QString rootPath() const override;
};

} // namespace platform::lnx
