#pragma once

#include "platform/AudioDeviceControl.h"

#include <QStringList>

#include <mutex>
#include <optional>

namespace platform::sim {

// The system's audio devices as a scriptable table. Every call is recorded
// ("setVolume 2 0.15 input"), so tests can check what a component asked for.
class AudioDeviceControl final : public platform::AudioDeviceControl {
public:
    enum class Operation { SetVolume, GetVolume, SetMute, GetMute };

    struct SimDevice {
        unsigned int id = 0;
        QString name;
        bool input = false;  // present in the input scope
        bool output = false; // present in the output scope
        float inputVolume = 1.0f;
        float outputVolume = 1.0f;
        unsigned int inputMute = 0;
        unsigned int outputMute = 0;
    };

    // The simulated product's devices, in this order.
    static constexpr unsigned int kCameraMicrophoneId = 1; // "Tessary Camera Microphone", input
    static constexpr unsigned int kVirtualDeviceId = 2;    // "Tessary vMicrophone", input and output

    AudioDeviceControl();

    int listDevices(bool input, QList<Device>& devices, ListStage& failedAt) override;
    int setVolume(unsigned int id, float volume, bool input) override;
    int getVolume(unsigned int id, float& volume, bool input) override;
    int setMute(unsigned int id, bool mute, bool input) override;
    int getMute(unsigned int id, unsigned int& mute, bool input) override;
    bool prefersPulledPlayback() override;

    // Appends a device; returns its id.
    unsigned int addDevice(const QString& name, bool input, bool output);
    // Unplugs a device.
    void removeDevice(unsigned int id);
    void removeAllDevices();
    std::optional<SimDevice> device(unsigned int id) const;
    // Sets a device's state as the system would report it.
    void setDeviceVolume(unsigned int id, bool input, float volume);
    void setDeviceMuteFlag(unsigned int id, bool input, unsigned int flag);

    // What prefersPulledPlayback() answers (false unless set).
    void setPrefersPulledPlayback(bool pulled);

    // Nonzero: the listing fails at that stage with that status.
    void setListFailure(int status, ListStage stage = ListStage::List);
    // Nonzero: every such call fails with that status.
    void setFailure(Operation operation, int status);

    QStringList calls() const;
    void clearCalls();

private:
    SimDevice* findLocked(unsigned int id, bool input);
    int failureLocked(Operation operation) const;

    mutable std::mutex _mutex;
    QList<SimDevice> _devices;
    unsigned int _nextId = 1;
    int _listStatus = 0;
    ListStage _listStage = ListStage::List;
    int _failures[4] = {0, 0, 0, 0};
    QStringList _calls;
    bool _prefersPulledPlayback = false;
};

} // namespace platform::sim
