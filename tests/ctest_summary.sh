#!/usr/bin/env bash
# What scripts/test reports of one preset's ctest run, read from the log that
# ctest leaves: each test that passed only when run once more (the Windows
# presets repeat a failed test; a guest whose kernel panics boots once more),
# each case that a suite skipped, with its reason, and each unit test that
# skipped itself, once however often its suite ran. One line each:
#
#   repeated: TEST (PRESET)
#   repeated: TEST, whose guest booted twice (PRESET)
#   skipped: TEST (PRESET): CASE (REASON)
#   skipped: TEST (PRESET): the whole test, as it says in its output
#
# Usage: ctest_summary.sh PRESET LOG
set -euo pipefail
awk -v preset="$1" '
  function skip(what) {
    line = "skipped: " name " (" preset "): " what
    if (!(line in skipped)) { skipped[line] = 1; order[++skips] = line }
  }
  /^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, "Test: ") + 6) }
  /^Test Failed/ { failed[name] = 1 }
  /^Test Passed/ && failed[name] { print "repeated: " name " (" preset ")" }
  /booting it once more/ { print "repeated: " name ", whose guest booted twice (" preset ")" }
  /^skip: / { skip(substr($0, 7)) }
  /^Skip regular expression found in output/ { skip("the whole test, as it says in its output") }
  END { for (i = 1; i <= skips; i++) print order[i] }' "$2"
