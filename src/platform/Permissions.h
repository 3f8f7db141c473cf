#pragma once

#include <functional>

namespace platform {

// Camera and microphone access as the system grants it to this application.
class Permissions {
public:
    enum class Kind { Camera, Microphone };
    enum class Status { Undetermined, Denied, Granted };

    virtual ~Permissions() = default;

    virtual Status check(Kind kind) const = 0;
    // Asks the user when the status is undetermined; the answer may arrive on any thread.
    virtual void request(Kind kind, std::function<void(Status)> answer) = 0;
};

} // namespace platform
