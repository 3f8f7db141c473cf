#!/usr/bin/env bash
# Runs a command on a private Xvfb display (a free number picked by the
# server) with openbox managing its windows; never on the user's display.
set -u
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
  3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
wm=
cleanup() {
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

"$@"
status=$?
exit $status
