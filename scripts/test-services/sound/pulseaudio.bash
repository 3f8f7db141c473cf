# A private PulseAudio daemon (sourced by ../sound-server.sh), reachable only
# through the test run's own XDG_RUNTIME_DIR, never the user's sound server.

pulseaudio_start() {
    sound_have pulseaudio pulseaudio pactl timeout || return 1
    local dir="$XDG_RUNTIME_DIR/tessary-pulse"
    mkdir -p "$dir"
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    # No configuration files, no autospawn, no idle exit; anonymous access is
    # safe because the socket sits in the private 0700 runtime directory.
    sound_spawn "$dir" daemon pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --load="module-native-protocol-unix auth-anonymous=1"
    sound_wait_for 30 sound_pactl_answers \
        || { sound_fail "$dir" "pulseaudio: the private daemon did not answer within 30 s"; return 1; }
    sound_load_virtual_device \
        || { sound_fail "$dir" "pulseaudio: the virtual audio device did not load"; return 1; }
    export TESSARY_TEST_PULSE_SERVER=$PULSE_SERVER
}
