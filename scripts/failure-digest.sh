#!/usr/bin/env bash
# Prints what failed in a test run, briefly: for each failed C++ test its failure lines (from
# CTest's log), for each failed node test its error (from the TAP logs), for Vitest its failed
# cases. Usage: failure-digest.sh <ctest LastTest.log> <folder of *.tap and vitest.log>
ctest_log=$1
logs=$2
echo "== What failed"
if [ -f "$ctest_log" ]; then
  # A test's block runs from "N/M Test: name" to "Test Passed." or "Test Failed.".
  awk '
    / Test: / && /^[0-9]+\/[0-9]+ / { name = $0; sub(/^[^:]*: /, "", name); n = 0; delete lines; next }
    /^Test Failed\./ {
      print "-- " name
      for (i = 1; i <= n; i++) print "   " substr(lines[i], 1, 400)
    }
    /^Test (Passed|Failed)\./ { follow = 0; next }
    # A failure line and the lines that say what was expected.
    /: Failure$/ || /ERROR: AddressSanitizer|runtime error:/ { follow = 10 }
    follow > 0 { if (n < 60) lines[++n] = $0; follow-- }
  ' "$ctest_log"
fi
for tap in "$logs"/*.tap; do
  [ -f "$tap" ] || continue
  # A failed test's "not ok" line and its error, up to its stack.
  awk -v file="$(basename "$tap")" '
    /^not ok / || /^    not ok / { show = 1; count = 0; print "-- " file ": " $0; next }
    show && /^ *(stack|location|failureType|code|name|expected|actual|operator):/ { if ($1 == "stack:") show = 0; next }
    show && /^ *\.\.\.$/ { show = 0; next }
    show && count < 8 { print "   " substr($0, 1, 240); count++ }
  ' "$tap"
done
if [ -f "$logs/vitest.log" ]; then
  grep -E "FAIL |AssertionError|Expected|Received" "$logs/vitest.log" | head -40
fi
exit 0
