#!/usr/bin/env bash
# Builds everything and runs every test. Usage: scripts/test.sh [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${KV_BUILD_DIR:-build}
jobs=${KV_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
