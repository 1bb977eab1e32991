#!/usr/bin/env bash
# Runs the built Velmora.exe as a process under Wine and checks its console output, its exit
# status and what the stand-in camera saw. Usage: HostProcessTests.sh <wine-exec.sh> <Velmora.exe>
# <ExitStatus.exe> <case> [<PlantedLibrary.dll>]. A run is ended the way a console user ends it: SIGINT to the program's
# own Unix process reaches its console control handler as CTRL_C_EVENT.
set -u
wine_exec="$1"; velmora="$2"; exit_status="$3"; case_name="$4"; planted="${5:-}"; source_dll="${6:-}"; load_server="${7:-}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
windows_path() { local path="$1"; echo "Z:${path//\//\\}"; }

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/tests/support/Assertions.sh"
ASSERT_CONTEXT="[$case_name]"
# The console output of a run is in out, what the stand-in saw in report.
expect_out_line() { expect_line "$1" "$work/out"; }
expect_no_out_line() { expect_no_line "$1" "$work/out"; }
expect_no_out_match() { expect_no_match "$1" "$work/out"; }
expect_report() { [ -e "$work/report" ] || { fail "no report written"; return; }; expect_line "$1" "$work/report"; }
expect_exit() { grep -qxF "ExitStatus=$1" "$work/out" || fail "exit status $(grep ExitStatus= "$work/out" || echo none), expected $1"; }
# The class the camera must be created with, as the scripts take it (a subshell, so that this
# run keeps the Wine prefix it was given).
source_class="$(source "$root/scripts/env.sh" && echo "$VELMORA_SOURCE_CLASS")"

# The Unix process of this run's Velmora.exe: the one whose environment carries our token.
source "$root/scripts/processes.sh"
velmora_pid() { velmora_unix_pid "VELMORA_TEST_RUN=$token" 'velmora\.exe$'; }

# run <stop: yes|no> <arguments...>: runs the program; with "yes" it waits until the camera has
# delivered its first frame (or the program has ended), then sends SIGINT. Its standard input is
# RUN_INPUT, /dev/null unless set; RUN_AFTER_FRAME seconds pass between the first frame and the
# SIGINT (none unless set).
run() {
    local stop="$1"; shift
    token="$$-$RANDOM-$case_name"
    : > "$work/out"
    VELMORA_TEST_RUN="$token" VELMORA_STANDIN_REPORT="$(windows_path "$work/report")" \
        "$wine_exec" "$exit_status" "$(windows_path "$velmora")" "$@" <"${RUN_INPUT:-/dev/null}" >"$work/out" 2>"$work/err" &
    local runner=$!
    if [ "$stop" = yes ]; then
        local pid=""
        for _ in $(seq 600); do
            kill -0 "$runner" 2>/dev/null || break
            if grep -q '^frames=' "$work/report" 2>/dev/null; then
                sleep "${RUN_AFTER_FRAME:-0}"
                pid="$(velmora_pid)" && break
            fi
            sleep 0.1
        done
        if [ -n "$pid" ]; then kill -INT "$pid"; else fail "the camera never delivered a frame"; fi
    fi
    for _ in $(seq 600); do
        kill -0 "$runner" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$runner" 2>/dev/null; then
        fail "did not end within 60 s"
        local pid; pid="$(velmora_pid)" && kill -KILL "$pid"
    fi
    wait "$runner"
    tr -d '\r' < "$work/out" > "$work/out.lf" && mv "$work/out.lf" "$work/out"
}

expect_banner() {
    expect_out_line "Velmora.exe  (Release)"
    [ "$(sed -n 5p "$work/out")" = "--" ] || fail "line 5 is '$(sed -n 5p "$work/out")', expected '--' after the three GitLog lines"
    sed -n 2p "$work/out" | grep -qE '^([0-9a-f]{40}|unknown)$' || fail "GitLog does not start with a revision"
}

syntax_lines=(
    "Syntax: Velmora [options]"
    ""
    "Options: "
    "  -DisableDebugOutput - Disable forward of debug output to console output in debug mode (should appear before -Debug)"
    "  -Debug[:<Normal|Full|<Value>>] - Enable self-debugging capability with specific minidump type"
    "  -DebugLayers - Enable SDK debug layers"
    "  -Name:<friendly name> - Publish the camera under this name (default Virtual Camera, at most 128 characters)"
    "  -Feed:<picture|folder|-> - Feed the camera a picture (PNG, JPEG, BMP, GIF), a folder's pictures in name order, or raw frames from standard input (-)"
    "  -FeedInterval:<seconds> - With a folder: how long each picture is shown (default 5)"
    "  -FeedFormat:<BGRA|RGB24|NV12|YUY2> - With -Feed:-, required: the raw frames' pixel format (also bgra, rgb24, nv12, yuyv422)"
    "  -FeedSize:<W>x<H> - With -Feed:-, required: the raw frames' size, 1x1 to 1920x1080"
    "  -FeedRate:<fps> - With -Feed:-, required: the raw frames' rate (30, 29.97 or 30000/1001; at most 1000)"
)
expect_syntax() {
    local expected; expected="$(printf '%s\n' "${syntax_lines[@]}")"
    local last=$((5 + ${#syntax_lines[@]}))
    [ "$(sed -n "6,${last}p" "$work/out")" = "$expected" ] || fail "syntax text differs: $(sed -n "6,${last}p" "$work/out")"
}

# A picture of 2x2 pixels as a 24-bit BMP file (rows bottom-up, each padded to 4 bytes): what a
# test hands -Feed without an encoder of its own.
write_bmp() {
    printf 'BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00' > "$1"
    printf '\x28\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x10\x00\x00\x00' >> "$1"
    printf '\x13\x0b\x00\x00\x13\x0b\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >> "$1"
    printf '\x00\x00\xff\x00\xff\x00\x00\x00\xff\x00\x00\xff\xff\xff\x00\x00' >> "$1"
}

# A session that ran and was stopped cleanly: stopped, removed and shut down in order, under the
# name given (the default without one).
expect_clean_session() {
    local name="${1:-Virtual Camera}"
    expect_banner
    expect_out_line "Stopping: CTRL_C_EVENT"
    expect_exit 0x00000000
    expect_report "calls=Start,Stop,Remove,Shutdown"
    for call in create start stop remove shutdown; do expect_report "$call=0x00000000"; done
    expect_report "friendly_name=$name (Windows Virtual Camera)"
    expect_report "source_id=$source_class"
    expect_report "type=0"; expect_report "lifetime=0"; expect_report "access=0"; expect_report "categories=0"
    expect_report "released=1"
    expect_report "failures=0"
    expect_report "platform_started=1"
    local frames; frames="$(sed -n 's/^frames=//p' "$work/report" 2>/dev/null | tail -n1)"
    [ "${frames:-0}" -gt 0 ] || fail "no frame reached the stand-in"
}

case "$case_name" in
    no_arguments)
        run yes
        expect_clean_session
        expect_no_out_match '^Warning, command line'
        # The prefix's registration is sound: the check before the camera finds nothing about
        # the registration or the file.
        expect_no_out_match '^Warning, the (media source|registered media source|registration)'
        # Wine turns a folder's Unix mode into its security descriptor: a folder above the
        # build that others may not enter (a clone under mktemp -d, mode 0700) is rightly named.
        closed=""
        folder="$(cd "$(dirname "$velmora")" && pwd)"
        while [ "$folder" != / ] && [ -n "$folder" ]; do
            [ "$(( 0$(stat -c %a "$folder") & 01 ))" -eq 0 ] && closed=yes
            folder="$(dirname "$folder")"
        done
        if [ -z "$closed" ]; then
            expect_no_out_match '^Warning, the frame server'
        fi
        ;;
    debug_layers)
        run yes -dl
        expect_clean_session
        expect_no_out_match '^Warning, command line'
        ;;
    syntax)
        for argument in "-Syntax:anything" "-SYNTAX" "-?"; do
            rm -f "$work/report"
            run no "$argument"
            expect_banner; expect_syntax; expect_exit 0x00000000
            [ "$(wc -l < "$work/out")" -eq $((6 + ${#syntax_lines[@]})) ] || fail "$argument: $(wc -l < "$work/out") lines, expected banner, syntax and exit status only"
            [ ! -e "$work/report" ] || fail "$argument: a camera was created"
        done
        ;;
    end_of_scan_marker)
        run yes -- -Syntax
        expect_clean_session
        expect_out_line "Warning, command line option argument not recognized: -"
        expect_out_line "Warning, command line option argument not recognized: Syntax"
        expect_no_out_line "Syntax: Velmora [options]"
        ;;
    unknown_arguments)
        run yes foo -x:1
        expect_clean_session
        expect_out_line "Warning, command line argument not recognized: foo"
        expect_out_line "Warning, command line option argument not recognized: x"
        ;;
    empty_option_name)
        run yes -
        expect_clean_session
        expect_out_line "Warning, command line option argument not recognized: "
        ;;
    camera_name)
        # The value runs to the end of the argument, colons and blanks included; the last of
        # several wins, and the longest name the host accepts reaches the platform whole.
        run yes "-Name:Studio: Left Desk"
        expect_clean_session "Studio: Left Desk"
        expect_no_out_match '^(Warning, command line|Error)'
        longest="$(printf 'N%.0s' $(seq 128))"
        rm -f "$work/report"
        run yes -Name:First "-name:$longest"
        expect_clean_session "$longest"
        ;;
    camera_name_refused)
        # Refused before any camera exists, with the error line and E_INVALIDARG as the status.
        for arguments in "-Name:" "-Name" "-Name:$(printf 'N%.0s' $(seq 129))" "-Name:Good -Name:" "-Name:Good -Name:$(printf 'N%.0s' $(seq 129))"; do
            rm -f "$work/report"
            # shellcheck disable=SC2086
            run no $arguments
            expect_banner; expect_exit 0x80070057
            case "$arguments" in
                *N) expect_out_line "Error, the camera name is longer than 128 characters: 0x80070057" ;;
                *) expect_out_line "Error, the camera name is empty: 0x80070057" ;;
            esac
            [ ! -e "$work/report" ] || fail "$arguments: a camera was created"
        done
        ;;
    feed_refused)
        # A feed that cannot be used is refused before any camera exists: one error line, its
        # HRESULT as the exit status.
        mkdir -p "$work/empty"
        write_bmp "$work/still.bmp"
        echo "not a picture" > "$work/text.png"
        refusals=(
            "0x80070002|Error, the feed picture or folder $(windows_path "$work/missing.png") cannot be opened: 0x80070002|-Feed:$(windows_path "$work/missing.png")"
            "0x80070002|Error, the feed folder $(windows_path "$work/empty") holds no picture (.png, .jpg, .jpeg, .bmp or .gif): 0x80070002|-Feed:$(windows_path "$work/empty")"
            "decoder|Error, the feed picture $(windows_path "$work/text.png") cannot be decoded: |-Feed:$(windows_path "$work/text.png")"
            "0x80070057|Error, -FeedRate is for -Feed:- (raw frames on standard input) only: 0x80070057|-Feed:$(windows_path "$work/still.bmp")|-FeedRate:30"
            "0x80070057|Error, -Feed:- (raw frames on standard input) needs -FeedFormat, -FeedSize and -FeedRate; missing: -FeedFormat, -FeedRate: 0x80070057|-Feed:-|-FeedSize:64x64"
            "0x80070057|Error, -FeedSize:1281x720 is out of range for NV12: 1x1 to 1920x1080, width and height even: 0x80070057|-Feed:-|-FeedFormat:NV12|-FeedSize:1281x720|-FeedRate:30"
            "0x80070057|Error, -FeedRate:0 is not a frame rate above 0 and at most 1000 (for example 30, 29.97 or 30000/1001): 0x80070057|-Feed:-|-FeedFormat:bgra|-FeedSize:64x64|-FeedRate:0"
            "0x80070057|Error, -FeedFormat:bgr24 is not one of BGRA, RGB24, NV12 and YUY2 (or bgra, rgb24, nv12 and yuyv422): 0x80070057|-Feed:-|-FeedFormat:bgr24|-FeedSize:64x64|-FeedRate:30"
        )
        for refusal in "${refusals[@]}"; do
            IFS='|' read -r -a fields <<<"$refusal"
            rm -f "$work/report"
            run no "${fields[@]:2}"
            expect_banner
            if [ "${fields[0]}" = decoder ]; then
                # The decoder's own HRESULT, whatever it is, in the line and as the status.
                line="$(grep -F -- "${fields[1]}" "$work/out")" || fail "${fields[2]}: no line '${fields[1]}...'"
                code="${line##*: }"
                [[ "$code" =~ ^0x[0-9A-F]{8}$ ]] && [ "$code" != 0x00000000 ] || fail "${fields[2]}: no HRESULT in '$line'"
                expect_exit "$code"
            else
                expect_out_line "${fields[1]}"
                expect_exit "${fields[0]}"
            fi
            [ "$(grep -c '^Error' "$work/out")" -eq 1 ] || fail "${fields[*]:2}: not one error line"
            [ ! -e "$work/report" ] || fail "${fields[*]:2}: a camera was created"
        done
        # A copy of the program without the producer library beside it refuses the feed the same
        # way, with the loader's HRESULT.
        mkdir -p "$work/lone"
        cp "$velmora" "$work/lone/Velmora.exe"
        velmora="$work/lone/Velmora.exe"
        rm -f "$work/report"
        run no "-Feed:$(windows_path "$work/still.bmp")"
        expect_banner
        expect_out_line "Error, the feed library $(windows_path "$work/lone/VelmoraFeed.dll") cannot be loaded (it comes with Velmora.exe): 0x8007007E"
        expect_exit 0x8007007E
        [ "$(grep -c '^Error' "$work/out")" -eq 1 ] || fail "no feed library: not one error line"
        [ ! -e "$work/report" ] || fail "no feed library: a camera was created"
        ;;
    feed_picture)
        # A picture and a folder of pictures are taken and shown: the stand-in compares the frames
        # with the picture and judges the others as the camera's pattern.
        mkdir -p "$work/pictures"
        write_bmp "$work/pictures/still.bmp"
        for feed in "$work/pictures/still.bmp" "$work/pictures"; do
            rm -f "$work/report"
            VELMORA_STANDIN_FEED="pictures:$(windows_path "$feed")" RUN_AFTER_FRAME=2 run yes "-Feed:$(windows_path "$feed")"
            expect_clean_session
            expect_no_out_match '^(Warning, (command line|the feed|standard input)|Error)'
            expect_out_line "Feed: the camera's feed is open; feeding it"
            expect_report "failures=0"
            grep -qE '^feed_matched=[1-9]' "$work/report" || fail "no frame showed the picture ($(grep '^feed_matched=' "$work/report"))"
        done
        ;;
    feed_pipe_silent)
        # Raw frames from a pipe that stays open and silent: Ctrl+C stops the host all the same
        # (the pipe's reading thread, in a read the platform cannot cancel here, is not waited for).
        mkfifo "$work/silent"
        exec 7<>"$work/silent"
        RUN_INPUT="$work/silent" run yes -Feed:- -FeedFormat:YUY2 -FeedSize:640x480 -FeedRate:30
        exec 7>&-
        expect_clean_session
        expect_no_out_match '^(Warning, (command line|the feed|standard input)|Error)'
        ;;
    adapters_first_wins)
        run no -ea -Syntax
        expect_banner; expect_exit 0x00000000
        grep -qE '^Adapter 0: .*, Vendor 0x[0-9A-F]{4}, Adapter -?[0-9]+\.[0-9A-F]{8}(, Flags .+)?$' "$work/out" || fail "no adapter line"
        expect_no_out_line "Syntax: Velmora [options]"
        [ ! -e "$work/report" ] || fail "a camera was created"
        ;;
    create_fails)
        # A system whose camera service refuses: no Start, the exit status is the HRESULT.
        VELMORA_STANDIN_FAIL=create run no
        expect_banner; expect_exit 0x80070032
        expect_report "create=0x80070032"
        ! grep -q '^calls=' "$work/report" 2>/dev/null || fail "a call was made on a camera that was never created"
        expect_no_out_match '^Stopping'
        ;;
    sensor_group_absent)
        # No virtual camera support at all: the library is missing from the system folder.
        WINEDLLOVERRIDES="mscoree,mshtml=;mfsensorgroup=d" run no
        expect_banner; expect_exit 0x8007007E
        [ ! -e "$work/report" ] || fail "a camera was created"
        ;;
    start_fails)
        VELMORA_STANDIN_FAIL=start run no
        expect_exit 0x80070015
        expect_report "calls=Start"
        expect_report "released=1"
        ;;
    stop_fails)
        # The first failing call ends the sequence: no Remove, no Shutdown.
        VELMORA_STANDIN_FAIL=stop run yes
        expect_out_line "Stopping: CTRL_C_EVENT"
        expect_exit 0x8007001F
        expect_report "calls=Start,Stop"
        expect_report "released=1"
        ;;
    remove_fails)
        VELMORA_STANDIN_FAIL=remove run yes
        expect_out_line "Stopping: CTRL_C_EVENT"
        expect_exit 0x80070005
        expect_report "calls=Start,Stop,Remove"
        expect_report "released=1"
        ;;
    planted_libraries)
        # None of them is imported by the program's import table, where the loader would look
        # in the program's folder first.
        imports="$(x86_64-w64-mingw32-objdump -p "$velmora" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')"
        [ -n "$imports" ] || fail "no import table read"
        # The imaging component, which decodes the feed's pictures, comes through COM.
        for name in dbghelp dxgi version mfplat windowscodecs; do
            ! grep -qx "$name.dll" <<<"$imports" || fail "$name.dll is imported statically"
        done
        # DLLs named like the system libraries the program loads late, beside a copy of it.
        # Wine prefers its own builtin libraries to one in the program's folder; told to prefer
        # native ones, it searches as Windows does, program folder first. None may load: not
        # for the adapters (dxgi), the debugging process (dbghelp) or the session (mfplat).
        # version.dll is planted too, but Wine's own user32 imports it, so Wine is not told to
        # prefer a native one: that would load it before the program runs.
        # The producer library, which the host loads for -Feed and producers load from their own
        # folders, imports no Media Foundation library: it takes MFGetSystemTime from the system
        # folder's mfplat.dll at run time.
        feed_library="$(dirname "$velmora")/VelmoraFeed.dll"
        feed_imports="$(x86_64-w64-mingw32-objdump -p "$feed_library" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')"
        [ -n "$feed_imports" ] || fail "no import table read from VelmoraFeed.dll"
        for name in $(grep -vxE 'kernel32\.dll|advapi32\.dll|msvcrt\.dll' <<<"$feed_imports"); do
            fail "VelmoraFeed.dll imports $name, which is not a known DLL of the system"
        done
        mkdir -p "$work/app"
        cp "$velmora" "$work/app/Velmora.exe"
        cp "$feed_library" "$work/app/VelmoraFeed.dll"
        planted_names="dbghelp dxgi version mfplat"
        for name in $planted_names; do cp "$planted" "$work/app/$name.dll"; done
        velmora_built="$velmora"
        velmora="$work/app/Velmora.exe"
        export WINEDLLOVERRIDES="mscoree,mshtml=;dbghelp,dxgi,mfplat=n,b"
        # The debugging process's dumps, if any, go to the user's local application data.
        mkdir -p "$work/appdata"
        export LOCALAPPDATA="$(windows_path "$work/appdata")"
        run no -Debug -ea
        expect_banner; expect_exit 0x00000000
        grep -qE '^Adapter 0: ' "$work/out" || fail "no adapter line"
        VELMORA_STANDIN_FAIL=create run no
        expect_banner; expect_exit 0x80070032
        expect_report "create=0x80070032"
        # Feeding the camera loads VelmoraFeed.dll beside the program, and through it the feed's
        # clock: from the system folder only.
        write_bmp "$work/picture.bmp"
        run yes "-Feed:$(windows_path "$work/picture.bmp")"
        expect_banner; expect_exit 0x00000000
        expect_out_line "Feed: the camera's feed is open; feeding it"
        for name in $planted_names; do
            [ ! -e "$work/app/$name.dll.loaded" ] || fail "the planted $name.dll was loaded"
        done
        # A producer that does not restrict its own DLL search (the example, which imports only
        # VelmoraFeed.dll), run from a folder with a planted mfplat.dll while the camera runs: the
        # library's clock still comes from the system folder.
        colour_bars="$(dirname "$velmora_built")/../examples/ColourBars.exe"
        [ -f "$colour_bars" ] || fail "not built: $colour_bars"
        mkdir -p "$work/producer"
        cp "$colour_bars" "$work/producer/ColourBars.exe"
        cp "$feed_library" "$work/producer/VelmoraFeed.dll"
        cp "$planted" "$work/producer/mfplat.dll"
        timeout 60 "$wine_exec" "$work/producer/ColourBars.exe" "Virtual Camera" 1 </dev/null >"$work/producer.out" 2>&1 &
        producer=$!
        # Its colour bars are not the camera's pattern: the stand-in counts them unjudged.
        VELMORA_STANDIN_FEED=any RUN_AFTER_FRAME=3 run yes
        wait "$producer"
        expect_clean_session
        grep -q '^Feeding colour bars to "Virtual Camera"' "$work/producer.out" || fail "the producer did not feed the camera: $(tr -d '\r' < "$work/producer.out")"
        [ ! -e "$work/producer/mfplat.dll.loaded" ] || fail "the planted mfplat.dll was loaded by VelmoraFeed.dll in a producer"
        # The debugging processes ended with their debuggees, leaving no dump behind.
        dumps="$(find "$work/app" "$work/appdata" -name '*.dmp')"
        [ -z "$dumps" ] || fail "dumps: $dumps"
        ;;
    planted_source_libraries)
        # The media source DLL imports none of the platform libraries it may load late: COM
        # loads it with the altered search path, which would look for them beside it first.
        imports="$(x86_64-w64-mingw32-objdump -p "$source_dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')"
        [ -n "$imports" ] || fail "no import table read"
        planted_names="d2d1 dwrite mfplat mfsensorgroup"
        for name in $planted_names; do
            ! grep -qx "$name.dll" <<<"$imports" || fail "$name.dll is imported statically"
        done
        # A copy of the DLL with DLLs of those names beside it, loaded as COM loads it, with
        # Wine told to search as Windows does (native first, program folders before its own):
        # the class object and a source are made, every library comes from the system folder.
        mkdir -p "$work/source"
        cp "$source_dll" "$work/source/VelmoraMediaSource.dll"
        for name in $planted_names; do cp "$planted" "$work/source/$name.dll"; done
        WINEDLLOVERRIDES="mscoree,mshtml=;d2d1,dwrite,mfplat,mfsensorgroup=n,b" \
            "$wine_exec" "$load_server" "$(windows_path "$work/source/VelmoraMediaSource.dll")" </dev/null >"$work/out" 2>"$work/err"
        tr -d '\r' < "$work/out" > "$work/out.lf" && mv "$work/out.lf" "$work/out"
        expect_out_line "ClassObject=0x00000000"
        expect_out_line "Instance=0x00000000"
        for name in $planted_names; do
            grep -qixF "$name.dll: C:\\windows\\system32\\$name.dll" "$work/out" || fail "$name.dll: $(grep -i "^$name.dll:" "$work/out")"
            [ ! -e "$work/source/$name.dll.loaded" ] || fail "the planted $name.dll was loaded"
        done
        ;;
    *)
        echo "unknown case $case_name"; exit 2 ;;
esac

if ! assert_passed; then
    echo "--- output"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; echo "--- report"; cat "$work/report" 2>/dev/null
fi
assert_finish "PASS [$case_name]"
