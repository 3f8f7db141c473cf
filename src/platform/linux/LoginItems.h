#pragma once

#include "platform/LoginItems.h"

namespace platform::lnx {

class LoginItems final : public platform::LoginItems {
public:
    bool registerApp(QString* error) override;
    bool unregisterApp(QString* error) override;
};

} // namespace platform::lnx
