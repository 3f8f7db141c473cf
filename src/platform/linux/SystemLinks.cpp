#include "platform/linux/SystemLinks.h"

#include <QDebug>

namespace platform::lnx {

void SystemLinks::openAddress(const QString& address)
{
    qInfo().noquote() << "system settings: no Linux equivalent for" << address;
}

} // namespace platform::lnx
