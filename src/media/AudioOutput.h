#pragma once

#include "media/AudioDevice.h"

#include <memory>

class AudioOutputFeed;
class QAudioSink;
class QIODevice;
class QTimer;

// Plays blocks handed to it into a device: they wait in its buffer, which a
// 1 ms timer writes to the stream, up to 100 ms at a time, or which the sink
// pulls from where the audio system prefers that (the timer then tells an
// idle sink when there is audio again). The first write or pull waits until
// the buffer holds the start reserve.
//
// Written on PulseAudio, not pulled by the sink: the server takes every
// write whole, so it holds the whole reserve (220 to 430 ms queued, as
// minute averages). Qt 6.4's PulseAudio sink pulls only what the server
// asks for, 20 ms a tick, and PulseAudio asks for no more than the device's
// latency and 40 ms, whatever buffer size is set (145 ms of which 105 by
// default; 320 and 280 when asked for 600). The virtual device takes its
// latency's worth at a time, so a pulled stream ran dry whenever the sink's
// ticks came 20 ms late: with PulseAudio not real-time on a busy machine,
// 4 of 23 pulled minutes had gaps over 10 ms, written none of 23.
//
// Pulled on PipeWire: Qt's sink asks for a drain each time a written stream
// runs dry, and pipewire-pulse plays nothing until that is done, 90 to 170
// ms later; a pulled stream from a feed that never ends is not drained, and
// one that runs dry misses only that cycle (AudioOutputFeed.h).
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

    // Held back before the first write or pull, so that the stream starts
    // with that much queued. The server plays from then on at the capture's
    // own rate, so the queue stays about this long, less however late the
    // captured audio comes: pipewire-pulse on a busy machine hands it over up
    // to a quarter of a second late, in one burst, and a stream that runs dry
    // is a gap. It is also the output's latency.
    static constexpr qint64 kStartReserveUs = 300000;

protected:
    // Sizes the buffer and the writes and pulls for `_format`; the next one
    // waits for `startReserveUs` of audio.
    void prepareStream(qint64 startReserveUs = kStartReserveUs);
    // Offers the oldest buffered audio to `stream`; only what it takes leaves
    // the buffer.
    void writeTo(QIODevice* stream);
    // The oldest buffered audio, up to `maxSize` bytes and a write's size,
    // into `data`; what it gives leaves the buffer.
    qint64 pull(char* data, qint64 maxSize);
    // Whether a write or pull would give audio.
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
