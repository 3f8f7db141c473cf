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
    , _history(size_t(kHistoryFrames * kFrameSamples), 0)
    , _fadeOut(kFrameSamples, 0)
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

namespace {

// The weight of the new signal at sample `pos` of a one-frame fade.
float fadeIn(int pos)
{
    return float(pos + 1) / float(DSPRNNFilter::kFrameSamples + 1);
}

qint16 blend(int from, int to, float toWeight)
{
    return qint16(std::lround(float(from) * (1.0f - toWeight) + float(to) * toWeight));
}

} // namespace

void DSPRNNFilter::processFrame(qint16* samples, float strength, float dry)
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
        const int dryValue = int(float(_dryDelay[i]) * dry);
        // Bounded before the conversion: a wild value must not overflow int.
        const float wetValue = std::isfinite(_frame[i]) ? _frame[i] * strength : 0.0f;
        const int wet = int(std::clamp(wetValue, -65536.0f, 65536.0f));
        samples[i] = qint16(std::clamp(dryValue + wet, -32767, 32767));
        // Coming out of bypass, the undelayed input was playing until now.
        if (_fadeInPending)
            samples[i] = blend(input, samples[i], fadeIn(i));
        _dryDelay[i] = input;
    }
    _fadeInPending = false;
}

void DSPRNNFilter::keepHistory(AudioSample& in)
{
    const QByteArray working = in.getAsFormat(_format, false).data;
    const auto* samples = reinterpret_cast<const qint16*>(working.constData());
    const size_t n = size_t(working.size()) / sizeof(qint16);
    if (n >= _history.size()) {
        std::copy(samples + (n - _history.size()), samples + n, _history.begin());
    } else {
        std::move(_history.begin() + qsizetype(n), _history.end(), _history.begin());
        std::copy(samples, samples + n, _history.end() - qsizetype(n));
    }
}

void DSPRNNFilter::enterBypass(AudioSample& in, AudioSample& out, float strength, float dry)
{
    out.format = in.format;
    out.timestamp = in.timestamp;
    if (_fadeInPending) {
        // Nothing came out of the processed path yet: its pending input is
        // simply the rest of the undelayed stream.
        QByteArray head;
        resampleAudio(_buffer, head, _format, in.format, false);
        out.data = head + in.data;
        _buffer.clear();
        _fadeInPending = false;
        return;
    }
    // The processed path's next frame: the pending input topped up with the
    // start of this block, mixed with the delayed dry signal as usual.
    const QByteArray working = in.getAsFormat(_format, false).data;
    const qsizetype frameBytes = kFrameSamples * qsizetype(sizeof(qint16));
    QByteArray next = _buffer.left(frameBytes);
    next.append(working.left(frameBytes - next.size()));
    next.append(QByteArray(frameBytes - next.size(), 0));
    auto* samples = reinterpret_cast<qint16*>(next.data());
    processFrame(samples, strength, dry);
    std::copy(samples, samples + kFrameSamples, _fadeOut.begin());
    _fadeOutPos = 0;
    // Nothing from before the bypass may come out after it.
    _buffer.clear();
    out.data = in.data;
}

void DSPRNNFilter::fadeIntoBypass(AudioSample& in, AudioSample& out)
{
    if (_fadeOutPos >= kFrameSamples)
        return;
    const bool sameFormat = sameAudioFormat(in.format, _format);
    QByteArray working = sameFormat ? out.data : in.getAsFormat(_format, false).data;
    const qsizetype n = std::min<qsizetype>(kFrameSamples - _fadeOutPos, working.size() / qsizetype(sizeof(qint16)));
    auto* samples = reinterpret_cast<qint16*>(working.data());
    for (qsizetype i = 0; i < n; i++) {
        const int pos = _fadeOutPos + int(i);
        samples[i] = blend(_fadeOut[size_t(pos)], samples[i], fadeIn(pos));
    }
    _fadeOutPos += int(n);
    if (sameFormat) {
        out.data = working;
        return;
    }
    // Only the faded start goes through the working format and back.
    QByteArray head;
    resampleAudio(working.left(n * qsizetype(sizeof(qint16))), head, _format, in.format, false);
    const int frameBytes = in.format.bytesPerFrame();
    const qsizetype replaced = frameBytes > 0 ? std::min<qsizetype>(head.size() / frameBytes * frameBytes, in.data.size()) : 0;
    out.data = head.left(replaced) + in.data.mid(replaced);
}

void DSPRNNFilter::leaveBypass()
{
    // Start the processed path from the input just passed through: the
    // denoiser forgets what it heard before the bypass, and the dry delay
    // holds the last bypassed frame, so the path continues the stream.
    _buffer.clear();
    for (int f = 0; f < kHistoryFrames; f++) {
        const qint16* frame = _history.data() + f * kFrameSamples;
        for (int i = 0; i < kFrameSamples; i++)
            _frame[i] = float(frame[i]);
        if (_denoiserState)
            _denoiser.process(_denoiserState, _frame.data());
    }
    std::copy(_history.end() - kFrameSamples, _history.end(), _dryDelay.begin());
    _fadeOutPos = kFrameSamples;
    _fadeInPending = true;
}

bool DSPRNNFilter::process(const SettingsMap& settings, AudioSample& in, AudioSample& out)
{
    // What the processed path last ran with, before a new strength is read.
    const float strength = _strength;
    const float dry = _dry;
    init(settings, in);
    if (std::fabs(double(_strength)) < 0.01) {
        if (_path == Path::Processed) {
            enterBypass(in, out, strength, dry);
        } else {
            out.format = in.format;
            out.timestamp = in.timestamp;
            out.data = in.data;
        }
        _path = Path::Bypass;
        fadeIntoBypass(in, out);
        keepHistory(in);
        return true;
    }
    if (_path == Path::Bypass)
        leaveBypass();
    _path = Path::Processed;
    processBlocks(in, out, _buffer, _format, kFrameSamples * qsizetype(sizeof(qint16)), true,
                  [this](char* data, qsizetype frames) {
                      qint16* samples = reinterpret_cast<qint16*>(data);
                      for (qsizetype f = 0; f < frames; f++)
                          processFrame(samples + f * kFrameSamples, _strength, _dry);
                  });
    return true;
}
