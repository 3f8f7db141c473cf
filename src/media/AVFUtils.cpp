/*
 * Reads and sets the volume and mute of audio devices through the platform's audio device control,
 * first resolving a device by name prefix when asked by name. Each call fetches the control
 * afresh. A missing control gives a nonzero status, as a failing call does; it is logged and
 * reported as false or id 0.
 */
#include "media/AVFUtils.h"

#include "platform/AudioDeviceControl.h"
#include "platform/Platform.h"

#include <QDebug>

namespace AVFUtils {

namespace {

// May be null; every caller then takes its failure path with status -1.
std::shared_ptr<platform::AudioDeviceControl> control()
{
    return platform::services()->audioDeviceControl;
}

// Trims the query, so " Mic " finds a device named "Microphone"; a miss is logged here, so the
// by-name wrappers need not log it.
unsigned int lookUp(const QString& name, bool input)
{
    const unsigned int id = getAudioDeviceIdByName(name.trimmed(), input);
    if (id == 0)
        qDebug() << "Device not found:" << name;
    return id;
}

} // namespace

unsigned int getAudioDeviceIdByName(const QString& name, bool input)
{
    const auto c = control();
    QList<platform::AudioDeviceControl::Device> devices;
    // Starts at Connect so a missing control is logged as a first-stage failure.
    auto failedAt = platform::AudioDeviceControl::ListStage::Connect;
    const int status = c ? c->listDevices(input, devices, failedAt) : -1;
    if (status != 0) {
        if (failedAt == platform::AudioDeviceControl::ListStage::Connect)
            qDebug() << "Failed to get data size, status:" << status;
        else
            qDebug() << "Failed to get devices, status:" << status;
        return 0;
    }
    for (const auto& device : std::as_const(devices)) {
        // Id 0 is skipped because 0 is the not-found answer; with a prefix match "Mic" matches
        // "Microphone", and the first such device in list order wins.
        if (device.id != 0 && device.name.trimmed().startsWith(name, Qt::CaseInsensitive))
            return device.id;
    }
    return 0;
}

bool setAudioVolume(unsigned int id, float volume, bool input)
{
    const auto c = control();
    const int status = c ? c->setVolume(id, volume, input) : -1;
    if (status != 0) {
        qDebug() << "Failed to set volume, status:" << status;
        return false;
    }
    return true;
}

bool getAudioVolume(unsigned int id, float& volume, bool input)
{
    const auto c = control();
    const int status = c ? c->getVolume(id, volume, input) : -1;
    if (status != 0) {
        qDebug() << "Failed to get volume, status:" << status;
        return false;
    }
    return true;
}

bool setAudioMute(unsigned int id, bool mute, bool input)
{
    const auto c = control();
    const int status = c ? c->setMute(id, mute, input) : -1;
    if (status != 0) {
        qDebug() << "Failed to set volume, status:" << status;
        return false;
    }
    return true;
}

bool getAudioMute(unsigned int id, bool& mute, bool input)
{
    const auto c = control();
    unsigned int flag = 0;
    const int status = c ? c->getMute(id, flag, input) : -1;
    if (status != 0) {
        qDebug() << "Failed to get volume, status:" << status;
        return false;
    }
    // Any nonzero flag counts as muted; on failure `mute` is never written.
    mute = flag != 0;
    return true;
}

bool setDeviceVolumeByName(const QString& name, float volume, bool input)
{
    const unsigned int id = lookUp(name, input);
    // Short-circuits, so an unknown name never reaches the control.
    return id != 0 && setAudioVolume(id, volume, input);
}

bool getDeviceVolumeByName(const QString& name, float& volume, bool input)
{
    const unsigned int id = lookUp(name, input);
    return id != 0 && getAudioVolume(id, volume, input);
}

bool setDeviceMuteByName(const QString& name, bool mute, bool input)
{
    const unsigned int id = lookUp(name, input);
    return id != 0 && setAudioMute(id, mute, input);
}

bool getDeviceMuteByName(const QString& name, bool& mute, bool input)
{
    const unsigned int id = lookUp(name, input);
    return id != 0 && getAudioMute(id, mute, input);
}

bool isDeviceAvailable(const QString& name, bool input)
{
    return lookUp(name, input) != 0;
}

} // namespace AVFUtils
