#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors (the
# builds are the presets of CMakePresets.json), runs clang-tidy over the
# sources (scripts/tidy.sh) and runs all tests: unit and desktop tests (the
# Debian package's among them) on the normal build; then the unit tests
# again under AddressSanitizer and UBSan, and the desktop tests once more
# against the sanitizer build of the program; last a short run of every
# fuzz target (scripts/fuzz.sh, 20 s each).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs=$(nproc)

cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
bash scripts/tidy.sh build
ctest --test-dir build --output-on-failure -j"$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit
# The package test does not use the program it was built with, and the soak
# measures nothing under the sanitizer's allocator. The panel-host tests time
# what a user waits for (every item back within 5 s of a host restart), which
# the sanitizer's slower program misses on a loaded machine. The settings
# page test's click on a colour swatch can land while the sanitizer build is
# still laying out the moved rows, so its chooser sometimes never opens; it
# runs on the normal build. Every other desktop test runs against the
# sanitizer build.
ctest --test-dir build-asan --output-on-failure -L desktop -E '^desktop\.(package|soak|settings_page|host_[a-z_]+)_test$'
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

bash scripts/fuzz.sh 20
