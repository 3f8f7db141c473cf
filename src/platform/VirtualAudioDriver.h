#pragma once

#include <QString>

namespace platform {

// The virtual audio device the virtual microphone plays into: an output
// device described "Tessary vMicrophone" whose audio other programs record
// from an input device of the same description. Installing creates it for
// this session and every later one; uninstalling removes both. Blocking; any
// thread.
class VirtualAudioDriver {
public:
    static constexpr const char* kDescription = "Tessary vMicrophone";

    virtual ~VirtualAudioDriver() = default;

    // True when the device exists afterwards; `error` says why not.
    virtual bool install(QString* error = nullptr) = 0;
    // True when the device is gone afterwards (also when it never existed).
    virtual bool uninstall(QString* error = nullptr) = 0;
    // Whether the device exists now (false when the system cannot be asked).
    virtual bool isInstalled() const = 0;
};

} // namespace platform
