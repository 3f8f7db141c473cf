#include "platform/sim/SystemLinks.h"

namespace platform::sim {

void SystemLinks::openAddress(const QString& address)
{
    QMutexLocker lock(&_mutex);
    _opened.append(address);
}

QStringList SystemLinks::opened() const
{
    QMutexLocker lock(&_mutex);
    return _opened;
}

} // namespace platform::sim
