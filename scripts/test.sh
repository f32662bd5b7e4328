#!/usr/bin/env bash
# Installs, builds and runs every test: C++ (ctest, then again under the sanitizers with short fuzz runs), the
# web interface (Vitest, headless Chromium) and the real-window tests under Xvfb. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

status=0
echo "== C++ tests (ctest)"
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, then every fuzz
# harness for a short while (build-asan; see scripts/checked.sh).
bash scripts/checked.sh || status=1

echo "== Web interface tests (Vitest)"
npx vitest run || status=1

echo "== MCP conformance with the official client"
TASVEN_MCP_FIXTURE=build/tests/mcp_fixture node --test --test-concurrency=1 tests/mcp_conformance/ || status=1

echo "== Interface in headless Chromium"
node --test --test-concurrency=1 tests/browser/*.test.mjs || status=1

echo "== Real-window tests (Xvfb)"
xvfb-run -a -s "-screen 0 1920x1080x24" node --test --test-concurrency=1 tests/window/*.test.mjs || status=1

echo "== Agent CLIs in the real window (Xvfb, offline against the fake model)"
xvfb-run -a -s "-screen 0 1920x1080x24" node --test --test-concurrency=1 tests/agents/*.test.mjs || status=1

exit $status
