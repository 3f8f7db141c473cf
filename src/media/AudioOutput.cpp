#include "media/AudioOutput.h"

#include "core/Worker.h"
#include "media/StoppedSinks.h"

#include <QAudioSink>
#include <QDebug>
#include <QIODevice>
#include <QThread>

#include <cstring>

// What the sink pulls from: the output's buffer, as a stream without an end.
// Qt's PulseAudio sink fed by writes asks the server to drain whenever the
// stream runs dry (its write device always reports its end), and PipeWire
// completes that drain by skipping the audio that arrives next, then waits to
// fill up again: a short dropout becomes a long one with audio lost. A
// source that never ends lets a dry stream simply play again.
class AudioOutput::Feed : public QIODevice {
public:
    explicit Feed(AudioOutput& output)
        : _output(output)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }
    qint64 bytesAvailable() const override { return _output._buffer.bufferSize() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxlen) override
    {
        const AudioBufferManager::AudioSample sample = _output._buffer.popSample(maxlen, false);
        if (!sample)
            return 0;
        std::memcpy(data, sample.data.constData(), size_t(sample.data.size()));
        _output.countForReport("Report for output");
        return sample.data.size();
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioOutput& _output;
};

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
    if (!converted)
        return;
    _buffer.pushSample(converted);
    // A sink that found the buffer empty waits for this before it pulls
    // again; the feed belongs to the output's thread.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_feed)
                emit _feed->readyRead();
        },
        Qt::QueuedConnection);
}

QAudio::Error AudioOutput::openStep(const QAudioDevice& device, const QAudioFormat& format)
{
    _device = device;
    // A null device would make Qt play into the default output.
    if (_device.isNull() || !isListed(_device)) {
        qDebug() << "Failed to open output " << _device.description() << " error: " << QAudio::OpenError;
        return QAudio::OpenError;
    }
    _format = _device.isFormatSupported(format) ? format : _device.preferredFormat();
    _sink = std::make_shared<QAudioSink>(_device, _format);
    // The sink writes only what the server asks for, and pipewire-pulse asks
    // from its main loop, which a busy machine keeps waiting: with Qt's
    // default (250 ms asked, about 145 ms granted) its queue ran dry tens of
    // times a minute while the audio waited here. pipewire-pulse starts
    // playing as soon as a cycle's worth is queued, so a longer queue costs
    // it no latency; PulseAudio waits for 250 ms instead of 125 ms before it
    // starts.
    _sink->setBufferSize(_format.bytesForDuration(kServerBufferUs));
    prepareStream();
    const std::uint64_t stoppedBefore = StoppedSinks::instance().mark();
    _sink->start(_feed.get());
    qDebug() << "Starting output device" << _device.description() << "@" << _format;
    if (_sink->error() != QAudio::NoError || _sink->state() == QAudio::StoppedState) {
        const QAudio::Error error = _sink->error();
        qDebug() << "Failed to open output " << _device.description() << " error: " << error;
        closeStep();
        return error != QAudio::NoError ? error : QAudio::OpenError;
    }
    StoppedSinks::instance().released(stoppedBefore);
    return QAudio::NoError;
}

void AudioOutput::prepareStream()
{
    _buffer.setFormat(_device, _format);
    _buffer.setMaxBufferTime(kBufferSeconds);
    _feed = std::make_unique<Feed>(*this);
}

void AudioOutput::closeStep()
{
    // Stopped first: a stopped sink no longer reads its feed.
    StoppedSinks::instance().hold(std::move(_sink));
    _feed.reset();
    _buffer.clear();
}

QIODevice* AudioOutput::feed() const
{
    return _feed.get();
}
