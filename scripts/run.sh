#!/usr/bin/env bash
# Builds Trevlo (release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake --preset release >/dev/null
cmake --build build/release --target trevlo -j"$(nproc)"
exec build/release/app/trevlo "$@"
