#!/usr/bin/env bash
# Builds everything and runs every test, twice: the plain build, then the sanitizer build
# (AddressSanitizer and UndefinedBehaviorSanitizer, in its own build folder) with the same tests
# under it, so that undefined behaviour and memory errors fail the run.
# Usage: scripts/test.sh [extra cmake options]
#   KV_BUILD_DIR, KV_ASAN_BUILD_DIR: the two build folders (build, build-asan)
#   KV_SANITIZER=0: the plain build only
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${KV_BUILD_DIR:-build}
asan=${KV_ASAN_BUILD_DIR:-build-asan}
jobs=${KV_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
if [ "${KV_SANITIZER:-1}" = 0 ]; then
    exit 0
fi
cmake -S . -B "$asan" -G Ninja -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF "$@"
cmake --build "$asan" -j "$jobs"
# Leaks are checked in every filter run (tests/Support/LeakSuppressions.supp names what lives
# for the whole process on purpose); the test programs themselves keep bundles loaded until they
# end, so their own exit is not checked. Tests that cannot run under the sanitizer are listed,
# with the reason, in tests/sanitizer-skip.txt.
skip=$(grep -v '^#' tests/sanitizer-skip.txt | cut -d' ' -f1 | paste -sd'|' -)
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:detect_stack_use_after_return=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
KV_FILTER_LEAK_CHECK=1 \
    ctest --test-dir "$asan" -j "$jobs" --output-on-failure --timeout 300 ${skip:+-E "$skip"}
