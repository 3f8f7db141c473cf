#pragma once

#include <QAudioFormat>

// Audio formats the audio tests and benchmarks build their blocks in.
inline QAudioFormat fmt(QAudioFormat::SampleFormat sf, int channels, int rate)
{
    QAudioFormat f;
    f.setSampleFormat(sf);
    f.setChannelCount(channels);
    f.setSampleRate(rate);
    return f;
}

inline const QAudioFormat kMono16 = fmt(QAudioFormat::Int16, 1, 48000);
