#include "platform/linux/LoginItems.h"

namespace platform::lnx {

bool LoginItems::registerApp(QString* error)
{
    if (error)
        *error = QStringLiteral("login items are not available on this platform yet");
    return false;
}

bool LoginItems::unregisterApp(QString* error)
{
    if (error)
        *error = QStringLiteral("login items are not available on this platform yet");
    return false;
}

} // namespace platform::lnx
