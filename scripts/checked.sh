#!/usr/bin/env bash
# The checked build (build-asan): the core tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of every fuzz harness. clang builds only the
# core library, the core tests and the harnesses, not the window shell: the tests that start
# the program start the normal build's (run scripts/build.sh first).
#
#   TASVEN_FUZZ_SECONDS   time per harness (default 20, 10 on two cores or fewer; 0 skips fuzzing)
#   TASVEN_CRASH_ROUNDS   kills per file in the crash tests (default here 50)
#   TASVEN_FLOOD_SECONDS  length of the flood test (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
build=build-asan
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 \
  -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DTASVEN_FUZZ=ON -DTASVEN_BUILD_BENCH=OFF -DTASVEN_BROTLI_QUALITY=1 \
  -DTASVEN_TEST_PROGRAM="$PWD/build/tasven-cli" >/dev/null
ninja -C "$build" tasven_core_tests fuzzers

# Every finding stops the test that made it, with a stack.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TASVEN_CRASH_ROUNDS=${TASVEN_CRASH_ROUNDS:-50}

status=0
echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# A test that fails under the parallel load is run once more alone, and the run says so: one that
# passes alone ran past a bound of its time on a loaded machine; one that fails alone fails the run.
if ! ctest --test-dir "$build" --output-on-failure -j "$jobs"; then
  echo "== The failed C++ tests once more, one at a time"
  ctest --test-dir "$build" --output-on-failure --rerun-failed || status=1
fi

# Half as long on two cores or fewer: the harnesses run two at once there, and the seeds
# and the corpus of earlier runs are gone through in full either way.
seconds=${TASVEN_FUZZ_SECONDS:-$(( jobs > 2 ? 20 : 10 ))}
if [ "$seconds" -gt 0 ]; then
  echo "== Fuzzing (${seconds} s per harness)"
  bash fuzz/run -b "$build" -t "$seconds" -p "$(( jobs < 4 ? jobs : 4 ))" || status=1
fi
exit $status
