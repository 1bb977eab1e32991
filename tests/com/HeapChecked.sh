#!/usr/bin/env bash
# Runs one test program's cases several times side by side under Wine's heap checking
# (WINEDEBUG=warn+heap: freed blocks are filled and damage is reported as err:heap). Fails on a
# failed run or any heap report.
# Usage: HeapChecked.sh PROGRAM FILTER RUNS
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/Assertions.sh"
program="$1"; filter="$2"; runs="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for run in $(seq "$runs"); do
    WINEDEBUG=warn+heap timeout 240 wine "$program" --gtest_filter="$filter" >"$work/$run.out" 2>&1 &
done
failed=0
for job in $(jobs -p); do
    wait "$job" || failed=$((failed + 1))
done
# A filter that matched nothing would pass without running anything.
for file in "$work"/*.out; do
    grep -qE '^\[  PASSED  \] [1-9]' "$file" || fail "no case ran in $file"
done
reports=$(cat "$work"/*.out | grep -c 'err:heap' || true)
echo "$runs runs of $filter under warn+heap: $failed failed, $reports heap reports"
expect_equal "$failed" 0 "the number of failed runs"
expect_equal "$reports" 0 "the number of heap reports"
if ! assert_passed; then
    for file in "$work"/*.out; do
        if grep -q 'err:heap\|FAILED' "$file"; then
            echo "--- $file"; grep -m 20 'err:heap\|FAILED\|Failure' "$file"
        fi
    done
fi
assert_finish
