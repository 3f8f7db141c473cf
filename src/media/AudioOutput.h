#pragma once

#include "media/AudioDevice.h"

#include <memory>

class AudioOutputFeed;
class QAudioSink;
class QTimer;

// Plays blocks handed to it into a device: they wait in its buffer, which the
// sink pulls from, up to 100 ms at a time; a 1 ms timer tells an idle sink
// when there is audio again. The first pull waits until the buffer holds the
// start reserve.
class AudioOutput : public AudioDevice {
    Q_OBJECT
public:
    explicit AudioOutput(QObject* parent = nullptr);
    ~AudioOutput() override;

    AudioDevice* clone(const QAudioFormat* format) const override;
    AudioOutput* cloneEx(const QAudioFormat* format) const;
    // Opens at `format` when the device supports it, otherwise at the
    // device's preferred format; format() tells which.
    QAudio::Error open(QAudioDevice device, QAudioFormat format) override;
    void setVolume(const float& volume) override;
    float getVolume() override;

    void close();
    // Converts the block to the output's format (cached in the block) and
    // queues it.
    void putData(AudioBufferManager::AudioSample& sample, bool verbose);

    // Held back before the first pull, so that the stream starts with that
    // much queued. The server plays from the first pull on at the capture's
    // own rate, so the queue stays about this long, less however late the
    // captured audio comes: pipewire-pulse on a busy machine hands it over up
    // to a quarter of a second late, in one burst, and a stream that runs dry
    // is a gap. It is also the output's latency.
    static constexpr qint64 kStartReserveUs = 300000;

protected:
    // Sizes the buffer and the pulls for `_format`; the next pull waits for
    // `startReserveUs` of audio.
    void prepareStream(qint64 startReserveUs = kStartReserveUs);
    // The oldest buffered audio, up to `maxSize` bytes and a pull's size,
    // into `data`; what it gives leaves the buffer.
    qint64 pull(char* data, qint64 maxSize);
    // Whether a pull would give audio.
    bool hasAudio() const;
    qint64 writeBytes() const { return _writeBytes; }

private:
    QAudio::Error openStep(const QAudioDevice& device, const QAudioFormat& format);
    void closeStep();

    std::shared_ptr<QAudioSink> _sink;
    std::shared_ptr<AudioOutputFeed> _feed;
    std::shared_ptr<QTimer> _timer;
    qint64 _writeBytes = 0;
    qint64 _reserveBytes = 0;
    bool _flowing = false;
};
