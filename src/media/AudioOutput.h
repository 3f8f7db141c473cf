#pragma once

#include "media/AudioDevice.h"

#include <memory>

class QAudioSink;
class QIODevice;

// Plays blocks handed to it into a device: they wait in its buffer, from
// which the sink pulls as the server's buffer has room.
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
    // Sizes the buffer for `_format` and makes a new feed on it.
    void prepareStream();
    // What the sink reads: the oldest buffered audio, as much as it asks for.
    // It never ends; empty, it gives nothing until readyRead.
    QIODevice* feed() const;

private:
    class Feed;

    // What the output asks the server to queue.
    static constexpr qint64 kServerBufferUs = 500000;

    QAudio::Error openStep(const QAudioDevice& device, const QAudioFormat& format);
    void closeStep();

    std::shared_ptr<QAudioSink> _sink;
    std::unique_ptr<Feed> _feed;
};
