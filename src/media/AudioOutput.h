#pragma once

#include "media/AudioDevice.h"

#include <memory>

class QAudioSink;
class QIODevice;
class QTimer;

// Plays blocks handed to it into a device: they wait in its buffer, which a
// 1 ms timer writes to the stream, up to 100 ms at a time.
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

protected:
    // Sizes the buffer and the writes for `_format`.
    void prepareStream();
    // Offers the oldest buffered audio to `stream`; only what it takes leaves
    // the buffer.
    void writeTo(QIODevice* stream);
    qint64 writeBytes() const { return _writeBytes; }

private:
    QAudio::Error openStep(const QAudioDevice& device, const QAudioFormat& format);
    void closeStep();

    std::shared_ptr<QAudioSink> _sink;
    std::shared_ptr<QTimer> _timer;
    qint64 _writeBytes = 0;
};
