#!/usr/bin/env bash
# Builds the whole program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/, and with ThreadSanitizer into
# build-tsan/ (recordings are read ahead on a second thread), and runs the
# whole suite in both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRK_SANITIZE=ON > /dev/null
cmake --build build-asan
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRK_TSAN=ON > /dev/null
cmake --build build-tsan
# An interrupted command leaves through _exit from its signal handler without
# joining its read-ahead thread, by design; that is not a leak to report.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0}"
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)"
