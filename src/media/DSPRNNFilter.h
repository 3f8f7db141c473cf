#pragma once

#include "media/DSPFilter.h"

#include <vector>

// Noise suppression with the rnnoise denoiser: mono 16-bit 48 kHz frames of
// 480 samples, the denoised signal mixed with the dry one by the strength
// (100 fully denoised; 0 and 1 bypass).
class DSPRNNFilter final : public DSPFilter {
public:
    static constexpr int kFrameSamples = 480;

    // The denoiser, behind plain function pointers so the mixing can be tested
    // with a fake. process works in place on one frame of kFrameSamples floats
    // in 16-bit range and returns false when the frame could not be denoised.
    struct Denoiser {
        void* (*create)();
        bool (*process)(void* state, float* frame);
        void (*destroy)(void* state);
    };
    static Denoiser rnnoise();

    DSPRNNFilter();
    explicit DSPRNNFilter(const Denoiser& denoiser);
    ~DSPRNNFilter() override;

    bool process(const SettingsMap& settings, AudioSample& in, AudioSample& out) override;

    bool hasDenoiser() const { return _denoiserState != nullptr; }

protected:
    void reset(const SettingsMap& settings, const QAudioFormat& inputFormat) override;

private:
    void processFrame(qint16* samples, float strength, float dry);
    // Bypass passes audio undelayed while the processed path lags a frame, so
    // switching between them fades over one frame instead of jumping.
    void enterBypass(AudioSample& in, AudioSample& out, float strength, float dry);
    void fadeIntoBypass(AudioSample& in, AudioSample& out);
    void leaveBypass();
    void keepHistory(AudioSample& in);

    Denoiser _denoiser;
    void* _denoiserState = nullptr;
    QByteArray _buffer;
    std::vector<float> _frame;
    // rnnoise's output lags its input by one frame: the dry signal is mixed in
    // one frame late so the two line up.
    std::vector<qint16> _dryDelay;
    QAudioFormat _format;
    float _strength = 1.0f;
    float _dry = 0.0f;

    enum class Path { None, Bypass, Processed };
    Path _path = Path::None;
    // The input most recently passed through in bypass (working format), to
    // start the processed path from when the bypass ends.
    static constexpr int kHistoryFrames = 4;
    std::vector<qint16> _history;
    // The processed path's continuation while fading into bypass, and how
    // much of it has been used.
    std::vector<qint16> _fadeOut;
    int _fadeOutPos = kFrameSamples;
    // The next frame fades from the undelayed input into the processed path.
    bool _fadeInPending = false;
};
