/*
 * Reports the operating system's product version as QSysInfo gives it.
 */
#include "platform/linux/SystemInfo.h"

#include <QSysInfo>

namespace platform::lnx {

QString SystemInfo::productVersion() const
{
    return QSysInfo::productVersion();
}

} // namespace platform::lnx
