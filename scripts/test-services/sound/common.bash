# Helpers of the private sound servers (sourced). Every wait here has a
# deadline: a server that never starts or never answers fails the run with
# its log instead of hanging it.

# Runs a program with a deadline; its own status, or 124 when it ran out.
sound_within() {
    local seconds=$1
    shift
    timeout --kill-after=2 "$seconds" "$@"
}

# Runs the check (a command or function) every 50 ms until it succeeds, for
# at most `seconds`. The checks bound their own calls, so a server that
# accepts a connection and never answers cannot stall the loop.
sound_wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    while ((SECONDS < deadline)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    "$@" >/dev/null 2>&1
}

# Starts a daemon in the background with its log and pid file in `dir`; the
# test run ends it.
sound_spawn() {
    local dir=$1 name=$2
    shift 2
    "$@" >"$dir/$name.log" 2>&1 &
    echo $! >"$dir/$name.pid"
    services_pid_files+=("$dir/$name.pid")
}

# Prints `message` and the tails of the logs in `dir`; always fails.
sound_fail() {
    local dir=$1
    shift
    echo "$* (its logs follow)" >&2
    local log
    for log in "$dir"/*.log; do
        [[ -f "$log" ]] || continue
        echo "--- ${log##*/}" >&2
        tail -n 30 "$log" >&2
    done
    return 1
}

sound_pactl_answers() {
    sound_within 5 pactl info
}

# Whether every tool is on PATH.
sound_have() {
    local who=$1 tool
    shift
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "$who: $tool missing (scripts/setup.sh installs it)" >&2
            return 1
        fi
    done
}

# The virtual audio device, as the application creates it: a mono null sink
# and a mono source remapped from its monitor (recording programs list
# sources, not monitors), both described "Tessary vMicrophone". Needs
# PULSE_SERVER.
sound_load_virtual_device() {
    sound_within 10 pactl load-module module-null-sink sink_name=tessary_vmic \
        rate=48000 channels=1 format=s16le \
        "sink_properties='device.description=\"Tessary vMicrophone\"'" >/dev/null || return 1
    sound_within 10 pactl load-module module-remap-source source_name=tessary_vmic_input \
        master=tessary_vmic.monitor channels=1 channel_map=mono \
        "source_properties='device.description=\"Tessary vMicrophone\"'" >/dev/null
}
