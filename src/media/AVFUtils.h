#pragma once

#include <QString>

// Hardware volume and mute of the system's audio devices, found by name.
// `input` picks the input scope (capture devices) or the output scope
// (playback devices). Stateless; safe on any thread. Ids are 0 for none.
namespace AVFUtils {

// The first device in the system's order whose trimmed name starts with
// `name`, compared case-insensitively; 0 when none does.
unsigned int getAudioDeviceIdByName(const QString& name, bool input);

// Volumes are scalars from 0.0 to 1.0.
bool setAudioVolume(unsigned int id, float volume, bool input);
bool getAudioVolume(unsigned int id, float& volume, bool input);
bool setAudioMute(unsigned int id, bool mute, bool input);
// `mute` is left as it is when the read fails.
bool getAudioMute(unsigned int id, bool& mute, bool input);

// Look the device up by the trimmed `name`, then act as above.
bool setDeviceVolumeByName(const QString& name, float volume, bool input);
bool getDeviceVolumeByName(const QString& name, float& volume, bool input);
bool setDeviceMuteByName(const QString& name, bool mute, bool input);
bool getDeviceMuteByName(const QString& name, bool& mute, bool input);
bool isDeviceAvailable(const QString& name, bool input);

} // namespace AVFUtils
