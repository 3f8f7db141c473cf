#pragma once

#include "media/DSPCompressorCore.h"
#include "media/DSPFilter.h"

#include <memory>

// Look-ahead compressor over the strength-derived threshold, ratio, release
// and make-up gain; works in chunks of 32 float samples.
class DSPDynamicsCompressorFilter final : public DSPFilter {
public:
    static constexpr int kBlockSamples = kCompressorChunk;

    DSPDynamicsCompressorFilter();
    ~DSPDynamicsCompressorFilter() override;

    bool process(const SettingsMap& settings, AudioSample& in, AudioSample& out) override;

    const sf_compressor_state_st& state() const { return *_state; }

protected:
    void reset(const SettingsMap& settings, const QAudioFormat& inputFormat) override;

private:
    std::unique_ptr<sf_compressor_state_st> _state;
    QByteArray _buffer;
    QAudioFormat _format;
};
