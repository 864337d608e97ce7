#!/usr/bin/env bash
# Builds and runs the whole-job benchmark: a generated 10-page vector PDF through the staged
# filter at 600 dpi; prints seconds per page and peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${KV_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja
cmake --build "$build" -j "$(nproc)" --target job-bench
"$build/bench/job/job-bench" "${1:-10}" "${2:-}"
