#include "platform/sim/VirtualAudioDriver.h"

#include <QMutexLocker>

namespace platform::sim {

bool VirtualAudioDriver::install(QString* error)
{
    QMutexLocker lock(&_mutex);
    if (_installFails) {
        if (error)
            *error = QStringLiteral("simulated failure");
        return false;
    }
    _installed = true;
    return true;
}

bool VirtualAudioDriver::uninstall(QString* error)
{
    Q_UNUSED(error);
    QMutexLocker lock(&_mutex);
    _installed = false;
    return true;
}

bool VirtualAudioDriver::isInstalled() const
{
    QMutexLocker lock(&_mutex);
    return _installed;
}

void VirtualAudioDriver::setInstalled(bool installed)
{
    QMutexLocker lock(&_mutex);
    _installed = installed;
}

void VirtualAudioDriver::setInstallFails(bool fails)
{
    QMutexLocker lock(&_mutex);
    _installFails = fails;
}

} // namespace platform::sim
