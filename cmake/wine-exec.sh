#!/usr/bin/env bash
# Runs a Windows program under Wine in the prefix of the build tree (VELMORA_WINEPREFIX),
# without Wine's own chatter. Used as the cross-compiling emulator by CTest.
set -u
export WINEPREFIX="${VELMORA_WINEPREFIX:?VELMORA_WINEPREFIX is not set; run tests through scripts/test.sh}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
