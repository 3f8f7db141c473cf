#pragma once

#include "media/AudioBufferManager.h"

#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <functional>

class Worker;

// An audio stream on its own task thread with its own FIFO. The device object
// lives in that thread; open and close run there while the caller waits.
class AudioDevice : public QObject {
    Q_OBJECT
public:
    explicit AudioDevice(QObject* parent);
    ~AudioDevice() override;

    // A new device of the same class opened on this device with `format`, or
    // with this device's format when null; null when the open fails.
    virtual AudioDevice* clone(const QAudioFormat* format) const = 0;
    // Closes any open stream, then opens `device`; NoError means it runs.
    virtual QAudio::Error open(QAudioDevice device, QAudioFormat format) = 0;
    // Stream volume, linear from 0.0 to 1.0; no effect (0 read) without a stream.
    virtual void setVolume(const float& volume) = 0;
    virtual float getVolume() = 0;
    virtual qint64 getBufferTime() const;
    virtual qint64 getBufferSize() const;

    // Label for the log lines.
    void setName(const QString& name) { _name = name; }
    QString name() const { return _name; }
    QAudioDevice device() const { return _device; }
    QAudioFormat format() const { return _format; }

    // Chunks or writes between two report lines.
    static constexpr qint64 kReportEvery = 1000;
    // The most a device's buffer holds: a push beyond it empties the buffer.
    // Sound servers hand over captured audio in fragments of 50 to 100 ms,
    // two or three at once when the capture thread was kept waiting, and the
    // output takes what the virtual microphone passes on from the input as
    // one block.
    static constexpr double kBufferSeconds = 0.5;

protected:
    // Runs `step` on the device's thread and waits; OpenError when the
    // thread no longer runs tasks.
    QAudio::Error runOpenStep(const std::function<QAudio::Error()>& step);
    void runOnThread(const std::function<void()>& step);
    // Counts one chunk or write and logs the report line on every 1000th.
    void countForReport(const char* direction);
    // Whether the sound system still lists the device. Qt's PulseAudio
    // backend waits forever for a stream on a device that is gone, so the
    // open steps ask first.
    static bool isListed(const QAudioDevice& device);

    AudioBufferManager _buffer;
    QSharedPointer<Worker> _worker;
    QAudioDevice _device;
    QAudioFormat _format;
    QString _name;
    qint64 _reportCounter = 0;
};
