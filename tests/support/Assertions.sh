# The shell tests' assertion kit, to be sourced: each failed check prints one "FAIL" line and is
# counted; assert_finish ends the script, non-zero when any check failed. ASSERT_CONTEXT, when
# set, names the case in every FAIL line ("FAIL [stream]: ...").

assert_failures=0

fail() {
    echo "FAIL${ASSERT_CONTEXT:+ $ASSERT_CONTEXT}: $*"
    assert_failures=$((assert_failures + 1))
}

# expect_line LINE FILE: FILE holds LINE as one whole line.
expect_line() { grep -qxF -- "$1" "$2" || fail "$(basename "$2") lacks the line '$1'"; }
# expect_match REGEX FILE: some line of FILE matches the extended regular expression.
expect_match() { grep -qE -- "$1" "$2" || fail "$(basename "$2") has no line matching /$1/"; }
# expect_no_line LINE FILE: no whole line of FILE is LINE.
expect_no_line() { ! grep -qxF -- "$1" "$2" || fail "$(basename "$2") has the line '$1'"; }
# expect_no_match REGEX FILE: no line of FILE matches the extended regular expression.
expect_no_match() { ! grep -qE -- "$1" "$2" || fail "$(basename "$2") has a line matching /$1/"; }
# expect_contains TEXT FRAGMENT [WHAT]: TEXT contains FRAGMENT.
expect_contains() { grep -qF -- "$2" <<<"$1" || fail "${3:-the output} lacks '$2': $1"; }
# expect_equal ACTUAL EXPECTED [WHAT]
expect_equal() { [ "$1" = "$2" ] || fail "${3:-the value} is '$1', expected '$2'"; }

assert_passed() { [ "$assert_failures" -eq 0 ]; }

# assert_finish [MESSAGE]: prints MESSAGE when every check passed and exits with the outcome.
assert_finish() {
    if assert_passed; then
        [ -n "${1:-}" ] && echo "$1"
        exit 0
    fi
    exit 1
}
