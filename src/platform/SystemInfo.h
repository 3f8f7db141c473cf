#pragma once

#include <QString>

namespace platform {

class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    // The system's dotted product version, as macOS writes its own ("15.1");
    // on Linux the distribution's version.
    virtual QString productVersion() const = 0;
};

} // namespace platform
