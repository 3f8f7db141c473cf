#pragma once

#include <QList>
#include <QString>

namespace platform {

// Hardware volume and mute of the system's audio devices. The input scope
// holds the capture devices, the output scope the playback devices. Every
// call stands alone and may be made from any thread; results are 0 on
// success, otherwise a backend status code for the log.
class AudioDeviceControl {
public:
    struct Device {
        unsigned int id = 0; // never 0: 0 means no device
        QString name;
    };

    // What a failed listing could not do: reach the audio system at all, or
    // read its device list.
    enum class ListStage { Connect, List };

    virtual ~AudioDeviceControl() = default;

    // The devices of a scope in the system's order, with the names as the
    // system gives them (untrimmed).
    virtual int listDevices(bool input, QList<Device>& devices, ListStage& failedAt) = 0;
    // Volume as a scalar from 0.0 to 1.0.
    virtual int setVolume(unsigned int id, float volume, bool input) = 0;
    virtual int getVolume(unsigned int id, float& volume, bool input) = 0;
    virtual int setMute(unsigned int id, bool mute, bool input) = 0;
    // The raw flag: nonzero means muted.
    virtual int getMute(unsigned int id, unsigned int& mute, bool input) = 0;

    // Whether playback streams play best pulled by their sink, from a source
    // that never ends, rather than written to. Asks the audio system: it may
    // block for a round trip.
    virtual bool prefersPulledPlayback() = 0;
};

} // namespace platform
