#pragma once

#include <QString>

namespace platform {

// Opens a macOS system-settings address; a backend opens what
// it has an equivalent for and logs the rest.
class SystemLinks {
public:
    virtual ~SystemLinks() = default;
    virtual void openAddress(const QString& address) = 0;
};

} // namespace platform
