#!/usr/bin/env bash
# Builds Trevlo (release) and starts it, one line per step; the output of each step goes to a
# log whose path is printed when a step fails. Arguments go to trevlo (files to open).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=$PWD/build/run.log
: >"$log"
step() {
  local what=$1
  shift
  echo "$what..."
  if ! "$@" >>"$log" 2>&1; then
    echo "$what failed; the whole output is in $log" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}
step "Checking packages" scripts/deps.sh build
# Configured once; later builds re-run CMake by themselves when a CMakeLists.txt changed.
if [ ! -f build/release/CMakeCache.txt ]; then
  step "Configuring" cmake --preset release
fi
# At most 4 jobs: the machine is often shared with other builds.
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
step "Building" cmake --build build/release --target trevlo -j"$jobs"
echo "Starting Trevlo"
exec build/release/app/trevlo "$@"
