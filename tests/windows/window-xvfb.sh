#!/usr/bin/env bash
# trevlo.exe as a user meets it: the real Windows platform plugin under Wine on a private Xvfb
# screen. The main window shows, Ctrl+Q closes it, the program ends with status 0, and its
# placement is then in the registry under the program's key, as text.
#   window-xvfb.sh PREFIX QT_BIN TREVLO_EXE
set -euo pipefail
prefix=$1 qt_bin=$2 exe=$3
here=$(cd "$(dirname "$0")" && pwd)

for n in $(seq 150 250); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break
done
Xvfb :$n -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -z "$app" ] || kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -e /tmp/.X11-unix/X$n ] && break
  sleep 0.1
done
export DISPLAY=:$n QT_QPA_PLATFORM=windows
# Windows are made through the desktop process of the prefix's wineserver, which knows the
# display it was started with: the server that the offscreen tests left running knows none.
WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
WINEPREFIX=$prefix /usr/lib/wine/wineserver -w 2>/dev/null || true

"$here/wine-run.sh" "$prefix" "$qt_bin" reg delete "HKCU\\Software\\Harvik\\Tolmar's Trevlo" /f \
  >/dev/null 2>&1 || true
"$here/wine-run.sh" "$prefix" "$qt_bin" "$exe" &
app=$!

# A first start in a new prefix builds Wine's font cache, which takes long on a loaded machine.
started=$SECONDS
window=
for _ in $(seq 900); do
  window=$(xdotool search --onlyvisible --name '^Trevlo$' 2>/dev/null | head -n1) || true
  [ -n "$window" ] && break
  sleep 0.2
done
if [ -z "$window" ]; then
  echo "FAIL: no visible window named Trevlo within 180 s"
  exit 1
fi
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
echo "the main window shows ($geometry) after $((SECONDS - started)) s"

# The splash sits on top for its three seconds; the main window takes the keys after it.
sleep 4
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --window "$window" ctrl+q
status=
for _ in $(seq 150); do
  if ! kill -0 "$app" 2>/dev/null; then
    wait "$app" && status=0 || status=$?
    break
  fi
  sleep 0.2
done
app_pid=$app
app=
if [ -z "$status" ]; then
  kill "$app_pid" 2>/dev/null || true
  echo "FAIL: Ctrl+Q did not end trevlo.exe within 30 s"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL: trevlo.exe ended with status $status"
  exit 1
fi
echo "Ctrl+Q closed it, status 0"

query=$("$here/wine-run.sh" "$prefix" "$qt_bin" reg query "HKCU\\Software\\Harvik\\Tolmar's Trevlo\\Current")
for value in Top Left Height Width State Visible Style; do
  if ! grep -qE "^ +$value +REG_SZ +-?[0-9]+" <<<"$query"; then
    echo "FAIL: the placement value $value is not stored as text; reg query says:"
    echo "$query"
    exit 1
  fi
done
echo "the placement is in the registry: $(grep -E ' (Width|Height) ' <<<"$query" | tr -s ' ' | tr '\n' ' ')"
