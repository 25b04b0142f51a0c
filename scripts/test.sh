#!/usr/bin/env bash
# Builds the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer and runs it,
# then runs the tests labelled "tsan" in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
cmake --preset dev-asan >/dev/null
cmake --build build/asan -j"$jobs"
# A test that fails is run once more: the MIDI tests cross a real JACK server, third-party
# clients and a VM on a machine that may be busy, and one stray scheduling stall must not hide
# the rest of the run. A second failure fails the run; ctest's output shows every failed try.
ctest --test-dir build/asan --output-on-failure -j"$jobs" --timeout 600 --repeat until-pass:2
cmake --preset dev-tsan >/dev/null
cmake --build build/tsan --target tsan_tests -j"$jobs"
ctest --test-dir build/tsan --output-on-failure -L tsan -j"$jobs" --timeout 600 --repeat until-pass:2
