#!/usr/bin/env bash
# Runs one test program's cases several times side by side under Wine's heap checking
# (WINEDEBUG=warn+heap: freed blocks are filled and damage is reported as err:heap). Fails on a
# failed run or any heap report.
# Usage: HeapChecked.sh PROGRAM FILTER RUNS
set -uo pipefail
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
    grep -qE '^\[  PASSED  \] [1-9]' "$file" || { echo "no case ran in $file"; failed=$((failed + 1)); }
done
reports=$(cat "$work"/*.out | grep -c 'err:heap' || true)
echo "$runs runs of $filter under warn+heap: $failed failed, $reports heap reports"
if [ "$failed" != 0 ] || [ "$reports" != 0 ]; then
    for file in "$work"/*.out; do
        if grep -q 'err:heap\|FAILED' "$file"; then
            echo "--- $file"; grep -m 20 'err:heap\|FAILED\|Failure' "$file"
        fi
    done
    exit 1
fi
