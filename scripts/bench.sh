#!/usr/bin/env bash
# The benchmark command: installs what is missing, builds, prepares the Wine prefix like the test
# command and runs the frame path benchmark under Wine. Extra arguments go to the benchmark (for
# example -PacingSeconds:10 -CostFrames:2000); -Json:<file> also writes the figures to a file.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
"$here/install-deps.sh"
source "$here/env.sh"

velmora_build_and_prepare_prefix

cd "$VELMORA_BUILD"
wine bench/VelmoraBench.exe "$@" </dev/null
