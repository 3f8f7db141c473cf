/*
 * Decides when a filter re-initialises, and holds the strength and float-format helpers that every
 * filter shares.
 */
#include "media/DSPFilter.h"

#include "core/BaseSettings.h"

bool DSPFilter::init(const SettingsMap& settings, AudioSample& in)
{
    const qint64 stamp = BaseSettings::getSubSetting(settings, BaseSettings::LastModified).toLongLong();
    const QAudioFormat& format = in.format;
    // With the same rate and channels, a reset happens only when the stamp or the sample format
    // differs; both are stored first so the next comparison uses this call's values.
    if (_inputFormat.sampleRate() == format.sampleRate()
        && _inputFormat.channelCount() == format.channelCount()) {
        const qint64 oldStamp = _lastModified;
        const QAudioFormat::SampleFormat oldSampleFormat = _inputFormat.sampleFormat();
        _lastModified = stamp;
        _inputFormat = format;
        // Any other stamp counts, not only a later one: a store written with an
        // earlier clock must still take effect.
        if (oldStamp == stamp && oldSampleFormat == format.sampleFormat())
            return false;
    } else {
        _lastModified = stamp;
        _inputFormat = format;
    }
    // Reached on a rate or channel change, on another stamp or on another sample format.
    reset(settings, format);
    return false;
}

float DSPFilter::strengthOf(const SettingsMap& settings)
{
    // A strength of 75 gives 0.75.
    return BaseSettings::getSubSetting(settings, BaseSettings::DSP_Strength).toInt() / 100.0f;
}

QAudioFormat DSPFilter::floatFormatOf(const QAudioFormat& format)
{
    QAudioFormat result = format;
    result.setSampleFormat(QAudioFormat::Float);
    return result;
}
