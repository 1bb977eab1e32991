#!/usr/bin/env bash
# The test command: installs what is missing, builds with MinGW-w64 gcc and with clang (warnings
# are errors), prepares the Wine prefix and runs every test of the gcc build under Wine. Exits
# non-zero on any failure.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
"$here/install-deps.sh"
source "$here/env.sh"
# Warnings are errors for both compilers here, as in CI.
export VELMORA_CONFIGURE_ARGS="${VELMORA_CONFIGURE_ARGS:--DVELMORA_WARNINGS_AS_ERRORS=ON}"

velmora_build_and_prepare_prefix
# The second compiler builds the same tree (after the first, so the two builds do not compete
# with the tests for the machine); its binaries are not run.
echo "Building with clang (build/clang)"
velmora_build_clang

cd "$VELMORA_BUILD"
# A case that fails is run once more: some test programs under Wine sometimes crash on a platform
# thread after every test has passed (an open fault, seen in about one run in three); a case that
# fails twice fails the run. VELMORA_TEST_RETRY=0 runs every case once.
retry=()
[ "${VELMORA_TEST_RETRY:-1}" = 0 ] || retry=(--repeat until-pass:2)
ctest --output-on-failure --timeout 600 -j "${VELMORA_TEST_JOBS:-$(nproc)}" "${retry[@]}" "$@"
