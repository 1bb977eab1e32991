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
ctest --output-on-failure --timeout 600 -j "${VELMORA_TEST_JOBS:-$(nproc)}" "$@"
