#pragma once

#include "media/DSPFilter.h"

// Automatic gain: moves a running gain slowly towards the one that brings each
// 240-sample block to the target RMS level; quiet blocks are not boosted.
class DSPAGCFilter final : public DSPFilter {
public:
    static constexpr int kBlockSamples = 240;
    static constexpr float kGate = 0.015f;
    static constexpr float kMaxGain = 6.0f;

    DSPAGCFilter() = default;

    bool process(const SettingsMap& settings, AudioSample& in, AudioSample& out) override;

    float gain() const { return _gain; }
    float target() const { return _target; }

protected:
    void reset(const SettingsMap& settings, const QAudioFormat& inputFormat) override;

private:
    void processBlock(float* samples);

    QByteArray _buffer;
    QAudioFormat _format;
    float _gain = 1.0f;
    float _target = 0.15f;
};
