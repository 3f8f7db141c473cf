/*
 * Runs the look-ahead compressor on float samples: each re-initialisation clears the state and
 * derives threshold, ratio, release and make-up gain from the strength, and each call converts the
 * input to float, accumulates it and compresses whole 32-sample blocks in place.
 */
#include "media/DSPDynamicsCompressorFilter.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

DSPDynamicsCompressorFilter::DSPDynamicsCompressorFilter()
    : _state(new sf_compressor_state_st{})
{
}

DSPDynamicsCompressorFilter::~DSPDynamicsCompressorFilter() = default;

void DSPDynamicsCompressorFilter::reset(const SettingsMap& settings, const QAudioFormat& inputFormat)
{
    // Cleared so nothing from the previous setup, delayed samples included, carries over into the
    // new one.
    std::memset(_state.get(), 0, sizeof(sf_compressor_state_st));
    _format = floatFormatOf(inputFormat);
    const float s = strengthOf(settings);
    // t maps strength 0..1 onto -1..1; at strength 0.75, t = 0.5 gives threshold -37.5 dB, ratio
    // 4.5, release 0.625 s and make-up gain 3.5.
    const float t = 2.0f * (s - 0.5f);
    const float threshold = std::clamp(-25.0f * t - 25.0f, -50.0f, -10.0f);
    const float ratio = std::clamp(3.0f * t + 3.0f, 2.0f, 6.0f);
    const float release = std::clamp(0.75f * t + 0.25f, 0.25f, 1.0f);
    const float makeUpGain = std::clamp(5.0f * t + 1.0f, 1.0f, 6.0f);
    sf_advancecomp(_state.get(), inputFormat.sampleRate(), 0.0f, threshold, 30.0f, ratio, 0.003f,
                   release, 0.006f, 0.09f, 0.16f, 0.42f, 0.98f, makeUpGain, 1.0f);
    qDebug() << "Init DSP Dynamics Compressor - threshold:" << threshold << " ratio:" << ratio
             << " makeUpGain:" << makeUpGain << " release:" << release;
}

bool DSPDynamicsCompressorFilter::process(const SettingsMap& settings, AudioSample& in, AudioSample& out)
{
    init(settings, in);
    processBlocks(in, out, _buffer, _format, kBlockSamples * qsizetype(sizeof(float)), false,
                  [this](char* data, qsizetype blocks) {
                      float* samples = reinterpret_cast<float*>(data);
                      sf_compressor_process(_state.get(), int(blocks * kBlockSamples), samples, samples);
                  });
    return true;
}
