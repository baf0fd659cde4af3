#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over every source under src/,
# with the compile commands of a configured build (default: build/). Prints
# only the findings; fails when there is any.
#   tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json; configure first" >&2; exit 2; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if run-clang-tidy-14 -p "$build" -j "$(nproc)" -quiet "$PWD/src/" >"$log" 2>&1; then
  echo "tidy: no findings in src/"
else
  # The lines around each finding, without the per-file command echo and
  # the count of warnings from system headers.
  grep -v -e '^clang-tidy-14 ' -e ' warnings\? generated\.$' -e '^Suppressed ' -e '^Use -header-filter' \
    -e '^Enabled checks:' "$log" | sed 's/\x1b\[[0-9;]*m//g' || true
  echo "tidy: findings above" >&2
  exit 1
fi
