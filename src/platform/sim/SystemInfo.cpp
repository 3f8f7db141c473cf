#include "platform/sim/SystemInfo.h"

namespace platform::sim {

QString SystemInfo::productVersion() const
{
    QMutexLocker lock(&_mutex);
    return _version;
}

void SystemInfo::setProductVersion(const QString& version)
{
    QMutexLocker lock(&_mutex);
    _version = version;
}

} // namespace platform::sim
