#!/usr/bin/env bash
# The main command: installs what is missing, builds, starts a virtual display and runs the
# camera once under Wine (scripts/run-camera.sh): Velmora.exe publishes it, the stand-in frame
# server opens it as a camera application would and checks every frame, and after
# VELMORA_RUN_SECONDS (10) the program is stopped as Ctrl+C stops it. Prints a summary and
# leaves frames as PNG files in <build>/frames. Exits non-zero when anything went wrong.
# VELMORA_RUN_FEED=<picture|folder|-> feeds the camera (see run-camera.sh), for example
#   VELMORA_RUN_FEED=photo.jpg bash scripts/run.sh
#   <raw BGRA frames of 640x360> | VELMORA_RUN_FEED=- VELMORA_RUN_FEED_FORMAT=BGRA VELMORA_RUN_FEED_SIZE=640x360 \
#       VELMORA_RUN_FEED_RATE=30 bash scripts/run.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/install-deps.sh" </dev/null || { echo "error: the packages the camera needs are missing and could not be installed" >&2; exit 1; }
source "$here/env.sh"

for tool in wine wineserver cmake ninja x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null || { echo "error: $tool is missing after scripts/install-deps.sh" >&2; exit 1; }
done

echo "Building in $VELMORA_BUILD..."
mkdir -p "$VELMORA_BUILD"
velmora_configure_and_build </dev/null >"$VELMORA_BUILD/build.log" 2>&1 || {
    tail -n 30 "$VELMORA_BUILD/build.log" >&2
    echo "error: the build failed (log: $VELMORA_BUILD/build.log)" >&2
    exit 1
}

trap 'velmora_stop_display' EXIT
velmora_start_display
"$here/run-camera.sh"
