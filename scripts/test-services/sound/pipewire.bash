# A private PipeWire (sourced by ../sound-server.sh): pipewire, wireplumber
# and pipewire-pulse on a session bus of their own, reachable only through
# the test run's own XDG_RUNTIME_DIR. The test instance leaves the machine
# alone: no sound card, camera or Bluetooth monitors, no stream restore, no
# real-time priority, its own configuration and state folders.
#
# Needs an XDG_RUNTIME_DIR that no other sound server uses: both serve the
# PulseAudio protocol on $XDG_RUNTIME_DIR/pulse/native.

pipewire_is_pulse_server() {
    sound_pactl_answers 2>/dev/null | grep -q '^Server Name: PulseAudio (on PipeWire'
}

# WirePlumber links the remapped source to the sink's monitor on its own
# time; a recording before that hears nothing.
pipewire_source_linked() {
    sound_within 5 pw-link -l 2>/dev/null | grep -q 'input\.tessary_vmic_input:'
}

pipewire_start() {
    sound_have pipewire pipewire wireplumber pipewire-pulse pw-link dbus-daemon pactl setpriv timeout || return 1
    local dir="$XDG_RUNTIME_DIR/tessary-pipewire"
    mkdir -p "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/bluetooth.lua.d" "$dir/state"

    # WirePlumber needs a session bus; this one activates no services, so
    # nothing on it starts programs of the machine.
    cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    # WirePlumber 0.4 runs its main.lua.d and bluetooth.lua.d fragments in
    # file-name order: these come after the stock settings (50-*) and before
    # 90-enable-all.lua acts on them.
    cat >"$dir/config/wireplumber/main.lua.d/60-tessary-test.lua" <<'EOF'
-- The test instance owns no device of the machine and remembers nothing:
-- stream restore keys on media.name, and every pipe source is named "pipe",
-- so one test's stream volume would come back on the next test's source.
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
stream_defaults.enabled = false
EOF
    cat >"$dir/config/wireplumber/bluetooth.lua.d/60-tessary-test.lua" <<'EOF'
bluez_monitor.enabled = false
EOF

    local -a env=(env XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" PIPEWIRE_RUNTIME_DIR="$XDG_RUNTIME_DIR"
                  XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
                  DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" DISPLAY= WAYLAND_DISPLAY=)
    # No real-time scheduling or raised priority, even as root; and none
    # through the machine's RTKit either, which PipeWire asks over the system
    # bus when it cannot set them itself (DISABLE_RTKIT keeps it off that bus).
    local -a plain=(env DISABLE_RTKIT=1 setpriv --bounding-set=-sys_nice --)

    sound_spawn "$dir" dbus "${env[@]}" dbus-daemon --nofork --nopidfile --config-file="$dir/bus.conf"
    sound_wait_for 30 test -S "$dir/bus" \
        || { sound_fail "$dir" "pipewire: the private session bus did not start within 30 s"; return 1; }
    sound_spawn "$dir" pipewire "${env[@]}" "${plain[@]}" pipewire
    sound_wait_for 30 test -S "$XDG_RUNTIME_DIR/pipewire-0" \
        || { sound_fail "$dir" "pipewire: the daemon did not start within 30 s"; return 1; }
    sound_spawn "$dir" wireplumber "${env[@]}" "${plain[@]}" wireplumber
    sound_spawn "$dir" pipewire-pulse "${env[@]}" "${plain[@]}" pipewire-pulse

    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    sound_wait_for 30 pipewire_is_pulse_server \
        || { sound_fail "$dir" "pipewire: pipewire-pulse did not answer as a PulseAudio server within 30 s"; return 1; }
    sound_load_virtual_device \
        || { sound_fail "$dir" "pipewire: the virtual audio device did not load"; return 1; }
    sound_wait_for 30 pipewire_source_linked \
        || { sound_fail "$dir" "pipewire: WirePlumber did not link the virtual audio device's source within 30 s"; return 1; }
    export TESSARY_TEST_PULSE_SERVER=$PULSE_SERVER
}
