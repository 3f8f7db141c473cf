#pragma once

#include <QString>

namespace platform {

// Registration of this application as a program started at login.
class LoginItems {
public:
    virtual ~LoginItems() = default;
    // Each returns false with a readable reason on failure.
    virtual bool registerApp(QString* error) = 0;
    virtual bool unregisterApp(QString* error) = 0;
};

} // namespace platform
