#pragma once

#include "media/DSPBassFilter.h"

// High shelf at 2000 Hz, ±10 dB by the strength; 50 leaves the audio untouched.
class DSPTrebleFilter final : public DSPBassFilter {
public:
    DSPTrebleFilter() = default;

protected:
    void reset(const SettingsMap& settings, const QAudioFormat& inputFormat) override;
};
