#!/usr/bin/env bash
# Runs the hostile-producer fuzz under Wine's heap checking (WINEDEBUG=warn+heap: freed blocks
# are filled and damage is reported as err:heap), the hostile producer's process as well. Prints
# the fuzz's counts; fails on a failed case, a run that ran no case, or any heap report.
# Usage: FeedFuzz.sh PROGRAM
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/Assertions.sh"
program="$1"
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
WINEDEBUG=warn+heap timeout 600 wine "$program" >"$output" 2>&1
status=$?
grep -E '^\[ fuzz \]' "$output"
reports=$(grep -c 'err:heap' "$output" || true)
echo "fuzz under warn+heap: exit status $status, $reports heap reports"
expect_equal "$status" 0 "the fuzz program's exit status"
grep -qE '^\[  PASSED  \] 1 test' "$output" || fail "the fuzz case did not pass"
expect_equal "$reports" 0 "the number of heap reports"
if ! assert_passed; then
    grep -m 40 'err:heap\|FAILED\|Failure\|taken:\|Expected\|Which is' "$output"
fi
assert_finish
