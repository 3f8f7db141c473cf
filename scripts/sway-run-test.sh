#!/usr/bin/env bash
# Runs a command against a private headless sway session whose tray is
# waybar's, a StatusNotifierItem host (watcher and host on the session's own
# D-Bus session bus). The command gets the session's XWayland display
# (DISPLAY, QT_QPA_PLATFORM=xcb), its bus (DBUS_SESSION_BUS_ADDRESS) and
# sway's IPC socket (SWAYSOCK); never the user's own session.
# sway refuses to run as root: run as root, the session runs as the system
# user tessary-session (made here when missing), with its own runtime
# folder, and lets root on its bus and display. A session that does not come
# up fails the run with the reason.
set -u
fail() {
  echo "sway-run-test: $*" >&2
  exit 1
}

for tool in sway swaymsg waybar Xwayland xhost dbus-daemon busctl; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (see the test-only packages in scripts/apt-packages.txt)"
done

if [[ $(id -u) == 0 ]]; then
  session_user=tessary-session
  PATH=$PATH:/usr/sbin:/sbin
  if ! id -u "$session_user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$session_user" || fail "could not create the user $session_user"
  fi
  as_user=(setpriv --reuid="$session_user" --regid="$session_user" --init-groups --)
  # The test's own TMPDIR is root's alone.
  tmp=$(mktemp -d -p /tmp tessary-sway.XXXXXX) || fail "no temporary folder"
  # XWayland, running as that user, cannot make the shared socket folder.
  [[ -d /tmp/.X11-unix ]] || install -d -m 1777 /tmp/.X11-unix
else
  session_user=$(id -un)
  as_user=()
  tmp=$(mktemp -d) || fail "no temporary folder"
fi
client_user=$(id -un)
runtime=$tmp/runtime
mkdir -m 700 "$runtime" "$tmp/config"

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

show_log() {
  echo "--- $1" >&2
  tail -n 40 "$tmp/$1" >&2
}

cat >"$tmp/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="$session_user"/>
    <allow user="$client_user"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
# sway writes its environment (WAYLAND_DISPLAY, DISPLAY, SWAYSOCK) once it
# serves; XWayland starts with its first client.
cat >"$tmp/sway.conf" <<EOF
xwayland enable
output HEADLESS-1 resolution 1280x1024 position 0 0
exec env >$tmp/session.env.part && mv $tmp/session.env.part $tmp/session.env
EOF
# A panel at the bottom, as on many desktops, with only the tray.
cat >"$tmp/waybar.json" <<'EOF'
{ "layer": "top", "position": "bottom", "height": 28, "modules-right": ["tray"], "tray": { "spacing": 4 } }
EOF
echo 'window#waybar { background: #303030; }' >"$tmp/waybar.css"
[[ ${#as_user[@]} -gt 0 ]] && chown -R "$session_user:" "$tmp"

session_env=(HOME="$tmp" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$tmp/config" PATH="$PATH"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus" NO_AT_BRIDGE=1)

"${as_user[@]}" env -i "${session_env[@]}" dbus-daemon --config-file="$tmp/bus.conf" --nofork \
  >"$tmp/bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -S "$runtime/bus" ]] && break
  kill -0 "${pids[0]}" 2>/dev/null || { show_log bus.log; fail "dbus-daemon exited"; }
  sleep 0.1
done
[[ -S "$runtime/bus" ]] || { show_log bus.log; fail "the session bus did not start"; }

# No GPU and no input devices: software rendering into one virtual output.
"${as_user[@]}" env -i "${session_env[@]}" WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=1 \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway --config "$tmp/sway.conf" >"$tmp/sway.log" 2>&1 &
sway=$!
pids+=("$sway")
for _ in $(seq 200); do
  [[ -s "$tmp/session.env" ]] && break
  kill -0 "$sway" 2>/dev/null || { show_log sway.log; fail "sway exited before serving"; }
  sleep 0.1
done
[[ -s "$tmp/session.env" ]] || { show_log sway.log; fail "sway did not start"; }
value() { sed -n "s/^$1=//p" "$tmp/session.env"; }
wayland_display=$(value WAYLAND_DISPLAY)
display=$(value DISPLAY)
swaysock=$(value SWAYSOCK)
[[ -n "$wayland_display" && -n "$display" && -n "$swaysock" ]] ||
  { show_log sway.log; fail "sway gave no Wayland display, X display or IPC socket"; }

# XWayland lets in only its own user: let the client's in too.
allowed=0
for _ in $(seq 100); do
  if "${as_user[@]}" env -i "${session_env[@]}" DISPLAY="$display" \
    xhost "+si:localuser:$client_user" >"$tmp/xhost.log" 2>&1; then
    allowed=1
    break
  fi
  kill -0 "$sway" 2>/dev/null || break
  sleep 0.1
done
[[ $allowed == 1 ]] || { show_log xhost.log; show_log sway.log; fail "XWayland did not start"; }

"${as_user[@]}" env -i "${session_env[@]}" WAYLAND_DISPLAY="$wayland_display" SWAYSOCK="$swaysock" \
  waybar --config "$tmp/waybar.json" --style "$tmp/waybar.css" >"$tmp/waybar.log" 2>&1 &
waybar=$!
pids+=("$waybar")
bus=(busctl --address="unix:path=$runtime/bus")
hosted=0
for _ in $(seq 200); do
  if "${bus[@]}" get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered 2>/dev/null | grep -q true; then
    hosted=1
    break
  fi
  kill -0 "$waybar" 2>/dev/null || break
  sleep 0.1
done
[[ $hosted == 1 ]] || { show_log waybar.log; fail "waybar's tray did not register as StatusNotifier host"; }
echo "sway-run-test: sway $(swaymsg --socket "$swaysock" -t get_version -r | sed -n 's/.*"human_readable": "\(.*\)",/\1/p')," \
  "XWayland on $display, waybar's tray hosting on $runtime/bus"

export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus" SWAYSOCK=$swaysock QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
"$@"
status=$?
if [[ $status != 0 ]]; then
  show_log sway.log
  show_log waybar.log
fi
exit $status
