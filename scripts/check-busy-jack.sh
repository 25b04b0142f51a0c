#!/usr/bin/env bash
# Runs the test command while 8 other JACK servers run on the machine (jackd2's most), then
# checks that the run left no server, shared-memory segment or state folder of its own.
#   scripts/check-busy-jack.sh [CTEST_ARGS...]    e.g. -L external
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
export JACK_NO_START_SERVER=1
pids=()
stop_others() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null || true; }
trap stop_others EXIT
for n in $(seq 8); do
  name=trevlo-busy-$$-$n
  jackd -n "$name" -r -p 64 -d dummy -r 48000 -p 256 >/dev/null 2>&1 </dev/null &
  pids+=($!)
  for _ in $(seq 100); do JACK_DEFAULT_SERVER=$name jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done
done
running=0
for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && running=$((running + 1)); done
echo "$running other JACK servers run"
if [ "$running" -ne 8 ]; then
  echo "the check needs 8 other servers: a stale JACK registry in /dev/shm (from a server that was killed) can refuse them"
  exit 1
fi
status=0
scripts/test.sh "$@" || status=$?
# Our servers' names carry a hash of the build folder (tests/CMakeLists.txt).
hash=$(printf '%s' "$PWD/build/asan" | sha1sum | cut -c1-8)
left=$(ls /dev/shm | grep -c "trevlo-test-$hash\|trevlo-no-server-$hash" || true)
# The fixtures keep a pid file while their server runs.
procs=$( (ls build/*/jackd/jackd.pid build/*/pipewire-*/pipewire.pids 2>/dev/null || true) | wc -l)
folders=$( (ls -d build/*/pipewire-*/run 2>/dev/null || true) | wc -l)
echo "left behind: $left shared-memory entries, $procs servers, $folders PipeWire runtime folders"
[ "$left" -eq 0 ] && [ "$procs" -eq 0 ] && [ "$folders" -eq 0 ] || status=1
exit $status
