#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb), through Qt's xcb platform: the real clipboard
# and, with --wm, a real window manager (openbox) that frames, places and maximises windows.
#   x11-session.sh [--wm] [--screen WxH] -- command [args...]
set -euo pipefail
wm=0
screen=1024x768
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# A display number nobody uses: Xvfb writes the one it took to the file descriptor given.
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 "${screen}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! read -r -t 30 -u "$dfd" num; then
  echo "x11-session: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$num"

if [ "$wm" = 1 ]; then
  # Openbox's own configuration, never the user's.
  XDG_CONFIG_HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  # A window manager announces itself on the root window once it manages the screen.
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
  if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "x11-session: openbox did not start" >&2
    cat "$work/openbox.log" >&2
    exit 1
  fi
fi

export QT_QPA_PLATFORM=xcb
# Not exec: the trap ends the servers when the command has ended.
status=0
"$@" || status=$?
exit "$status"
