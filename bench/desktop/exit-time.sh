#!/usr/bin/env bash
# How long the program takes to end once its window has closed: started on a private X server
# under openbox, closed with Alt+F4 on the real keyboard, three times over. The time from the
# key to the window's going away and from then to the end of the process are printed apart.
#   bench/desktop/exit-time.sh [path/to/trevlo]     (default: the release build)
# Needs the test packages (scripts/deps.sh test). The settings go to a folder of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
app=$(realpath "${1:-build/release/app/trevlo}")
[ -x "$app" ] || { echo "no program at $app (cmake --preset release && cmake --build build/release --target trevlo)" >&2; exit 1; }
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME=$config JACK_NO_START_SERVER=1
# The part that runs on the X server: one start and close, figures in milliseconds.
round=$(cat <<'ROUND'
set -euo pipefail
now() { date +%s%N; }
"$1" >/dev/null 2>&1 &
pid=$!
win=$(xdotool search --sync --onlyvisible --name '^Trevlo$' | head -1)
sleep 2
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
pressed=$(now)
xdotool key alt+F4
while xdotool search --onlyvisible --name '^Trevlo$' >/dev/null 2>&1; do sleep 0.005; done
gone=$(now)
wait "$pid"
ended=$(now)
echo "$(( (gone - pressed) / 1000000 )) $(( (ended - gone) / 1000000 ))"
ROUND
)
for i in 1 2 3; do
  read -r closing ending < <(timeout 60 tests/app/x11-session.sh --wm -- bash -c "$round" round "$app")
  echo "run $i: Alt+F4 to window gone: $closing ms; window gone to process end: $ending ms"
done
