#pragma once

#include "platform/VirtualAudioDriver.h"

namespace platform::lnx {

// A PulseAudio null sink "tessary_vmic" (48 kHz, mono, s16le) and a mono
// source remapped from its monitor, both described "Tessary vMicrophone", loaded
// through libpulse with fixed arguments (no shell, no root) into the user's
// own server. Persisted for later sessions in the user's configuration: a
// drop-in file for PipeWire's PulseAudio server, a marked block in
// ~/.config/pulse/default.pa for PulseAudio.
class VirtualAudioDriver final : public platform::VirtualAudioDriver {
public:
    static constexpr const char* kSinkName = "tessary_vmic";
    static constexpr const char* kSourceName = "tessary_vmic_input";

    explicit VirtualAudioDriver(int timeoutMs = 5000);

    bool install(QString* error = nullptr) override;
    bool uninstall(QString* error = nullptr) override;
    // Both devices exist on the sound server, by name.
    bool isInstalled() const override;

    // The module arguments, fixed: nothing from outside goes into them.
    static QString sinkArguments();
    static QString sourceArguments();
    // Where the persisted configuration goes, under the user's config folder.
    static QString pipeWireDropInPath();
    static QString pulseDefaultPaPath();

private:
    const int _timeoutMs;
};

} // namespace platform::lnx
