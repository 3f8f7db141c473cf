# Sourced by scripts/test.sh: the private sound server for the tests labelled
# "audio", carrying the virtual audio device "Tessary vMicrophone". Clients
# of the test run (Qt Multimedia, libpulse, pactl) reach it through
# PULSE_SERVER; the tests that need it skip unless TESSARY_TEST_PULSE_SERVER
# is set. The user's own sound server is never used.
#
# TESSARY_SOUND_SERVER picks the server: "pulseaudio" or "pipewire" for
# every test; unset, the run uses PulseAudio and scripts/test.sh repeats the
# audio tests on PipeWire (sound_server_start pipewire).

sound_dir=$(dirname "${BASH_SOURCE[0]}")/sound
# shellcheck source=sound/common.bash
source "$sound_dir/common.bash"
# shellcheck source=sound/pulseaudio.bash
source "$sound_dir/pulseaudio.bash"
# shellcheck source=sound/pipewire.bash
source "$sound_dir/pipewire.bash"
unset sound_dir

# Starts `server` in the current XDG_RUNTIME_DIR and says how long it took.
sound_server_start() {
    local server=$1 started=$EPOCHREALTIME
    case $server in
        pulseaudio) pulseaudio_start || return 1 ;;
        pipewire) pipewire_start || return 1 ;;
        *)
            echo "test: TESSARY_SOUND_SERVER is \"$server\"; use pulseaudio or pipewire" >&2
            return 1
            ;;
    esac
    local ms=$(((${EPOCHREALTIME/./} - ${started/./}) / 1000))
    echo "test: private $server ready in $ms ms"
}

sound_server_start "${TESSARY_SOUND_SERVER:-pulseaudio}"
