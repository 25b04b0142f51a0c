#!/usr/bin/env bash
# Starts Trevlo on a private Xvfb screen and saves pictures of it:
#   <out>/startup-splash.png   the main window at its design size with the splash on top
#   <out>/main-window.png      the main window at its design size once the splash has gone
#   <out>/main-window-in-use.png  after typing into the outgoing pane, F4 and a splitter drag
# Usage: tools/screenshot.sh [out-dir]   (default docs/; TREVLO_BIN picks the executable)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
mkdir -p "$out"
bin=${TREVLO_BIN:-}
if [ -z "$bin" ]; then
  cmake --preset dev >/dev/null
  cmake --build build/dev --target trevlo -j"$(nproc)" >/dev/null
  bin=build/dev/app/trevlo
fi

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses: Xvfb writes the one it took to the file descriptor given.
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$dfd" num
export DISPLAY=":$num"

# Never the user's own settings; no JACK server is started for this.
export HOME="$work" XDG_CONFIG_HOME="$work/config" JACK_NO_START_SERVER=1
"$bin" >"$work/trevlo.log" 2>&1 &
app_pid=$!

wait_for() { # wait_for <seconds> <command...>
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { echo "timed out waiting for: $*" >&2; cat "$work/trevlo.log" >&2; exit 1; }
    sleep 0.1
  done
}
wait_for 30 xdotool search --onlyvisible --name '^Trevlo$'
wait_for 10 xdotool search --onlyvisible --name '^SplashForm1$'
main=$(xdotool search --onlyvisible --name '^Trevlo$' | head -1)
splash=$(xdotool search --onlyvisible --name '^SplashForm1$' | head -1)
sleep 0.5

geometry() { # x y w h of a window
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
read -r mx my mw mh < <(geometry "$main")
read -r sx sy sw sh < <(geometry "$splash")

# Both windows in one picture, with a margin of screen around them.
l=$(( (mx < sx ? mx : sx) - 8 )); t=$(( (my < sy ? my : sy) - 8 ))
r=$(( (mx + mw > sx + sw ? mx + mw : sx + sw) + 8 )); b=$(( (my + mh > sy + sh ? my + mh : sy + sh) + 8 ))
import -window root -crop "$((r - l))x$((b - t))+$l+$t" +repage "$out/startup-splash.png"

wait_for 20 bash -c "! xdotool search --onlyvisible --name '^SplashForm1\$'"
sleep 0.3
import -window root -crop "${mw}x${mh}+${mx}+${my}" +repage "$out/main-window.png"

# As a user: type a dump into the outgoing pane, press F4, drag the splitter.
xdotool mousemove $((mx + 100)) $((my + mh - 120)) click 1
xdotool type --delay 20 'F0 7E 7F 06 01 F7'
xdotool key Return
xdotool type --delay 20 '90 3C 40'
xdotool key F4
# Splitter1 stands right of the outgoing pane, half the client width in.
bar_x=$((mx + 7 + mw / 2 + 3)); bar_y=$((my + mh / 2))
xdotool mousemove "$bar_x" "$bar_y" mousedown 1
for dx in 10 20 30 40 50 60; do xdotool mousemove $((bar_x + dx)) "$bar_y"; sleep 0.05; done
xdotool mouseup 1
sleep 0.3
import -window root -crop "${mw}x${mh}+${mx}+${my}" +repage "$out/main-window-in-use.png"
echo "wrote $out/startup-splash.png $out/main-window.png $out/main-window-in-use.png (window ${mw}x${mh} at $mx,$my)"
