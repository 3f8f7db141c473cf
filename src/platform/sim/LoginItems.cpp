/*
 * Records whether the app is registered as a login item; while a failure reason is set, register
 * and unregister both fail with it and leave the flag unchanged.
 */
#include "platform/sim/LoginItems.h"

namespace platform::sim {

bool LoginItems::registerApp(QString* error)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_failure.isEmpty()) {
        // The error may be null; the reason is then dropped.
        if (error)
            *error = _failure;
        return false;
    }
    _registered = true;
    return true;
}

bool LoginItems::unregisterApp(QString* error)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_failure.isEmpty()) {
        if (error)
            *error = _failure;
        return false;
    }
    _registered = false;
    return true;
}

bool LoginItems::isRegistered() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _registered;
}

void LoginItems::setFailure(const QString& reason)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _failure = reason;
}

} // namespace platform::sim
