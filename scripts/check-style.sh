#!/usr/bin/env bash
# The habits CI keeps: every C++ file as clang-format writes it, and the .clang-tidy profile
# clean on the program's own sources.
#   scripts/check-style.sh BUILD_DIR      BUILD_DIR holds compile_commands.json of a finished build
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/check-style.sh BUILD_DIR}

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "style: the files above differ from clang-format's layout (clang-format -i FILE fixes them)"
  exit 1
fi
echo "style: ${#sources[@]} files as clang-format writes them"

# Only the program's units: tests and benchmarks follow their frameworks' idioms.
regex="$(pwd)/(app|cli|devices|midi|platform|workbench)/.*\.cpp\$"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! run-clang-tidy -p "$build" -j "$(nproc)" -quiet "$regex" >"$log" 2>&1; then
  grep -E 'error:|warning:' "$log" | sort -u || cat "$log"
  echo "style: clang-tidy found the problems above (profile in .clang-tidy)"
  exit 1
fi
echo "style: clang-tidy clean"
