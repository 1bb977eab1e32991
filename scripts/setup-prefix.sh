#!/usr/bin/env bash
# Prepares a Wine prefix for the built tree: created once, a persistent server started, the
# prefix's desktop brought up and held (env.sh, velmora_start_desktop), crash dialogs off, the
# font the frames use mapped to one that exists, the sensor-group stand-in installed where the
# platform's own library would be. With --register it also registers the build's media source
# DLL. The test command, the main command's camera run, the end-to-end and the package tests all
# prepare their prefixes with it. Needs a built tree.
# Usage: setup-prefix.sh PREFIX [--register]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

error() { echo "error: $*" >&2; exit 1; }
[ $# -ge 1 ] && [ -n "$1" ] || error "usage: setup-prefix.sh PREFIX [--register]"
prefix="$1"
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
register=0
case "${2:-}" in
    --register) register=1 ;;
    "") ;;
    *) error "unknown option '$2' (setup-prefix.sh PREFIX [--register])" ;;
esac
velmora_wine_environment "$prefix"

if [ ! -f "$prefix/system.reg" ]; then
    echo "Preparing the Wine prefix $prefix (first run only, up to a minute)..." >&2
    mkdir -p "$prefix"
    wineboot -i </dev/null >/dev/null 2>&1 || error "wineboot could not create the Wine prefix $prefix"
    wineserver -w </dev/null >/dev/null 2>&1 || true
fi
velmora_start_wineserver
velmora_start_desktop || error "could not bring up the desktop of $prefix"

# A crashing program prints its backtrace and ends instead of waiting in a dialog nobody sees.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 ||
    error "could not turn off the crash dialog in $prefix"

# Wine has no "Trebuchet MS" and its DirectWrite does not substitute: map it.
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Trebuchet MS' /t REG_SZ /d 'DejaVu Sans' /f </dev/null >/dev/null 2>&1 ||
    error "could not map the font Trebuchet MS in $prefix"

standin="$VELMORA_BUILD/tests/standin/mfsensorgroup.dll"
if [ -f "$standin" ]; then
    cp -f "$standin" "$prefix/drive_c/windows/system32/mfsensorgroup.dll"
fi

dll="$VELMORA_BUILD/VelmoraMediaSource/VelmoraMediaSource.dll"
if [ "$register" = 1 ] && [ -f "$dll" ]; then
    wine regsvr32 /s "$(winepath -w "$dll")" </dev/null >/dev/null 2>&1 || error "regsvr32 could not register $dll in $prefix"
fi
