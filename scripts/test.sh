#!/usr/bin/env bash
# The test command: installs what is missing, builds, prepares the Wine prefix and runs every
# test under Wine. Exits non-zero on any failure.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
"$here/install-deps.sh"
source "$here/env.sh"

velmora_build_and_prepare_prefix

cd "$VELMORA_BUILD"
ctest --output-on-failure --timeout 600 -j "${VELMORA_TEST_JOBS:-$(nproc)}" "$@"
