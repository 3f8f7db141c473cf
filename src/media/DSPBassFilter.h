#pragma once

#include "media/DSPBiquad.h"
#include "media/DSPFilter.h"

#include <memory>

// Low shelf at 500 Hz, ±10 dB by the strength; 50 leaves the audio untouched.
class DSPBassFilter : public DSPFilter {
public:
    DSPBassFilter();
    ~DSPBassFilter() override;

    bool process(const SettingsMap& settings, AudioSample& in, AudioSample& out) override;

    const sf_biquad_state_st& biquad() const { return *_biquad; }

protected:
    void reset(const SettingsMap& settings, const QAudioFormat& inputFormat) override;
    // Shared by both shelves: returns the gain in dB.
    float resetCommon(const SettingsMap& settings, const QAudioFormat& inputFormat);

    std::unique_ptr<sf_biquad_state_st> _biquad;
    QAudioFormat _format;
    float _gainFactor = 0.0f;
};
