#!/usr/bin/env bash
# Prints a PDF end to end, as far as the system is built, with the staged root tree.
# Usage: scripts/print-sample.sh [file.pdf] ; output in out/ (printer stream and PNG pages).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${KV_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja
cmake --build "$build" -j "$(nproc)"
input=${1:-Resources/Samples/sample.pdf}
mkdir -p out
filter="$build/Filter/pdftokqppage2"
if [ ! -x "$filter" ]; then
    echo "root tree staged in $build/root; the filter is not built yet, nothing printed" >&2
    exit 0
fi
export KOLVA_ROOT="$PWD/$build/root"
export PPD="${PPD:-$PWD/$build/root/Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd}"
"$filter" 1 "${USER:-$(id -un)}" "$(basename "$input")" 1 "" "$input" > out/job.prn
echo "printer stream: out/job.prn" >&2
decoder="$build/tools/kqpp-decode/kqpp-decode"
if [ -x "$decoder" ]; then
    "$decoder" out/job.prn out/page
    echo "pages: out/page-*.png" >&2
fi
