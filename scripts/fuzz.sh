#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for the given number of seconds, at low priority on one core, from a copy of the
# inputs it keeps in tests/Fuzz/<target>/ and our own fixtures. Whatever a run finds (crash,
# time-out, memory) is copied into tests/Fuzz/<target>/, where every build replays it as a test.
# Usage: scripts/fuzz.sh [seconds] [target...]   (targets: fuzz-job fuzz-colour-table
#        fuzz-font-truetype fuzz-font-type1 fuzz-font-type1c fuzz-font-cff fuzz-font-tounicode
#        fuzz-font-cmap fuzz-tint-block-data)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz-job fuzz-colour-table fuzz-font-truetype fuzz-font-type1 fuzz-font-type1c
             fuzz-font-cff fuzz-font-tounicode fuzz-font-cmap fuzz-tint-block-data)
fi
bash scripts/install-deps.sh
build=${KV_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DKV_FUZZ=ON -DKV_SANITIZE=ON \
    -DKV_BUILD_BENCH=OFF -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KV_JOBS:-2}" --target all "${targets[@]}"
lut=$(find "$build/root" -name LUT.data | head -1)
tint=$(find "$build/root" -name TintBlockData.dat | head -1)
for target in "${targets[@]}"; do
    kept=tests/Fuzz/$target
    work=$build/corpus/$target
    artifacts=$build/artifacts/$target
    mkdir -p "$kept" "$work" "$artifacts"
    seeds=("$kept")
    case $target in
        fuzz-job) seeds+=(Resources/Samples) ;;
        fuzz-colour-table) if [ -n "$lut" ]; then cp -n "$lut" "$work/staged-LUT.data"; fi ;;
        fuzz-tint-block-data) if [ -n "$tint" ]; then cp -n "$tint" "$work/staged-TintBlockData.dat"; fi ;;
    esac
    echo "$target: $seconds s" >&2
    # Status lines and the printer stream of the jobs are not the fuzzer's output. Leaks are not
    # looked for, at exit either: the font configuration lives as long as the process.
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 nice -n 19 "$build/tools/fuzz/$target" "$work" "${seeds[@]}" \
        -max_total_time="$seconds" -timeout=60 -report_slow_units=30 -rss_limit_mb=2048 -detect_leaks=0 \
        -close_fd_mask=3 -artifact_prefix="$artifacts/" -print_final_stats=1 || true
    # Crashes, time-outs, memory and leak findings; slow units are not faults.
    for found in "$artifacts"/crash-* "$artifacts"/timeout-* "$artifacts"/oom-* \
                 "$artifacts"/leak-*; do
        [ -f "$found" ] || continue
        cp -n "$found" "$kept/found-$(basename "$found")"
        echo "kept $kept/found-$(basename "$found")" >&2
    done
done
