# Sourced by the scripts: where the build lives and how Wine is run for it.
VELMORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VELMORA_BUILD="${VELMORA_BUILD:-$VELMORA_ROOT/build/mingw}"
# Wine needs an absolute prefix path; a relative build directory is taken from the caller's.
case "$VELMORA_BUILD" in
    /*) ;;
    *) VELMORA_BUILD="$PWD/$VELMORA_BUILD" ;;
esac
export VELMORA_BUILD
# The media source's braced class identifier, read from the one header that holds it.
VELMORA_SOURCE_CLASS="{$(sed -n 's/^#define VELMORA_MEDIA_SOURCE_CLASS_TEXT "\([0-9A-F-]*\)"$/\1/p' "$VELMORA_ROOT/mfkit/VideoMediaSource/MediaSourceIdentity.h")}"
export VELMORA_SOURCE_CLASS

# The Wine environment of every script and shell test: the prefix given (absolute), Wine's own
# messages off, no Mono or Gecko installer dialogs in a fresh prefix.
velmora_wine_environment() {
    export VELMORA_WINEPREFIX="$1" WINEPREFIX="$1"
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
}
# The suite's prefix, unless a script chooses another.
velmora_wine_environment "$VELMORA_BUILD/wineprefix"

# VELMORA_CONFIGURE_ARGS: more cache settings for the configure step (the test command turns
# warnings into errors with it).
velmora_configure_and_build() {
    # shellcheck disable=SC2086
    cmake --preset mingw -S "$VELMORA_ROOT" -B "$VELMORA_BUILD" ${VELMORA_CONFIGURE_ARGS:-} >/dev/null
    cmake --build "$VELMORA_BUILD" -- -k 0
}

# The same tree with the second compiler (clang for the MinGW-w64 target), built only.
VELMORA_CLANG_BUILD="${VELMORA_CLANG_BUILD:-$VELMORA_ROOT/build/clang}"
velmora_build_clang() {
    # shellcheck disable=SC2086
    cmake --preset clang -S "$VELMORA_ROOT" -B "$VELMORA_CLANG_BUILD" ${VELMORA_CONFIGURE_ARGS:-} >/dev/null
    cmake --build "$VELMORA_CLANG_BUILD" -- -k 0
}

# The opening of the test and benchmark commands: builds, starts the display and the prefix's
# server and prepares the prefix; the server and display stop when the calling script exits.
velmora_build_and_prepare_prefix() {
    velmora_configure_and_build
    trap 'velmora_stop_wineserver; velmora_stop_display' EXIT
    velmora_start_display
    "$VELMORA_ROOT/scripts/setup-prefix.sh" "$VELMORA_WINEPREFIX" --register
}

# A virtual display for Direct3D unless one is given. Xvfb picks a free display number itself,
# so several builds can run their tests side by side.
velmora_start_display() {
    if [ -n "${DISPLAY:-}" ] && [ -n "${VELMORA_KEEP_DISPLAY:-}" ]; then
        return 0
    fi
    command -v Xvfb >/dev/null || { echo "error: no display and no Xvfb (package xvfb)" >&2; return 1; }
    local number_file
    number_file="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" </dev/null >/dev/null 2>&1 &
    VELMORA_XVFB_PID=$!
    for _ in $(seq 100); do
        [ -s "$number_file" ] && break
        sleep 0.1
    done
    if [ ! -s "$number_file" ]; then
        rm -f "$number_file"
        echo "error: Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$(head -n1 "$number_file")"
    rm -f "$number_file"
}

velmora_stop_display() {
    if [ -n "${VELMORA_XVFB_PID:-}" ]; then
        kill "$VELMORA_XVFB_PID" 2>/dev/null || true
        wait "$VELMORA_XVFB_PID" 2>/dev/null || true
        VELMORA_XVFB_PID=
    fi
}

# A persistent wineserver, detached from every pipe, so no test inherits it and each Wine
# process starts fast.
velmora_start_wineserver() {
    wineserver -p </dev/null >/dev/null 2>&1 &
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# The prefix's desktop, brought up once, detached from every pipe, by the test kit's
# DesktopHolder.exe, which stays on it until the server stops. Wine otherwise starts its desktop
# process (explorer.exe /desktop) from the first program that needs a desktop, with that
# program's standard error, and closes it a second after the last other program has left it: a
# desktop process started from a test holds the test's output pipe open for as long as other
# tests use the desktop. Needs processes.sh; does nothing where the holder is not built.
velmora_start_desktop() {
    local holder="$VELMORA_BUILD/tests/support/DesktopHolder.exe" ready
    [ -f "$holder" ] || return 0
    [ -z "$(velmora_unix_pids "WINEPREFIX=$WINEPREFIX" 'desktopholder\.exe$')" ] || return 0
    ready="$(mktemp)"
    wine "$holder" </dev/null >"$ready" 2>/dev/null &
    for _ in $(seq 300); do
        grep -q '^ready' "$ready" && break
        kill -0 $! 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q '^ready' "$ready"; then
        rm -f "$ready"
        echo "error: the desktop of $WINEPREFIX did not come up" >&2
        return 1
    fi
    rm -f "$ready"
}

velmora_stop_wineserver() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
}
