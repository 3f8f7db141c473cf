# Sourced by scripts/test.sh: a private PulseAudio daemon for the tests
# labelled "audio", reachable only through the test run's own
# XDG_RUNTIME_DIR, never the user's sound server. It carries the virtual
# audio device: a null sink described "Tessary vMicrophone" and a source
# remapped from its monitor under the same description, because recording
# programs list sources, not monitors.

pulse_start() {
    if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
        echo "pulseaudio: pulseaudio or pactl missing (scripts/setup.sh installs them)" >&2
        return 1
    fi
    local dir="$XDG_RUNTIME_DIR/tessary-pulse"
    mkdir -p "$dir"
    local server="unix:$XDG_RUNTIME_DIR/pulse/native"
    # No configuration files, no autospawn, no idle exit; anonymous access is
    # safe because the socket sits in the private 0700 runtime directory.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --load="module-native-protocol-unix auth-anonymous=1" \
        >"$dir/daemon.log" 2>&1 &
    echo $! >"$dir/daemon.pid"
    services_pid_files+=("$dir/daemon.pid")

    local i
    for ((i = 0; i < 100; i++)); do
        PULSE_SERVER=$server pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    if ! PULSE_SERVER=$server pactl info >/dev/null 2>&1; then
        echo "pulseaudio: the private daemon did not answer; its log:" >&2
        cat "$dir/daemon.log" >&2
        return 1
    fi

    PULSE_SERVER=$server pactl load-module module-null-sink sink_name=tessary_vmic \
        rate=48000 channels=1 format=s16le \
        "sink_properties='device.description=\"Tessary vMicrophone\"'" >/dev/null || return 1
    PULSE_SERVER=$server pactl load-module module-remap-source source_name=tessary_vmic_input \
        master=tessary_vmic.monitor \
        "source_properties='device.description=\"Tessary vMicrophone\"'" >/dev/null || return 1

    # Every client of the test run (Qt Multimedia, libpulse, pactl) goes
    # here; the tests that need the daemon skip unless this marker is set.
    export PULSE_SERVER=$server
    export TESSARY_TEST_PULSE_SERVER=$server
}

pulse_start
