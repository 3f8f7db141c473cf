#include "media/DSPRNNFilter.h"

#include "media/rnnoise/RnnoiseWasm.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

QAudioFormat rnnoiseFormat()
{
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setChannelCount(1);
    format.setSampleRate(48000);
    return format;
}

} // namespace

DSPRNNFilter::Denoiser DSPRNNFilter::rnnoise()
{
    return {
        []() -> void* { return tessary_rnnoise_create(); },
        [](void* state, float* frame) {
            return tessary_rnnoise_process(static_cast<tessary_rnnoise*>(state), frame) == 0;
        },
        [](void* state) { tessary_rnnoise_destroy(static_cast<tessary_rnnoise*>(state)); },
    };
}

DSPRNNFilter::DSPRNNFilter()
    : DSPRNNFilter(rnnoise())
{
}

DSPRNNFilter::DSPRNNFilter(const Denoiser& denoiser)
    : _denoiser(denoiser)
    , _frame(kFrameSamples)
    , _dryDelay(kFrameSamples, 0)
    , _format(rnnoiseFormat())
{
    _denoiserState = _denoiser.create();
    if (!_denoiserState)
        qWarning() << "DSPRNNFilter: the denoiser could not be created, noise suppression passes audio through";
}

DSPRNNFilter::~DSPRNNFilter()
{
    if (_denoiserState)
        _denoiser.destroy(_denoiserState);
}

void DSPRNNFilter::reset(const SettingsMap& settings, const QAudioFormat&)
{
    _format = rnnoiseFormat();
    _strength = strengthOf(settings);
    _dry = 1.0f - _strength;
    qDebug() << "Init DSP RNN strength:" << _strength;
}

void DSPRNNFilter::processFrame(qint16* samples)
{
    for (int i = 0; i < kFrameSamples; i++)
        _frame[i] = float(samples[i]);
    const bool denoised = _denoiserState && _denoiser.process(_denoiserState, _frame.data());
    if (!denoised) {
        // Keep the timing of the denoised path: the frame leaves one frame late.
        for (int i = 0; i < kFrameSamples; i++)
            _frame[i] = float(_dryDelay[i]);
    }
    for (int i = 0; i < kFrameSamples; i++) {
        const qint16 input = samples[i];
        const int dry = int(float(_dryDelay[i]) * _dry);
        // Bounded before the conversion: a wild value must not overflow int.
        const float wetValue = std::isfinite(_frame[i]) ? _frame[i] * _strength : 0.0f;
        const int wet = int(std::clamp(wetValue, -65536.0f, 65536.0f));
        samples[i] = qint16(std::clamp(dry + wet, -32767, 32767));
        _dryDelay[i] = input;
    }
}

bool DSPRNNFilter::process(const SettingsMap& settings, AudioSample& in, AudioSample& out)
{
    init(settings, in);
    if (std::fabs(double(_strength)) < 0.01) {
        out.format = in.format;
        out.timestamp = in.timestamp;
        out.data = in.data;
        return true;
    }
    processBlocks(in, out, _buffer, _format, kFrameSamples * qsizetype(sizeof(qint16)), true,
                  [this](char* data, qsizetype frames) {
                      qint16* samples = reinterpret_cast<qint16*>(data);
                      for (qsizetype f = 0; f < frames; f++)
                          processFrame(samples + f * kFrameSamples);
                  });
    return true;
}
