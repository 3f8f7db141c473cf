#pragma once

#include "media/AudioDevice.h"

#include <memory>

class QAudioSource;
class QIODevice;

// Captures a device and delivers its audio, converted to the requested
// format, in 25 ms chunks into its buffer.
class AudioInput : public AudioDevice {
    Q_OBJECT
public:
    explicit AudioInput(QObject* parent = nullptr);
    ~AudioInput() override;

    AudioDevice* clone(const QAudioFormat* format) const override;
    QAudio::Error open(QAudioDevice device, QAudioFormat format) override;
    void setVolume(const float& volume) override;
    float getVolume() override;

    void close();
    // Everything buffered as one block, or an invalid block when empty.
    AudioBufferManager::AudioSample getData();

signals:
    // After each chunk has been pushed into the buffer (on the input's thread).
    void onDataRead();

protected:
    // Sizes the buffer and the chunks for `_format` and notes the format the
    // stream delivers in.
    void prepareStream(const QAudioFormat& streamFormat);
    // Reads what `stream` has, converts it to `_format` and pushes it in chunks.
    void readFrom(QIODevice* stream);
    qint64 chunkBytes() const { return _chunkBytes; }

private:
    QAudio::Error openStep(const QAudioDevice& device, const QAudioFormat& format);
    void closeStep();

    std::shared_ptr<QAudioSource> _source;
    QAudioFormat _streamFormat;
    qint64 _chunkBytes = 0;
};
