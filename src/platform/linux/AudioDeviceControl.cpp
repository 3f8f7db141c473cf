/*
 * Reads and changes the volume and mute state of PulseAudio sinks (output) and sources (input),
 * and lists them. Each public method opens its own PulseSession, connects, issues one asynchronous
 * introspection or set operation whose C callback fills a struct on the stack, and blocks in
 * session.wait until it completes. Device ids are PulseAudio indexes plus one, so 0 is refused
 * before any index is formed. setVolume first queries the device so the new volume has the
 * device's channel count. Every method returns 0 on success or a PulseAudio error code.
 */
#include "platform/linux/AudioDeviceControl.h"

#include "platform/linux/PulseSession.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

#include <algorithm>
#include <cmath>

namespace platform::lnx {

namespace {

// What one device query yields.
struct DeviceState {
    // Stays false when the server only sent the end-of-list call, which queryDevice turns into
    // PA_ERR_NOENTITY.
    bool found = false;
    int error = 0;
    pa_cvolume volume{};
    int mute = 0;
};

// One template serves both pa_source_info and pa_sink_info, which share the volume and mute field
// names. A negative eol carries an error, a positive eol ends the list, and only an eol of 0
// carries a device.
template <typename Info>
void collectState(pa_context* c, const Info* info, int eol, void* userdata)
{
    auto* state = static_cast<DeviceState*>(userdata);
    if (eol < 0) {
        state->error = pa_context_errno(c);
        return;
    }
    if (eol > 0 || !info)
        return;
    state->found = true;
    state->volume = info->volume;
    state->mute = info->mute;
}

// 0 with the device's state, or the reason it could not be read.
int queryDevice(PulseSession& session, unsigned int id, bool input, DeviceState& state)
{
    // With id 0, id - 1 would wrap to the largest uint32, which is PulseAudio's invalid index.
    if (id == 0)
        return PA_ERR_NOENTITY;
    const uint32_t index = id - 1;
    pa_operation* op = input
        ? pa_context_get_source_info_by_index(session.context(), index, collectState<pa_source_info>, &state)
        : pa_context_get_sink_info_by_index(session.context(), index, collectState<pa_sink_info>, &state);
    // A failed wait is returned before anything the callback recorded is looked at.
    if (int status = session.wait(op))
        return status;
    if (state.error)
        return state.error;
    return state.found ? 0 : PA_ERR_NOENTITY;
}

// Filled by recordSuccess from the flag the server sends back for a set operation.
struct Outcome {
    bool success = false;
};

void recordSuccess(pa_context*, int success, void* userdata)
{
    auto* outcome = static_cast<Outcome*>(userdata);
    outcome->success = success != 0;
}

// When the server reports failure, the session's own error code gives the reason, so a failure
// never returns 0.
int finish(PulseSession& session, pa_operation* op, const Outcome& outcome)
{
    if (int status = session.wait(op))
        return status;
    return outcome.success ? 0 : session.errorCode();
}

} // namespace

AudioDeviceControl::AudioDeviceControl(int timeoutMs)
    : _timeoutMs(timeoutMs)
{
}

// NaN also fails the test below and maps to muted; anything at or above 1 is clamped to the
// nominal volume.
unsigned int AudioDeviceControl::toPulseVolume(float volume)
{
    if (!(volume > 0.0f))
        return PA_VOLUME_MUTED;
    if (volume >= 1.0f)
        return PA_VOLUME_NORM;
    // The conversion rounds to the nearest step: take the first step that
    // reads back as at least the scalar asked for.
    pa_volume_t v = pa_sw_volume_from_linear(double(volume));
    // If the first conversion landed above the lowest step that still reads back at least the
    // scalar, step down to it; if it landed below the scalar, the next loop steps up. Either way
    // the result is the smallest step reading back at least the scalar.
    while (v > PA_VOLUME_MUTED && pa_sw_volume_to_linear(v - 1) >= double(volume))
        --v;
    while (v < PA_VOLUME_NORM && pa_sw_volume_to_linear(v) < double(volume))
        ++v;
    return v;
}

float AudioDeviceControl::fromPulseVolume(unsigned int volume)
{
    return float(pa_sw_volume_to_linear(volume));
}

// On failure failedAt names the stage and devices is left as it was; devices is replaced only on
// success.
int AudioDeviceControl::listDevices(bool input, QList<Device>& devices, ListStage& failedAt)
{
    PulseSession session(_timeoutMs);
    if (int status = session.connect()) {
        failedAt = ListStage::Connect;
        return status;
    }

    struct Listing {
        QList<Device> devices;
        int error = 0;
    } listing;

    pa_operation* op = nullptr;
    if (input) {
        op = pa_context_get_source_info_list(
            session.context(),
            [](pa_context* c, const pa_source_info* info, int eol, void* userdata) {
                auto* l = static_cast<Listing*>(userdata);
                if (eol < 0)
                    l->error = pa_context_errno(c);
                // Monitors are playback seen as capture, not microphones.
                if (eol != 0 || !info || info->monitor_of_sink != PA_INVALID_INDEX || !info->description)
                    return;
                // Index plus one, matching the ids the other methods take.
                l->devices.append(Device{info->index + 1, QString::fromUtf8(info->description)});
            },
            &listing);
    } else {
        op = pa_context_get_sink_info_list(
            session.context(),
            [](pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
                auto* l = static_cast<Listing*>(userdata);
                if (eol < 0)
                    l->error = pa_context_errno(c);
                if (eol != 0 || !info || !info->description)
                    return;
                l->devices.append(Device{info->index + 1, QString::fromUtf8(info->description)});
            },
            &listing);
    }
    // A wait failure takes precedence; otherwise an error the callback saw mid-list fails the
    // whole listing.
    int status = session.wait(op);
    if (status == 0)
        status = listing.error;
    if (status) {
        failedAt = ListStage::List;
        return status;
    }
    devices = listing.devices;
    return 0;
}

int AudioDeviceControl::setVolume(unsigned int id, float volume, bool input)
{
    PulseSession session(_timeoutMs);
    if (int status = session.connect())
        return status;
    DeviceState state;
    if (int status = queryDevice(session, id, input, state))
        return status;
    pa_cvolume cv;
    // Every channel gets the same level, and the channel count comes from the device so the volume
    // fits its channel map.
    pa_cvolume_set(&cv, state.volume.channels, toPulseVolume(volume));
    Outcome outcome;
    // id - 1 cannot wrap here: queryDevice already refused id 0.
    pa_operation* op = input
        ? pa_context_set_source_volume_by_index(session.context(), id - 1, &cv, recordSuccess, &outcome)
        : pa_context_set_sink_volume_by_index(session.context(), id - 1, &cv, recordSuccess, &outcome);
    return finish(session, op, outcome);
}

int AudioDeviceControl::getVolume(unsigned int id, float& volume, bool input)
{
    PulseSession session(_timeoutMs);
    if (int status = session.connect())
        return status;
    DeviceState state;
    if (int status = queryDevice(session, id, input, state))
        return status;
    // The loudest channel, as the system mixer's main slider shows it.
    volume = fromPulseVolume(pa_cvolume_max(&state.volume));
    return 0;
}

int AudioDeviceControl::setMute(unsigned int id, bool mute, bool input)
{
    // setMute skips the device query, so it must refuse id 0 itself.
    if (id == 0)
        return PA_ERR_NOENTITY;
    PulseSession session(_timeoutMs);
    if (int status = session.connect())
        return status;
    Outcome outcome;
    pa_operation* op = input
        ? pa_context_set_source_mute_by_index(session.context(), id - 1, mute ? 1 : 0, recordSuccess, &outcome)
        : pa_context_set_sink_mute_by_index(session.context(), id - 1, mute ? 1 : 0, recordSuccess, &outcome);
    return finish(session, op, outcome);
}

int AudioDeviceControl::getMute(unsigned int id, unsigned int& mute, bool input)
{
    PulseSession session(_timeoutMs);
    if (int status = session.connect())
        return status;
    DeviceState state;
    if (int status = queryDevice(session, id, input, state))
        return status;
    mute = unsigned(state.mute);
    return 0;
}

// Qt 6.4's PulseAudio sink asks the server to drain a written stream each
// time it runs dry, and pipewire-pulse plays nothing more until that is done.
bool AudioDeviceControl::prefersPulledPlayback()
{
    // False both when no server answers and when it is not PipeWire.
    PulseSession session(_timeoutMs);
    return session.connect() == 0 && isPipeWire(session);
}

} // namespace platform::lnx
