#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# all tests: unit and desktop tests on the normal build, then the unit tests
# again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVANTO_WERROR=ON -DTREVANTO_TESTS=ON -DTREVANTO_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTREVANTO_WERROR=ON -DTREVANTO_SANITIZE=ON \
  -DTREVANTO_TESTS=ON -DTREVANTO_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit
