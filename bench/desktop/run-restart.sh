#!/usr/bin/env bash
# How long scripts/run.sh takes to reach the program when nothing changed since the last run:
# the first run builds what is missing, the next ones are timed (trevlo --version stands in
# for the window, so no display is needed).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/run.sh --version >/dev/null
for i in 1 2 3; do
  start=$(date +%s%N)
  scripts/run.sh --version >/dev/null
  end=$(date +%s%N)
  echo "scripts/run.sh, nothing changed, run $i: $(( (end - start) / 1000000 )) ms"
done
