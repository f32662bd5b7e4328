#!/usr/bin/env bash
# Installs, builds and runs every test: C++ (ctest under the sanitizers, then short fuzz runs), the web
# interface (Vitest, headless Chromium) and the real-window tests under Xvfb. Fails when any test fails.
# On a fresh clone, on two cores (taskset -c 0,1) while a whole run of it went on on the other six,
# it took 36.4 min: npm and the interface under 1, the plain build 5.1, the checked build 8.6, the
# C++ tests 4, fuzzing 1.5, Vitest, conformance and Chromium 2, the window tests 5.8, the agent
# tests 9.3.
set -euo pipefail
cd "$(dirname "$0")/.."
# The program and what the tests below start; the benchmarks are built so that they keep
# building. The C++ tests are built and run once, in the checked build: compiling them a
# second time for the plain build took a quarter of the whole run on two cores. The plain
# build's own tests: `ninja -C build && ctest --test-dir build`.
bash scripts/build.sh tasven-cli mcp_fixture benchmarks

# Each part's output is kept in build/test-logs; a digest of the failures closes the run, so
# that what failed is at the end of a long log.
logs=build/test-logs
rm -rf "$logs" && mkdir -p "$logs"

status=0
# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer, then every fuzz
# harness for a short while (build-asan; see scripts/checked.sh).
bash scripts/checked.sh || status=1

echo "== Web interface tests (Vitest)"
npx vitest run 2>&1 | tee "$logs/vitest.log" || status=1

echo "== MCP conformance with the official client"
TASVEN_MCP_FIXTURE=build/tests/mcp_fixture node --test --test-concurrency=1 tests/mcp_conformance/ 2>&1 | tee "$logs/conformance.tap" || status=1

echo "== Interface in headless Chromium"
node --test --test-concurrency=1 tests/browser/*.test.mjs 2>&1 | tee "$logs/browser.tap" || status=1

echo "== Real-window tests (Xvfb)"
xvfb-run -a -s "-screen 0 1920x1080x24" node --test --test-concurrency=1 tests/window/*.test.mjs 2>&1 | tee "$logs/window.tap" || status=1

echo "== Agent CLIs in the real window (Xvfb, offline against the fake model)"
xvfb-run -a -s "-screen 0 1920x1080x24" node --test --test-concurrency=1 tests/agents/*.test.mjs 2>&1 | tee "$logs/agents.tap" || status=1

[ "$status" -eq 0 ] || bash scripts/failure-digest.sh build-asan/Testing/Temporary/LastTest.log "$logs"
exit $status
