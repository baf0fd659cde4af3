#!/usr/bin/env bash
# Installs what is missing, builds Trevanto and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVANTO_TESTS=OFF -DTREVANTO_BENCH=OFF >/dev/null
cmake --build build-run --target Trevanto -j"$(nproc)"
exec ./build-run/Trevanto
