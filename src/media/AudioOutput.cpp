/*
 * Plays queued blocks into a device from its own task thread. open closes any earlier stream, then
 * openStep picks the format, creates a QAudioSink and either starts it pulling from an
 * AudioOutputFeed whose reads call pull, or starts it in write mode, with a 1 ms timer calling
 * writeTo. Both paths take audio from the buffer only when hasAudio allows: the first output waits
 * for the start reserve, and once `_flowing` is set any buffered audio goes out. putData converts
 * blocks to the output's format and queues them. closeStep stops the timer, hands the sink to
 * StoppedSinks and clears the buffer.
 */
#include "media/AudioOutput.h"

#include "core/Worker.h"
#include "media/AudioOutputFeed.h"
#include "media/StoppedSinks.h"
#include "platform/AudioDeviceControl.h"
#include "platform/Platform.h"

#include <QAudioSink>
#include <QDebug>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>

AudioOutput::AudioOutput(QObject* parent)
    : AudioDevice(parent)
{
}

AudioOutput::~AudioOutput()
{
    close();
}

AudioDevice* AudioOutput::clone(const QAudioFormat* format) const
{
    // Delegates to cloneEx, which returns the concrete output type.
    return cloneEx(format);
}

AudioOutput* AudioOutput::cloneEx(const QAudioFormat* format) const
{
    auto* device = new AudioOutput(parent());
    if (device->open(_device, format ? *format : _format) != QAudio::NoError) {
        delete device;
        return nullptr;
    }
    return device;
}

QAudio::Error AudioOutput::open(QAudioDevice device, QAudioFormat format)
{
    // Closing first stops the old timer and sink and empties the buffer before the new stream
    // starts.
    runOnThread([this] { closeStep(); });
    return runOpenStep([this, &device, &format] { return openStep(device, format); });
}

void AudioOutput::close()
{
    runOnThread([this] { closeStep(); });
}

// The stream lives on the device's thread, where close resets it.
void AudioOutput::setVolume(const float& volume)
{
    const auto step = [this, volume] {
        if (_sink)
            _sink->setVolume(volume);
    };
    if (QThread::currentThread() == thread())
        step();
    else
        runOnThread(step);
}

float AudioOutput::getVolume()
{
    const auto step = [this] { return _sink ? float(_sink->volume()) : 0.0f; };
    if (QThread::currentThread() == thread())
        return step();
    return _worker->runFunctionSyncEx<float>([&step](QObject*) { return step(); }).value_or(0.0f);
}

void AudioOutput::putData(AudioBufferManager::AudioSample& sample, bool verbose)
{
    const AudioBufferManager::AudioSample converted = sample.getAsFormat(_format, verbose);
    // A block that fails to convert is dropped without being queued.
    if (converted)
        _buffer.pushSample(converted);
}

QAudio::Error AudioOutput::openStep(const QAudioDevice& device, const QAudioFormat& format)
{
    // Only the device is stored before the checks; a failed check leaves the previous format in
    // place.
    _device = device;
    // A null device would make Qt play into the default output.
    if (_device.isNull() || !isListed(_device)) {
        qDebug() << "Failed to open output " << _device.description() << " error: " << QAudio::OpenError;
        return QAudio::OpenError;
    }
    _format = _device.isFormatSupported(format) ? format : _device.preferredFormat();
    const auto control = platform::services()->audioDeviceControl;
    // Pulled playback needs a platform control that is present and prefers it; everything else is
    // written.
    const bool pulled = control && control->prefersPulledPlayback();
    _sink = std::make_shared<QAudioSink>(_device, _format);
    // The mark is taken before the new sink starts and passed to released only once the sink has
    // started, so a failed open never reaches released.
    const std::uint64_t stoppedBefore = StoppedSinks::instance().mark();
    // Sizing and resetting `_flowing` happen before start, because a pulled sink may read right
    // away.
    prepareStream();
    QIODevice* stream = nullptr;
    if (pulled) {
        _feed = std::make_shared<AudioOutputFeed>([this](char* data, qint64 maxSize) { return pull(data, maxSize); });
        // Unbuffered makes every read of the feed reach readData, and so pull, with nothing held
        // back inside QIODevice.
        _feed->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        _sink->start(_feed.get());
    } else {
        stream = _sink->start();
    }
    qDebug() << "Starting output device" << _device.description() << "@" << _format << (pulled ? "pulled" : "written");
    _timer = std::make_shared<QTimer>();
    // A pulled start returns no stream, so it is judged by the sink's state instead.
    const bool started = pulled ? _sink->state() != QAudio::StoppedState : stream && stream->isWritable();
    if (!started || _sink->error() != QAudio::NoError) {
        const QAudio::Error error = _sink->error();
        qDebug() << "Failed to open output " << _device.description() << " error: " << error;
        closeStep();
        return error != QAudio::NoError ? error : QAudio::OpenError;
    }
    StoppedSinks::instance().released(stoppedBefore);
    // The sink's own format is read back after the start.
    _format = _sink->format();
    if (pulled) {
        // The timer only wakes an idle sink, and only when a pull would give audio.
        connect(_timer.get(), &QTimer::timeout, this, [this] {
            if (hasAudio())
                _feed->announce();
        });
    } else {
        connect(_timer.get(), &QTimer::timeout, this, [this, stream] { writeTo(stream); });
    }
    _timer->start(1);
    return QAudio::NoError;
}

void AudioOutput::prepareStream(qint64 startReserveUs)
{
    // 100 ms of audio, rounded down to an even byte count: 19200 bytes at 48 kHz stereo 16-bit; an
    // odd count such as 2205 becomes 2204.
    _writeBytes = (_format.bytesForDuration(100000) / 2) * 2;
    // At 48 kHz stereo 16-bit, 300 ms is 57600 bytes.
    _reserveBytes = _format.bytesForDuration(startReserveUs);
    // Cleared here, so every new open waits for the reserve again.
    _flowing = false;
    _buffer.setFormat(_device, _format);
    // The reserve comes on top: the block that completes it may be a long one.
    _buffer.setMaxBufferTime(kBufferSeconds + double(startReserveUs) / 1e6);
}

bool AudioOutput::hasAudio() const
{
    const qint64 buffered = _buffer.bufferSize();
    // Before the first output the whole reserve is needed; after it, any byte is enough, so a
    // stream that runs dry does not wait for the reserve again.
    return _flowing ? buffered > 0 : buffered >= _reserveBytes;
}

void AudioOutput::writeTo(QIODevice* stream)
{
    // Once flowing, writes go on even with an empty buffer; an empty sample then sleeps 1 ms.
    if (!_flowing && !hasAudio())
        return;
    _flowing = true;
    // getSample leaves the bytes in the buffer; commitSample removes just the amount the stream
    // took.
    const AudioBufferManager::AudioSample sample = _buffer.getSample(_writeBytes, false);
    if (!sample) {
        QThread::msleep(1);
        return;
    }
    const qint64 written = stream->write(sample.data);
    if (written < 1) {
        const QAudio::Error sinkError = _sink ? _sink->error() : QAudio::NoError;
        // A write of 0 with Qt's generic "Unknown error" and no sink error is a full sink, so it
        // is not logged.
        const bool merelyFull = written == 0 && stream->errorString() == QLatin1String("Unknown error")
            && sinkError == QAudio::NoError;
        if (!merelyFull)
            qDebug() << "Invalid output data written for" << _name << "-" << written << stream->errorString()
                     << sinkError;
        return;
    }
    countForReport("Report for output");
    _buffer.commitSample(written);
}

qint64 AudioOutput::pull(char* data, qint64 maxSize)
{
    if (!hasAudio())
        return 0;
    _flowing = true;
    // Capped at a write's size as well as the sink's request.
    const AudioBufferManager::AudioSample sample = _buffer.getSample(std::min(maxSize, _writeBytes), false);
    if (!sample)
        return 0;
    // A sample larger than `maxSize` is cut to fit, and only the copied part is committed.
    const qint64 size = std::min<qint64>(sample.data.size(), maxSize);
    std::memcpy(data, sample.data.constData(), size_t(size));
    countForReport("Report for output");
    _buffer.commitSample(size);
    return size;
}

void AudioOutput::closeStep()
{
    // The timer stops first, so no write or announce runs while the sink is being handed off.
    if (_timer) {
        _timer->stop();
        _timer.reset();
    }
    // Stopped first: a stopped sink pulls no more.
    StoppedSinks::instance().hold(std::move(_sink));
    // The feed goes after the sink has been handed off.
    _feed.reset();
    _buffer.clear();
}
