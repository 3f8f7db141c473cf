/*
 * Simulates the system's audio device table for tests, with every member guarded by one mutex.
 * Each interface call first logs itself to `_calls`, then returns any status injected for that
 * operation, and only then looks up the device within the requested input or output scope.
 * Test-side methods add or remove devices and set device state without being logged. Ids come from
 * a counter that only increases, so a removed id is never handed out again.
 */
#include "platform/sim/AudioDeviceControl.h"

namespace platform::sim {

namespace {

// A status the simulated system returns for an unknown device or scope.
constexpr int kNoSuchDevice = 0x21646576; // '!dev'

QString scopeName(bool input)
{
    return input ? QStringLiteral("input") : QStringLiteral("output");
}

} // namespace

// `_nextId` starts at 1, so this order gives the ids 1 and 2 that the header's constants name.
AudioDeviceControl::AudioDeviceControl()
{
    addDevice(QStringLiteral("Tessary Camera Microphone"), true, false);
    addDevice(QStringLiteral("Tessary vMicrophone"), true, true);
}

int AudioDeviceControl::listDevices(bool input, QList<Device>& devices, ListStage& failedAt)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls << QStringLiteral("listDevices %1").arg(scopeName(input));
    // The call is logged before this check, so failed listings are still recorded. On failure
    // `devices` is left as it was; on success `failedAt` is left untouched.
    if (_listStatus != 0) {
        failedAt = _listStage;
        return _listStatus;
    }
    devices.clear();
    // Devices are returned in insertion order, filtered to the requested scope.
    for (const SimDevice& d : std::as_const(_devices)) {
        if (input ? d.input : d.output)
            devices.append(Device{d.id, d.name});
    }
    return 0;
}

int AudioDeviceControl::setVolume(unsigned int id, float volume, bool input)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls << QStringLiteral("setVolume %1 %2 %3").arg(id).arg(double(volume)).arg(scopeName(input));
    // An injected failure takes precedence over lookup, so it is returned even for an unknown id.
    if (int status = failureLocked(Operation::SetVolume))
        return status;
    SimDevice* d = findLocked(id, input);
    // A device that exists but lacks this scope is reported the same as an unknown id.
    if (!d)
        return kNoSuchDevice;
    (input ? d->inputVolume : d->outputVolume) = volume;
    return 0;
}

int AudioDeviceControl::getVolume(unsigned int id, float& volume, bool input)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls << QStringLiteral("getVolume %1 %2").arg(id).arg(scopeName(input));
    if (int status = failureLocked(Operation::GetVolume))
        return status;
    SimDevice* d = findLocked(id, input);
    if (!d)
        return kNoSuchDevice;
    volume = input ? d->inputVolume : d->outputVolume;
    return 0;
}

int AudioDeviceControl::setMute(unsigned int id, bool mute, bool input)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls << QStringLiteral("setMute %1 %2 %3").arg(id).arg(mute ? 1 : 0).arg(scopeName(input));
    if (int status = failureLocked(Operation::SetMute))
        return status;
    SimDevice* d = findLocked(id, input);
    if (!d)
        return kNoSuchDevice;
    (input ? d->inputMute : d->outputMute) = mute ? 1 : 0;
    return 0;
}

int AudioDeviceControl::getMute(unsigned int id, unsigned int& mute, bool input)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls << QStringLiteral("getMute %1 %2").arg(id).arg(scopeName(input));
    if (int status = failureLocked(Operation::GetMute))
        return status;
    SimDevice* d = findLocked(id, input);
    if (!d)
        return kNoSuchDevice;
    // Returns the raw flag, which `setDeviceMuteFlag` can set to values other than 0 and 1.
    mute = input ? d->inputMute : d->outputMute;
    return 0;
}

unsigned int AudioDeviceControl::addDevice(const QString& name, bool input, bool output)
{
    std::lock_guard<std::mutex> lock(_mutex);
    SimDevice d;
    // Ids are not reused after removal.
    d.id = _nextId++;
    d.name = name;
    d.input = input;
    d.output = output;
    _devices.append(d);
    return d.id;
}

void AudioDeviceControl::removeDevice(unsigned int id)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // An unknown id is a no-op.
    _devices.removeIf([id](const SimDevice& d) { return d.id == id; });
}

void AudioDeviceControl::removeAllDevices()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _devices.clear();
}

// Finds the device by id alone, whatever its scope, and returns a copy taken under the lock.
std::optional<AudioDeviceControl::SimDevice> AudioDeviceControl::device(unsigned int id) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (const SimDevice& d : _devices) {
        if (d.id == id)
            return d;
    }
    return std::nullopt;
}

void AudioDeviceControl::setDeviceVolume(unsigned int id, bool input, float volume)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Unknown ids and wrong-scope devices are ignored silently, and nothing is logged.
    if (SimDevice* d = findLocked(id, input))
        (input ? d->inputVolume : d->outputVolume) = volume;
}

void AudioDeviceControl::setDeviceMuteFlag(unsigned int id, bool input, unsigned int flag)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (SimDevice* d = findLocked(id, input))
        (input ? d->inputMute : d->outputMute) = flag;
}

// A status of 0 makes listing succeed again.
void AudioDeviceControl::setListFailure(int status, ListStage stage)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _listStatus = status;
    _listStage = stage;
}

void AudioDeviceControl::setFailure(Operation operation, int status)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Indexed by the enum's order, which has exactly four values matching `_failures`' four
    // entries.
    _failures[int(operation)] = status;
}

QStringList AudioDeviceControl::calls() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
}

void AudioDeviceControl::clearCalls()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.clear();
}

// The caller must hold `_mutex`. The first id match decides the result: it returns nullptr if that
// device lacks the scope.
AudioDeviceControl::SimDevice* AudioDeviceControl::findLocked(unsigned int id, bool input)
{
    for (SimDevice& d : _devices) {
        if (d.id == id)
            return (input ? d.input : d.output) ? &d : nullptr;
    }
    return nullptr;
}

int AudioDeviceControl::failureLocked(Operation operation) const
{
    // 0 means the operation is not failing.
    return _failures[int(operation)];
}

bool AudioDeviceControl::prefersPulledPlayback()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _prefersPulledPlayback;
}

void AudioDeviceControl::setPrefersPulledPlayback(bool pulled)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _prefersPulledPlayback = pulled;
}

} // namespace platform::sim
