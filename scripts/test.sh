#!/usr/bin/env bash
# Builds the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer and runs it,
# then runs the tests labelled "tsan" in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
cmake --preset dev-asan >/dev/null
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan --output-on-failure -j"$jobs" --timeout 600
cmake --preset dev-tsan >/dev/null
cmake --build build/tsan --target tsan_tests -j"$jobs"
ctest --test-dir build/tsan --output-on-failure -L tsan -j"$jobs" --timeout 600
