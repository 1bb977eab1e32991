#!/usr/bin/env bash
# The benchmark command: installs what is missing, builds, prepares the Wine prefix like the test
# command and runs the frame path benchmark under Wine. Extra arguments go to the benchmark (for
# example -PacingSeconds:10 -CostFrames:2000); -Json:<file> also writes the figures to a file.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
"$here/install-deps.sh"
source "$here/env.sh"

velmora_configure_and_build

trap 'velmora_stop_wineserver; velmora_stop_display' EXIT
velmora_start_display
"$here/setup-prefix.sh"

cd "$VELMORA_BUILD"
wine bench/VelmoraBench.exe "$@" </dev/null
