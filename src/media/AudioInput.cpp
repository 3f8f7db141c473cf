/*
 * Captures audio from a listed input device on the device's own task thread. open first closes any
 * earlier stream, then openStep starts a QAudioSource at the requested format, or at the device's
 * preferred one when the device cannot take it, and connects the stream's readyRead to readFrom.
 * readFrom converts each batch to the requested format and pushes it into the shared buffer in 25
 * ms chunks, emitting onDataRead per chunk; getData takes out everything buffered. Volume calls
 * run directly on the device's thread and are sent to it from anywhere else.
 */
#include "media/AudioInput.h"

#include "core/Worker.h"

#include <QAudioSource>
#include <QDebug>
#include <QThread>

AudioInput::AudioInput(QObject* parent)
    : AudioDevice(parent)
{
}

AudioInput::~AudioInput()
{
    // Closing runs on the device's thread, where the source was made.
    runOnThread([this] { closeStep(); });
}

AudioDevice* AudioInput::clone(const QAudioFormat* format) const
{
    auto* device = new AudioInput(parent());
    // The copy opens the same device; on failure it is deleted and the caller gets null.
    if (device->open(_device, format ? *format : _format) != QAudio::NoError) {
        delete device;
        return nullptr;
    }
    return device;
}

QAudio::Error AudioInput::open(QAudioDevice device, QAudioFormat format)
{
    // Closing first resets any earlier source and empties the buffer, so audio from the old stream
    // never mixes with the new one.
    runOnThread([this] { closeStep(); });
    // Capturing the arguments by reference holds because runOpenStep waits for the step to finish.
    return runOpenStep([this, &device, &format] { return openStep(device, format); });
}

void AudioInput::close()
{
    runOnThread([this] { closeStep(); });
}

// The stream lives on the device's thread, where close resets it.
void AudioInput::setVolume(const float& volume)
{
    const auto step = [this, volume] {
        if (_source)
            _source->setVolume(volume);
    };
    if (QThread::currentThread() == thread())
        step();
    else
        runOnThread(step);
}

float AudioInput::getVolume()
{
    const auto step = [this] { return _source ? float(_source->volume()) : 0.0f; };
    if (QThread::currentThread() == thread())
        return step();
    // The reference capture of `step` holds because the call is synchronous; when the worker gives
    // no result, the volume reads as 0.0.
    return _worker->runFunctionSyncEx<float>([&step](QObject*) { return step(); }).value_or(0.0f);
}

AudioBufferManager::AudioSample AudioInput::getData()
{
    return _buffer.popSample(-1, true);
}

QAudio::Error AudioInput::openStep(const QAudioDevice& device, const QAudioFormat& format)
{
    // Both are stored before the checks, so device() and format() name the attempted device and
    // format even when the open fails.
    _device = device;
    _format = format;
    // A null device would make Qt open the default input: some other microphone.
    if (_device.isNull() || !isListed(_device)) {
        qDebug() << "Failed to open input " << _device.description() << " error: " << QAudio::OpenError;
        return QAudio::OpenError;
    }
    // At the requested format the server converts and resamples properly;
    // the device's own format only when it cannot.
    const QAudioFormat streamFormat = _device.isFormatSupported(_format) ? _format : _device.preferredFormat();
    _source = std::make_shared<QAudioSource>(_device, streamFormat);
    QIODevice* stream = _source->start();
    // A source can report NoError and still hand back no stream or an unreadable one.
    if (!stream || _source->error() != QAudio::NoError || !stream->isReadable()) {
        const QAudio::Error error = _source->error();
        qDebug() << "Failed to open input " << _device.description() << " error: " << error;
        closeStep();
        // The no-stream and unreadable cases carry no error of their own, so they are reported as
        // OpenError.
        return error != QAudio::NoError ? error : QAudio::OpenError;
    }
    // The buffer uses the format the source really runs at, which may be the preferred format
    // rather than `_format`.
    prepareStream(_source->format());
    connect(stream, &QIODevice::readyRead, this, [this, stream] { readFrom(stream); });
    return QAudio::NoError;
}

void AudioInput::prepareStream(const QAudioFormat& streamFormat)
{
    _streamFormat = streamFormat;
    // A quarter of 100 ms: at 48 kHz, 2 channels and 16 bits that is 19200 / 4 = 4800 bytes, or 25
    // ms.
    _chunkBytes = _format.bytesForDuration(100000) / 4;
    _buffer.setFormat(_device, _format);
    _buffer.setMaxBufferTime(kBufferSeconds);
}

void AudioInput::readFrom(QIODevice* stream)
{
    const QByteArray raw = stream->readAll();
    if (raw.isEmpty())
        return;
    QByteArray converted;
    // Converts from the stream's format to the requested one, so the buffer only ever holds
    // `_format`.
    resampleAudio(raw, converted, _streamFormat, _format, false);
    // A format without a byte size would never advance.
    const qint64 chunk = _chunkBytes > 0 ? _chunkBytes : converted.size();
    // The last chunk may be shorter: 10000 bytes in 4800-byte chunks gives 4800, 4800 and 400.
    for (qint64 pos = 0; pos < converted.size(); pos += chunk) {
        countForReport("Report for input");
        // Each chunk is stamped with the time it is pushed, not the time it was captured.
        _buffer.pushSample(converted.mid(pos, chunk), AudioBufferManager::nowUs());
        emit onDataRead();
    }
}

void AudioInput::closeStep()
{
    _source.reset();
    _buffer.clear();
}
