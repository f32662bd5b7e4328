#!/usr/bin/env bash
# The program with its window shell built under AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, build-asan-window), and the real-window and agent tests run once against it. The
# checked build of scripts/test.sh leaves the shell out; this is where the shell's use of GTK,
# WebKit and JavaScriptCore is checked. Too slow for the test command: run it by hand after
# changing the shell or what the page calls.
#
#   scripts/asan-window.sh [TEST FILE...]   default: tests/window/*.test.mjs tests/agents/*.test.mjs
#   TASVEN_JOBS   parallel compile jobs (default: ninja's)
#
# A finding ends the program with a report in build-asan-window/findings/; the run fails when
# a test fails or a report was written.
set -euo pipefail
cd "$(dirname "$0")/.."

# The interface packed into the program, and the plain build that the desktop-entry test names.
bash scripts/build.sh tasven-cli

build=build-asan-window
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 \
    -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
    -DTASVEN_SANITIZE=ON -DTASVEN_BUILD_TESTS=OFF -DTASVEN_BUILD_BENCH=OFF -DTASVEN_BROTLI_QUALITY=1 >/dev/null
fi
ninja -C "$build" ${TASVEN_JOBS:+-j"$TASVEN_JOBS"} tasven-cli

findings="$PWD/$build/findings"
rm -rf "$findings"
mkdir -p "$findings"
# Leaks are not looked for: the program ends with _exit, and GTK and WebKit keep their own
# allocations for the life of the process.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1:log_path=$findings/asan"
# JavaScriptCore releases the shared_ptr counts of its own objects through the program's copy
# of libstdc++'s release function (the program exports its symbols for GTK's module loader, and
# the library's reference binds to it), where the dynamic-type check cannot read the library's
# hidden type information and takes every such object for one of a wrong type.
suppressions="$PWD/$build/ubsan.supp"
echo 'vptr:bits/shared_ptr_base.h' >"$suppressions"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions:log_path=$findings/ubsan"
export TASVEN_BINARY="$PWD/$build/tasven-cli"

if [ $# -eq 0 ]; then set -- tests/window/*.test.mjs tests/agents/*.test.mjs; fi
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" node --test --test-concurrency=1 "$@" || status=1

if compgen -G "$findings/*" >/dev/null; then
  echo "== Sanitizer findings"
  cat "$findings"/*
  status=1
fi
exit $status
