/*
 * Reports a device's buffer state, runs open steps and other work synchronously on a worker made
 * for this object, and checks whether a device is still listed by the system.
 */
#include "media/AudioDevice.h"

#include "core/Worker.h"

#include <QDateTime>
#include <QDebug>
#include <QMediaDevices>

#include <algorithm>

AudioDevice::AudioDevice(QObject* parent)
    : QObject(parent)
{
    _worker = Worker::create(this, true);
}

AudioDevice::~AudioDevice()
{
    if (_worker) {
        _worker->shutdown();
        _worker.reset();
    }
}

qint64 AudioDevice::getBufferTime() const
{
    return _buffer.bufferTime();
}

qint64 AudioDevice::getBufferSize() const
{
    return _buffer.bufferSize();
}

QAudio::Error AudioDevice::runOpenStep(const std::function<QAudio::Error()>& step)
{
    // An empty result from the worker becomes OpenError, so a step that did not run counts as a
    // failed open.
    const std::optional<QAudio::Error> result
        = _worker->runFunctionSyncEx<QAudio::Error>([&step](QObject*) { return step(); });
    return result.value_or(QAudio::OpenError);
}

void AudioDevice::runOnThread(const std::function<void()>& step)
{
    _worker->runFunctionSync([&step](QObject*) { step(); });
}

void AudioDevice::countForReport(const char* direction)
{
    // Counts every call but logs only on each kReportEvery-th one.
    if (++_reportCounter % kReportEvery != 0)
        return;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // The lag is the current time in ms minus the buffer's end stamp, converted from µs to ms.
    qDebug() << direction << _name << "-" << QStringLiteral("en %1%").arg(-1)
             << QStringLiteral("Vol %1%").arg(int(getVolume() * 100)) << QStringLiteral("Amp %1").arg("N/A") << "-"
             << _device.description().left(40) << nowMs - _buffer.endTimestamp() / 1000 << "buff time:"
             << _buffer.bufferTime() / 1000 << "ms"
             << " max(" << qint64(_buffer.getMaxBufferTime() * 1e6) / 1000 << "ms)";
}

bool AudioDevice::isListed(const QAudioDevice& device)
{
    const QList<QAudioDevice> devices
        = device.mode() == QAudioDevice::Input ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs();
    // Matched by id among the currently listed devices of the same mode.
    return std::any_of(devices.begin(), devices.end(), [&device](const QAudioDevice& d) { return d.id() == device.id(); });
}
