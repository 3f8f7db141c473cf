/*
 * Records every address instead of opening it; opened() returns a copy of the list in call order.
 */
#include "platform/sim/SystemLinks.h"

namespace platform::sim {

void SystemLinks::openAddress(const QString& address)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _opened.append(address);
}

QStringList SystemLinks::opened() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _opened;
}

} // namespace platform::sim
