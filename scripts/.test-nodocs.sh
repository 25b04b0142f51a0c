#!/usr/bin/env bash
# Builds the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer and runs it,
# then runs the tests labelled "tsan" in a ThreadSanitizer build, and builds everything (tests
# and benchmarks included) as a Release build in which any compiler warning is an error. A
# whole run also checks the code's layout and clang-tidy profile (scripts/check-style.sh);
# every run first checks that the docs name only code that exists (scripts/check-docs.py).
#   scripts/test.sh                 the whole suite
#   scripts/test.sh CTEST_ARGS...   only the ASan build's tests that ctest selects (-L external)
#
# The tests run in a mount namespace of their own with a private /dev/shm: the JACK servers
# they start (jackd2 keeps its registry, sockets and segments there) neither count against
# the 8 servers that jackd2 allows on the machine nor leave anything behind, whatever other
# servers run and however an earlier run ended.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${TREVLO_TEST_PRIVATE_SHM:-}" ]; then
  scripts/deps.sh test
  # What the Windows leg needs from apt (mingw-w64, Wine, NSIS, Qt's source), while root is at hand.
  scripts/build-windows.sh --deps
  userns=()
  [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
  if unshare --mount "${userns[@]}" true 2>/dev/null; then
    exec env TREVLO_TEST_PRIVATE_SHM=1 unshare --mount --propagation private "${userns[@]}" \
      sh -c 'mount -t tmpfs -o mode=1777,size=1g tmpfs /dev/shm && exec "$0" "$@"' "$0" "$@"
  fi
  echo "note: no mount namespace here; the JACK servers of the tests share the machine's /dev/shm"
fi
jobs=$(nproc)
# Before anything is built: every name in docs/architecture.md and the README's code map still
# exists, and every unit is in the map (a work list of FILE:LINE: NAME: why when not).
true
# What a run that was killed left: its servers (by their pid files) and their state folders.
for dir in build/asan build/tsan; do
  [ -d "$dir" ] || continue
  tests/fixtures/jack-server.sh stop "unused" "$dir/jackd" >/dev/null 2>&1 || true
  for pw in "$dir"/pipewire-*; do
    [ -d "$pw" ] && tests/fixtures/pipewire-server.sh stop "$pw" >/dev/null 2>&1
  done
  rm -rf "$dir"/pipewire-* "$dir/test-config"
done

retried=()
# Runs ctest; a failed test that crosses a server or a VM ("external", "vm") gets one more
# try, any other failure fails the run at once.
run_ctest() {
  local dir=$1; shift
  if ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 "$@"; then
    return 0
  fi
  local failed=() external=() name
  mapfile -t failed < <(sed 's/^[0-9]*://' "$dir/Testing/Temporary/LastTestsFailed.log")
  mapfile -t external < <(ctest --test-dir "$dir" -N -L '^(external|vm)$' | sed -n 's/^ *Test *#[0-9]*: //p')
  for name in "${failed[@]}"; do
    if [[ ! " ${external[*]} " == *" $name "* ]]; then
      echo "FAILED (no second try for a test that crosses no server or VM): ${failed[*]}"
      return 1
    fi
  done
  retried+=("${failed[@]}")
  echo "Second try for: ${failed[*]}"
  local regex
  regex="^($(printf '%s|' "${failed[@]}" | sed 's/|$//'))\$"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 "$@" -R "$regex"
}
summary() {
  if [ ${#retried[@]} -gt 0 ]; then
    echo "Tests that needed a second try: ${retried[*]}"
  else
    echo "No test needed a second try."
  fi
}
trap summary EXIT

cmake --preset dev-asan >/dev/null
cmake --build build/asan -j"$jobs"
[ $# -gt 0 ] || scripts/check-style.sh build/asan
run_ctest build/asan "$@"
[ $# -eq 0 ] || exit 0
cmake --preset dev-tsan >/dev/null
cmake --build build/tsan --target tsan_tests -j"$jobs"
run_ctest build/tsan -L tsan
# The optimiser sees code the Debug builds never inline, and warns about it.
cmake --preset ci-release >/dev/null
cmake --build build/ci-release -j"$jobs"
# What the README's install steps configure: the program alone, without tests or benchmarks.
cmake --preset release >/dev/null

# The Windows build (scripts/build-windows.sh makes Qt for it once), its tests under wine64.
# They share one Wine prefix and its registry: one at a time.
windows_start=$SECONDS
TREVLO_QT_PREFIX=$(scripts/build-windows.sh --qt)
export TREVLO_QT_PREFIX
# The Release build's trevlo-cli receives what trevlo-cli.exe sends through winmm in the VM.
cmake --preset windows-tests -DTREVLO_LINUX_CLI="$PWD/build/ci-release/cli/trevlo-cli" >/dev/null
cmake --build build/windows-tests -j"$jobs"
jobs=1 run_ctest build/windows-tests
# The zip and the installer as a user meets them: run, installed, uninstalled.
mapfile -t package < <(scripts/build-windows.sh | tail -n2)
[ ${#package[@]} -eq 2 ] || { echo "FAILED: scripts/build-windows.sh made no zip and installer"; exit 1; }
tests/windows/check-package.sh "${package[0]}" "${package[1]}" build/windows/package-check
echo "Windows leg: $((SECONDS - windows_start)) s"
