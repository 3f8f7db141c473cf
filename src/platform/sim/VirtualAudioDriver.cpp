/*
 * Simulates the virtual audio driver as one installed flag behind a mutex. install sets the flag
 * unless a test has armed setInstallFails, in which case it reports a fixed error text instead.
 */
#include "platform/sim/VirtualAudioDriver.h"

namespace platform::sim {

bool VirtualAudioDriver::install(QString* error)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A scripted failure leaves _installed as it was, so an already installed device still reads
    // as installed.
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
    std::lock_guard<std::mutex> lock(_mutex);
    _installed = false;
    return true;
}

bool VirtualAudioDriver::isInstalled() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _installed;
}

void VirtualAudioDriver::setInstalled(bool installed)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _installed = installed;
}

void VirtualAudioDriver::setInstallFails(bool fails)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _installFails = fails;
}

} // namespace platform::sim
