#pragma once

#include "platform/AudioDeviceControl.h"

namespace platform::lnx {

// PulseAudio (or PipeWire's PulseAudio server): sources are the input scope,
// monitors left out, sinks the output scope. Each call opens its own
// connection with a short-lived main loop and never starts a server; ids are
// PulseAudio indexes plus one. Statuses are PulseAudio error codes.
class AudioDeviceControl final : public platform::AudioDeviceControl {
public:
    explicit AudioDeviceControl(int timeoutMs = 2000);

    int listDevices(bool input, QList<Device>& devices, ListStage& failedAt) override;
    int setVolume(unsigned int id, float volume, bool input) override;
    int getVolume(unsigned int id, float& volume, bool input) override;
    int setMute(unsigned int id, bool mute, bool input) override;
    int getMute(unsigned int id, unsigned int& mute, bool input) override;
    bool prefersPulledPlayback() override;

    // The scalar is an amplitude factor (0.15 attenuates by 16.5 dB), not
    // PulseAudio's cubic volume that mixers show as a percentage. Setting
    // rounds up, so that every percent set reads back as the same percent.
    static unsigned int toPulseVolume(float volume);
    static float fromPulseVolume(unsigned int volume);

private:
    const int _timeoutMs;
};

} // namespace platform::lnx
