#pragma once

#include <QString>

namespace platform {

class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    // The product version in the original system's numbering ("15.1").
    virtual QString productVersion() const = 0;
};

} // namespace platform
