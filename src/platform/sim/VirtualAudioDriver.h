#pragma once

#include "platform/VirtualAudioDriver.h"

#include <mutex>

namespace platform::sim {

// The simulated driver: a flag, with a failure knob for installing.
class VirtualAudioDriver final : public platform::VirtualAudioDriver {
public:
    bool install(QString* error = nullptr) override;
    bool uninstall(QString* error = nullptr) override;

    bool isInstalled() const override;
    void setInstalled(bool installed);
    void setInstallFails(bool fails);

private:
    mutable std::mutex _mutex;
    bool _installed = true;
    bool _installFails = false;
};

} // namespace platform::sim
