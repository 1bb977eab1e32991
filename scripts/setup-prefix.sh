#!/usr/bin/env bash
# Prepares the build's own Wine prefix: created once, the font the frames use mapped to one that
# exists, the sensor-group stand-in installed as the system library, the media source DLL
# registered. Needs a display (Direct3D) and a built tree.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
fi
velmora_start_wineserver

# A crashing program prints its backtrace and ends instead of waiting in a dialog nobody sees.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1

# Wine has no "Trebuchet MS" and its DirectWrite does not substitute: map it.
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Trebuchet MS' /t REG_SZ /d 'DejaVu Sans' /f </dev/null >/dev/null 2>&1

system32="$WINEPREFIX/drive_c/windows/system32"
if [ -f "$VELMORA_BUILD/tests/standin/mfsensorgroup.dll" ]; then
    cp -f "$VELMORA_BUILD/tests/standin/mfsensorgroup.dll" "$system32/mfsensorgroup.dll"
fi

if [ -f "$VELMORA_BUILD/VelmoraMediaSource/VelmoraMediaSource.dll" ]; then
    wine regsvr32 /s "$(winepath -w "$VELMORA_BUILD/VelmoraMediaSource/VelmoraMediaSource.dll")" </dev/null >/dev/null 2>&1
fi
