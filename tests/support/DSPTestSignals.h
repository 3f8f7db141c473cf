/*
 * Wraps raw sample vectors into AudioBufferManager::AudioSample blocks, in Int16 or mono Float
 * format, and decodes their byte payloads back into vectors, so a test can feed a filter and
 * inspect what comes out. speechLike generates a seeded float signal, toInt16 converts it for
 * Int16 blocks, and rms measures the level of a result from a chosen start index. settings builds
 * the filter's option map with an enabled flag, a strength and a modification stamp.
 */
#pragma once

// Small helpers shared by the audio filter tests: formats, blocks and a
// deterministic speech-like test signal.

#include "media/AudioBufferManager.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace dsptest {

// Defaults to 48 kHz mono Int16, the format int16Block uses when given none.
inline QAudioFormat format(int rate = 48000, int channels = 1,
                           QAudioFormat::SampleFormat sampleFormat = QAudioFormat::Int16)
{
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleFormat(sampleFormat);
    return f;
}

inline QMap<QString, QVariant> settings(int strength, qint64 lastModified = 1)
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("Enabled"), true);
    map.insert(QStringLiteral("DSP_Strength"), strength);
    // A lastModified of 0 leaves the key out of the map entirely.
    if (lastModified != 0)
        map.insert(QStringLiteral("LastModified"), lastModified);
    return map;
}

inline AudioBufferManager::AudioSample int16Block(const std::vector<qint16>& samples,
                                                   const QAudioFormat& f = format(), qint64 timestamp = 1000)
{
    AudioBufferManager::AudioSample s;
    s.format = f;
    s.timestamp = timestamp;
    // The payload copies the samples in host byte order; three samples make six bytes.
    s.data = QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(qint16)));
    return s;
}

inline AudioBufferManager::AudioSample floatBlock(const std::vector<float>& samples, int rate = 48000,
                                                   qint64 timestamp = 1000)
{
    AudioBufferManager::AudioSample s;
    s.format = format(rate, 1, QAudioFormat::Float);
    s.timestamp = timestamp;
    s.data = QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    return s;
}

inline std::vector<qint16> int16s(const QByteArray& data)
{
    // Trailing bytes that don't fill a sample are dropped: 5 bytes give 2 samples. The empty check
    // keeps memcpy off a possibly null vector pointer.
    std::vector<qint16> out(size_t(data.size()) / sizeof(qint16));
    if (!out.empty())
        std::memcpy(out.data(), data.constData(), out.size() * sizeof(qint16));
    return out;
}

inline std::vector<float> floats(const QByteArray& data)
{
    std::vector<float> out(size_t(data.size()) / sizeof(float));
    if (!out.empty())
        std::memcpy(out.data(), data.constData(), out.size() * sizeof(float));
    return out;
}

// A voiced tone with harmonics under a syllable envelope, plus a little
// noise: enough to move every filter (shelves, gain, compressor, denoiser).
inline std::vector<float> speechLike(int samples, int rate = 48000, unsigned seed = 7)
{
    // The fixed seed gives the same noise every run, with a standard deviation of 0.01.
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> out(size_t(samples), 0.0f);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < samples; i++) {
        const double t = double(i) / rate;
        // The fundamental sweeps between 110 and 170 Hz, cycling at 0.7 Hz.
        const double f0 = 140.0 + 30.0 * std::sin(2 * pi * 0.7 * t);
        double v = 0.0;
        // Harmonic h has amplitude 1/h, so the sum of the eight stays within about ±2.72.
        for (int h = 1; h <= 8; h++)
            v += std::sin(2 * pi * f0 * h * t) / h;
        const double envelope = 0.5 * (1.0 - std::cos(2 * pi * 3.0 * t)); // about 3 syllables a second
        // With the 0.25 scale and an envelope of at most 1, the tone peaks near 0.68, below the ±1
        // clamp in toInt16; the envelope is 0 at t = 0, so the signal starts as noise alone.
        out[size_t(i)] = float(0.25 * envelope * v) + noise(gen);
    }
    return out;
}

inline std::vector<qint16> toInt16(const std::vector<float>& in)
{
    std::vector<qint16> out(in.size());
    for (size_t i = 0; i < in.size(); i++)
        out[i] = qint16(std::lround(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f));
    return out;
}

inline double rms(const std::vector<float>& v, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); i++)
        sum += double(v[i]) * v[i];
    // If from is at or past the end, 0 is returned instead of dividing by zero.
    return v.size() > from ? std::sqrt(sum / double(v.size() - from)) : 0.0;
}

} // namespace dsptest
