#!/usr/bin/env bash
# Runs a command on a private Xvfb display (a free number picked by the
# server) with openbox managing its windows; never on the user's display.
# TESSARY_XVFB_TRAY=1 also starts trayer, a tray host (XEmbed) at the top right.
# TESSARY_XVFB_SCREEN sets the screen (default 1280x1024x24).
set -u
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "${TESSARY_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp \
  3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
wm=
tray=
cleanup() {
  [[ -n "$tray" ]] && kill "$tray" 2>/dev/null
  [[ -n "$wm" ]] && kill "$wm" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

for _ in $(seq 200); do
  [[ -s "$tmp/display" ]] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[[ -s "$tmp/display" ]] || { echo "xvfb-run-test: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"
export QT_QPA_PLATFORM=xcb

openbox --sm-disable --startup "touch $tmp/wm-ready" >"$tmp/openbox.log" 2>&1 &
wm=$!
# Windows mapped before the window manager runs are taken over later and may
# miss their first paint: start the test once openbox manages the screen.
for _ in $(seq 200); do
  [[ -e "$tmp/wm-ready" ]] && break
  kill -0 "$wm" 2>/dev/null || { cat "$tmp/openbox.log" >&2; exit 1; }
  sleep 0.1
done
[[ -e "$tmp/wm-ready" ]] || { echo "xvfb-run-test: openbox did not start" >&2; exit 1; }

if [[ "${TESSARY_XVFB_TRAY:-0}" == 1 ]]; then
  # A tray host started before the window manager runs may never map its panel.
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  # The tray over the XEmbed protocol: no StatusNotifier host on a bus.
  env -u DBUS_SESSION_BUS_ADDRESS trayer --edge top --align right --widthtype request --height 24 \
    --SetDockType true --SetPartialStrut true --expand true >"$tmp/trayer.log" 2>&1 &
  tray=$!
  # Its panel shows once it serves the tray.
  for _ in $(seq 200); do
    xdotool search --onlyvisible --limit 1 --class trayer >/dev/null 2>&1 && break
    kill -0 "$tray" 2>/dev/null || { wait "$tray"; echo "xvfb-run-test: trayer exited with $?" >&2; break; }
    sleep 0.1
  done
  if ! xdotool search --onlyvisible --limit 1 --class trayer >/dev/null 2>&1; then
    echo "xvfb-run-test: trayer did not start" >&2
    cat "$tmp/trayer.log" >&2
    exit 1
  fi
  unset DBUS_SESSION_BUS_ADDRESS
fi

# Tests pause the window manager with it, to be slow on purpose.
export TESSARY_XVFB_WM_PID=$wm
"$@"
status=$?
exit $status
