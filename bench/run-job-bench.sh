#!/usr/bin/env bash
# Builds and runs the whole-job benchmark: the sample repeated to 50 pages (colour at 300, 600
# and 1200 dpi, grey at 600), full-page fills, blank pages and vector art through the filter;
# prints CPU time, pages per second, peak memory and the same-run floor with the ratio; then pages
# of real documents beside Ghostscript and MuPDF on one core (job-bench real: those alone).
# With arguments: job-bench N [options] prints N pages of vector art only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${KV_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja
cmake --build "$build" -j "$(nproc)" --target job-bench
"$build/bench/job/job-bench" "$@"
