#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>
#include <mutex>

// True when the two formats agree in sample rate, channel count and sample
// format; the channel configuration is not compared.
bool sameAudioFormat(const QAudioFormat& a, const QAudioFormat& b);

// Converts `in` from `from` to `to` into `out` and returns `out`. Supports
// Int16 <-> Float, mono <-> stereo and a nearest-lower-frame rate change; an
// unsupported step logs a warning and leaves the bytes as far as converted.
QByteArray& resampleAudio(const QByteArray& in, QByteArray& out, const QAudioFormat& from,
                          const QAudioFormat& to, bool verbose);

// A timestamped FIFO of PCM bytes with a capacity; one producer thread and one
// consumer thread. Sizes are in bytes, times in microseconds since the epoch.
class AudioBufferManager final : public QObject {
    Q_OBJECT
public:
    // A block of interleaved PCM bytes stamped with the time of its first byte.
    struct AudioSample {
        QAudioFormat format;
        qint64 timestamp = -1;
        QByteArray data;
        // Converted copies of this block, keyed by cacheKey() of their format.
        std::map<QString, AudioSample> cache;

        AudioSample();
        AudioSample(const QAudioFormat& format, qint64 timestamp, const QByteArray& data);

        // Valid when it holds data and its timestamp is not 0 (-1 passes).
        explicit operator bool() const;

        // This block in `format`; conversions are cached, so ask again freely.
        // Replacing `data` (or `format`) drops the cache on the next call.
        AudioSample getAsFormat(const QAudioFormat& format, bool verbose);

        static QString cacheKey(const QAudioFormat& format);

    private:
        // What the cache was built from, to notice a replaced `data`.
        QByteArray _cachedFrom;
        QAudioFormat _cachedFormat;
    };

    AudioBufferManager();
    ~AudioBufferManager() override;

    // Clears, then sets the format; call setMaxBufferTime afterwards. The
    // stream's thread sets it while the consumer may read.
    void setFormat(QAudioDevice device, QAudioFormat format);
    QAudioFormat format() const;
    void setMaxBufferTime(double seconds);
    double getMaxBufferTime() const;
    void clear();

    // Diagnostics. They take the lock: the report lines read them on the
    // consumer's thread while the producer pushes.
    qint64 bufferTime() const;
    qint64 bufferSize() const;
    qint64 startTimestamp() const;
    qint64 endTimestamp() const;

    // Pushing beyond the capacity empties the whole buffer, the new block too.
    void pushSample(const AudioSample& sample);
    void pushSample(QByteArray data, qint64 timestamp);
    void commitSample(const qint64& bytes);
    // The first `bytes` bytes (all when negative): exactly that many when
    // `exact`, otherwise up to that many; invalid when nothing fits.
    AudioSample getSample(const qint64& bytes, bool exact);
    AudioSample popSample(const qint64& bytes, bool exact);
    // Like getSample, from the end of the buffer.
    AudioSample getLastSamples(const qint64& bytes, bool exact);

    static qint64 nowUs();

private:
    // These assume the lock is held.
    void clearLocked();
    void removeFrontLocked(qint64 bytes);
    void pushLocked(const QByteArray& data, qint64 timestamp);
    AudioSample getSampleLocked(qint64 bytes, bool exact) const;
    qint64 durationOf(qint64 bytes) const;
    qint64 lengthToTake(qint64 bytes, bool exact) const;

    // Standard, so ThreadSanitizer sees it; held only for copies of the
    // bytes, never across a call out.
    mutable std::mutex _mutex;
    QAudioFormat _format;
    qint64 _maxBytes = 0;
    qint64 _startTs = 0;
    qint64 _endTs = 0;
    QByteArray _data;
    QAudioDevice _device;
};
