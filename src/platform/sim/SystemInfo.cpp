/*
 * Keeps the product version behind a mutex, so one thread may change it while another reads.
 */
#include "platform/sim/SystemInfo.h"

namespace platform::sim {

QString SystemInfo::productVersion() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _version;
}

void SystemInfo::setProductVersion(const QString& version)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _version = version;
}

} // namespace platform::sim
