#!/usr/bin/env bash
# The main command: installs what is missing, builds, prepares the Wine prefix and runs the
# camera. Until the host program streams, it shows the COM server's registration round trip.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
"$here/install-deps.sh"
source "$here/env.sh"

velmora_configure_and_build
trap 'velmora_stop_wineserver; velmora_stop_display' EXIT
velmora_start_display
"$here/setup-prefix.sh"

dll="$(winepath -w "$VELMORA_BUILD/VelmoraMediaSource/VelmoraMediaSource.dll")"
key='HKCR\CLSID\{6B70DD2D-BD33-417F-91DC-DE72E314BB39}'
echo "Registered:"
wine reg query "$key" /s </dev/null 2>/dev/null | tr -d '\r' | sed -n '/REG_SZ/p'
wine regsvr32 /s /u "$dll" </dev/null >/dev/null 2>&1
if wine reg query "$key" </dev/null >/dev/null 2>&1; then
    echo "error: the class is still registered after unregistering" >&2
    exit 1
fi
echo "Unregistered: $key is gone"
wine regsvr32 /s "$dll" </dev/null >/dev/null 2>&1
echo "Registered again for the camera."
