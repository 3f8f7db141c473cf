#pragma once

#include "platform/LoginItems.h"

#include <mutex>

namespace platform::sim {

class LoginItems final : public platform::LoginItems {
public:
    bool registerApp(QString* error) override;
    bool unregisterApp(QString* error) override;

    bool isRegistered() const;
    // The next calls fail with this reason while it is not empty.
    void setFailure(const QString& reason);

private:
    mutable std::mutex _mutex;
    bool _registered = false;
    QString _failure;
};

} // namespace platform::sim
