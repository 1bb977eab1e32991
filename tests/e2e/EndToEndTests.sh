#!/usr/bin/env bash
# The camera end to end, as a user meets it: the main command's camera run (scripts/run-camera.sh)
# and the failures around it, in a Wine prefix of these tests' own, so registering and
# unregistering never touches the prefix that the other tests share. Usage:
# EndToEndTests.sh <source dir> <build dir> <case>. Needs DISPLAY (scripts/test.sh exports it).
set -u
source_dir="$1"; build="$2"; case_name="$3"

prefix="$build/tests/e2e/wineprefix"
export VELMORA_BUILD="$build"
source "$source_dir/scripts/env.sh"
velmora_wine_environment "$prefix"
export VELMORA_RUN_PREFIX="$prefix"
run_camera="$source_dir/scripts/run-camera.sh"
source "$source_dir/scripts/processes.sh"
class="$VELMORA_SOURCE_CLASS"
key="HKCR\\CLSID\\$class"

source "$source_dir/tests/support/Assertions.sh"
ASSERT_CONTEXT="[$case_name]"

work="$(mktemp -d)"
value() { sed -n "s/^$1=//p" "$2" 2>/dev/null | tail -n1; }
expect_value() { [ "$(value "$1" "$3")" = "$2" ] || fail "$(basename "$3"): $1 is '$(value "$1" "$3")', expected '$2'"; }
expect_status() { [ "$(sed -n 's/^ExitStatus=//p' "$2" | tr -d '\r')" = "$1" ] || fail "exit status $(grep ExitStatus= "$2" | tr -d '\r' || echo none), expected $1"; }

# Everything that starts Wine here writes to files, never to this script's output: Wine's
# background processes would inherit the pipe and hold the test open.
wine_quiet() { wine "$@" </dev/null >>"$work/wine.log" 2>&1; }

prepare_prefix() { "$source_dir/scripts/setup-prefix.sh" "$prefix" >>"$work/wine.log" 2>&1 || fail "setup-prefix.sh failed"; }

is_registered() { wine reg query "$key" </dev/null >/dev/null 2>&1; }

# Wine processes of the tests' prefix.
prefix_pids() { velmora_unix_pids "WINEPREFIX=$prefix" "$velmora_wine_programs"; }

# After a run of the main command: nothing registered, no Wine process of the prefix left.
expect_clean_prefix() {
    local left; left="$(prefix_pids | tr '\n' ' ')"
    [ -z "${left// /}" ] || fail "Wine processes left running: $left"
    if is_registered; then fail "$class is still registered"; fi
    wineserver -k </dev/null >/dev/null 2>&1
}

finish() {
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    if ! assert_passed; then
        for file in "$work"/*; do
            [ -f "$file" ] || continue
            echo "--- $(basename "$file")"; tail -n 60 "$file"
        done
        rm -rf "$work"
        exit 1
    fi
    rm -rf "$work"
    echo "PASS [$case_name]"
    exit 0
}

# host <name> [VAR=value...]: starts Velmora.exe in the background through ExitStatus.exe, with
# its own report; its output goes to <name>.out.
host_start() {
    local name="$1"; shift
    env "$@" VELMORA_RUN_TOKEN="$name-$$" VELMORA_STANDIN_REPORT="$(winepath -w "$work/$name.report")" \
        wine "$build/tests/host/ExitStatus.exe" "$(winepath -w "$build/Velmora/Velmora.exe")" </dev/null >"$work/$name.out" 2>"$work/$name.err" &
    eval "runner_$name=$!"
}
host_pid() { velmora_unix_pid "VELMORA_RUN_TOKEN=$1-$$" 'velmora\.exe$'; }
# host_wait <name> [seconds]: waits for the run's end, kills it after the time.
host_wait() {
    local runner; eval "runner=\$runner_$1"
    for _ in $(seq $((${2:-60} * 10))); do
        kill -0 "$runner" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$runner" 2>/dev/null; then
        fail "$1 did not end in time"
        local pid; pid="$(host_pid "$1")" && kill -KILL "$pid"
    fi
    wait "$runner"
    tr -d '\r' < "$work/$1.out" > "$work/$1.lf" && mv "$work/$1.lf" "$work/$1.out"
}
# A frame has arrived: the stand-in rewrites its report from the first frame on.
host_wait_frames() {
    local runner; eval "runner=\$runner_$1"
    for _ in $(seq 600); do
        kill -0 "$runner" 2>/dev/null || return 1
        grep -q '^frames=' "$work/$1.report" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

expect_png() {
    [ "$(head -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$(basename "$1") is not a PNG file"
}


# The frame feed's cases: Velmora.exe publishes the camera, a producer in a process of its own
# (the feed tests' FeedProducer.exe, whose frames carry the stand-in's stamp) or the host's own
# -Feed input feeds it, and the stand-in checks every sample (VELMORA_STANDIN_FEED).
producer="$build/tests/feed/FeedProducer.exe"
camera="Virtual Camera"
feed_prepare() {
    prepare_prefix
    wine_quiet regsvr32 /s "$(winepath -w "$build/VelmoraMediaSource/VelmoraMediaSource.dll")" || fail "regsvr32 failed"
}
feed_unregister() { wine_quiet regsvr32 /s /u "$(winepath -w "$build/VelmoraMediaSource/VelmoraMediaSource.dll")"; }
# feed_host <name> <input> [VAR=value...] [-- Velmora.exe arguments...]: Velmora.exe in the
# background, standard input from <input>, its report and frames its own.
feed_host() {
    local name="$1" input="$2"; shift 2
    local vars=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    env ${vars[@]+"${vars[@]}"} VELMORA_RUN_TOKEN="$name-$$" VELMORA_STANDIN_REPORT="$(winepath -w "$work/$name.report")" \
        VELMORA_STANDIN_FRAMES="$(winepath -w "$work/$name.frames")" \
        wine "$build/tests/host/ExitStatus.exe" "$(winepath -w "$build/Velmora/Velmora.exe")" "$@" <"$input" >"$work/$name.out" 2>"$work/$name.err" 3>&- &
    eval "runner_$name=$!"
}
# host_stop <name>: SIGINT (CTRL_C_EVENT), then the end, exit status 0.
host_stop() {
    local pid; pid="$(host_pid "$1")" && kill -INT "$pid" || fail "$1's Velmora.exe is not running any more"
    host_wait "$1"
    expect_status 0x00000000 "$work/$1.out"
}
# produce <name> <arguments...>: FeedProducer.exe in the foreground, bounded; output in <name>.out.
produce() {
    local name="$1"; shift
    VELMORA_RUN_TOKEN="$name-$$" timeout 90 wine "$producer" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
    local status=$?
    tr -d '\r' < "$work/$name.out" > "$work/$name.lf" && mv "$work/$name.lf" "$work/$name.out"
    return $status
}
produce_start() {
    local name="$1"; shift
    VELMORA_RUN_TOKEN="$name-$$" timeout 90 wine "$producer" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err" &
    eval "runner_$name=$!"
}
producer_pid() { velmora_unix_pid "VELMORA_RUN_TOKEN=$1-$$" 'feedproducer\.exe$'; }
# The samples a report says were stamped, once its summary is written.
stamped() { value feed_stamped "$work/$1.report"; }
# What every fed run must show: no deviation, nothing torn, stale, reordered, misplaced or from
# the future, and at least <minimum> stamped samples.
expect_feed_clean() {
    local report="$work/$1.report"
    for item in "failures 0" "feed_torn 0" "feed_stale 0" "feed_reordered 0" "feed_misplaced 0" "feed_future 0"; do expect_value $item "$report"; done
    [ "$(stamped "$1")" -ge "$2" ] 2>/dev/null || fail "$1: $(stamped "$1") stamped samples, expected at least $2"
}
# The producer left, and the camera went back to its pattern: a stamped sample was followed by
# unstamped ones, the last sample among them, and the pattern pictures were judged.
expect_no_signal_after() {
    local report="$work/$1.report"
    [ "$(value feed_losses "$report")" -ge 1 ] 2>/dev/null || fail "$1: the camera never went back to its pattern after the feed"
    [ "$(value feed_last_stamped "$report")" -lt "$(( $(value frames "$report") - 1 ))" ] 2>/dev/null || fail "$1: the last sample still showed a fed frame"
    [ "$(value picture_checks "$report")" -ge 1 ] 2>/dev/null || fail "$1: no pattern picture judged"
}
latency_note() { echo "[$case_name] latency median $(value feed_latency_median_ms "$work/$1.report") ms, p99 $(value feed_latency_p99_ms "$work/$1.report") ms, worst $(value feed_latency_worst_ms "$work/$1.report") ms; $(stamped "$1") stamped of $(value frames "$work/$1.report") samples"; }

case "$case_name" in
    stream)
        # The main command's path on the GPU: frames at the rate, checked, saved; cleaned up.
        VELMORA_RUN_SECONDS=3 VELMORA_RUN_FRAMES="$work/frames" VELMORA_RUN_REPORT="$work/report" bash "$run_camera" >"$work/run.out" 2>"$work/run.err" ||
            fail "the camera run failed (exit status $?)"
        expect_line "OK" "$work/run.out"
        expect_line "Stopping: CTRL_C_EVENT" "$work/run.out"
        expect_line "Exit status:      0x00000000" "$work/run.out"
        expect_line "Drawing path:     GPU, on the DXGI device manager the stand-in handed over" "$work/run.out"
        expect_match '^Lateness:         median [0-9.]+ ms, worst [0-9.]+ ms' "$work/run.out"
        frames="$(value frames_at_stop "$work/report")"; due="$(value frames_due "$work/report")"
        [ -n "$frames" ] && [ -n "$due" ] && [ "$due" -ge 50 ] && [ $((frames * 10)) -ge $((due * 9)) ] ||
            fail "$frames of $due due frames by the stop, expected at least 90 % of at least 50"
        for item in "after_stop 0" "early_frames 0" "failures 0" "drawing_path gpu" "d3d_manager 1"; do expect_value $item "$work/report"; done
        [ "$(value picture_checks "$work/report")" -ge 5 ] 2>/dev/null || fail "only $(value picture_checks "$work/report") pictures checked"
        for file in frame-0000.png frame-0025.png frame-0050.png contact-sheet.png; do expect_png "$work/frames/$file"; done
        expect_clean_prefix
        ;;
    memory_path)
        # Without a device manager the source draws into memory; the stand-in checks the same.
        # The share of due frames is not asserted: the memory path is software drawing under Wine.
        VELMORA_RUN_DEVICE=none VELMORA_RUN_MIN_PERCENT=0 VELMORA_RUN_SECONDS=3 VELMORA_RUN_FRAMES="$work/frames" VELMORA_RUN_REPORT="$work/report" \
            bash "$run_camera" >"$work/run.out" 2>"$work/run.err" || fail "the camera run failed (exit status $?)"
        expect_line "Drawing path:     memory (no device manager was handed over)" "$work/run.out"
        for item in "after_stop 0" "early_frames 0" "failures 0" "drawing_path memory" "d3d_manager 0"; do expect_value $item "$work/report"; done
        [ "$(value frames "$work/report")" -ge 10 ] 2>/dev/null || fail "only $(value frames "$work/report") frames"
        expect_png "$work/frames/frame-0000.png"
        expect_clean_prefix
        ;;
    nv12_gpu | nv12_memory | argb32_1080_gpu | argb32_1080_memory)
        # Types other than the default, set by the stand-in as an application would, on both
        # paths: every sample and picture checked for that type (size, rate, stamps, stride, the
        # picture converted back to RGB). The share of due frames is not asserted: under Wine the
        # stand-in's own picture checks of these sizes hold the consumer back (the benchmark
        # measures the source).
        case "$case_name" in
            nv12_*) type=NV12:1280x720@30 subtype='{3231564E-0000-0010-8000-00AA00389B71}' size="1280 720" ;;
            *) type=ARGB32:1920x1080@30 subtype='{00000015-0000-0010-8000-00AA00389B71}' size="1920 1080" ;;
        esac
        device=(); path=gpu; percent=0
        case "$case_name" in
            *_memory) device=(VELMORA_RUN_DEVICE=none); path=memory ;;
        esac
        # A YUV type comes in textures only where the device's video processor writes its format
        # (the stand-in's own check; Wine's device has none): in memory samples otherwise.
        env ${device[@]+"${device[@]}"} VELMORA_RUN_TYPE="$type" VELMORA_RUN_MIN_PERCENT="$percent" VELMORA_RUN_SECONDS=3 VELMORA_RUN_FRAMES="$work/frames" \
            VELMORA_RUN_REPORT="$work/report" bash "$run_camera" >"$work/run.out" 2>"$work/run.err" || fail "the camera run failed (exit status $?)"
        expect_line "OK" "$work/run.out"
        expect_match "^Media type:       ${type%%:*} ${size/ /x} at 30/1 fps, set as VELMORA_RUN_TYPE=$type; 15 types offered" "$work/run.out"
        if [ "$case_name" = nv12_gpu ]; then
            case "$(value device_converts "$work/report")" in
                1) path=gpu ;;
                0) path=memory ;;
                *) fail "the stand-in did not say whether the device converts" ;;
            esac
        fi
        set -- $size
        for item in "after_stop 0" "early_frames 0" "failures 0" "drawing_path $path" "subtype $subtype" "width $1" "height $2" \
            "frame_rate 30/1" "media_type $type" "media_types 15"; do expect_value $item "$work/report"; done
        [ "$case_name" = nv12_gpu ] && expect_value d3d_manager 1 "$work/report"
        case "$case_name" in nv12_*) expect_value yuv_matrix BT.709 "$work/report" ;; esac
        [ "$(value picture_checks "$work/report")" -ge 2 ] 2>/dev/null || fail "only $(value picture_checks "$work/report") pictures checked"
        expect_png "$work/frames/frame-0000.png"
        expect_clean_prefix
        ;;
    bad_type)
        # A type the camera does not offer: the stand-in says so and the run fails, cleanly.
        VELMORA_RUN_TYPE=NV12:1280x720@24 VELMORA_RUN_SECONDS=1 VELMORA_RUN_FRAMES="$work/frames" VELMORA_RUN_REPORT="$work/report" \
            bash "$run_camera" >"$work/run.out" 2>"$work/run.err" && fail "the camera run succeeded with a type that is not offered"
        expect_line "failure=media type NV12:1280x720@24 is not offered" "$work/report"
        VELMORA_RUN_TYPE=I420:1280x720@30 bash "$run_camera" >"$work/run2.out" 2>"$work/run2.err" && fail "the camera run took an unknown subtype"
        expect_match "^error: VELMORA_RUN_TYPE must be SUBTYPE:WIDTHxHEIGHT@RATE" "$work/run2.err"
        expect_clean_prefix
        ;;
    failure_cleanup)
        # A camera that cannot start: the host names the step and the HRESULT, the main command
        # fails, and still nothing is left registered or running.
        VELMORA_STANDIN_FAIL=start VELMORA_RUN_SECONDS=1 VELMORA_RUN_FRAMES="$work/frames" bash "$run_camera" >"$work/run.out" 2>"$work/run.err" &&
            fail "the camera run succeeded although the camera could not start"
        expect_line "Error, the virtual camera could not be started: 0x80070015" "$work/run.out"
        expect_line "Exit status:      0x80070015" "$work/run.out"
        expect_line "FAILED: Velmora.exe ended with 0x80070015" "$work/run.err"
        expect_line "Unregistered $class." "$work/run.out"
        expect_clean_prefix
        ;;
    not_registered)
        # The frame server cannot create the source: the host says so, with the HRESULT and how
        # to register, and exits with it.
        prepare_prefix
        wine_quiet reg delete "$key" /f
        if is_registered; then fail "could not remove the registration for the test"; fi
        host_start host
        host_wait host
        expect_status 0x80040154 "$work/host.out"
        expect_line "Error, the virtual camera could not be started: 0x80040154" "$work/host.out"
        expect_line "Hint, the media source $class is not registered: install it with install.cmd of the release package, then start Velmora again" "$work/host.out"
        expect_value cocreateinstance 0x80040154 "$work/host.report"
        expect_value released 1 "$work/host.report"
        ;;
    moved_dll)
        # Registered at a path that no longer exists.
        prepare_prefix
        moved="$prefix/drive_c/velmora-moved"
        mkdir -p "$moved" && cp -f "$build/VelmoraMediaSource/VelmoraMediaSource.dll" "$moved/"
        wine_quiet regsvr32 /s "$(winepath -w "$moved/VelmoraMediaSource.dll")" || fail "regsvr32 of the copy failed"
        rm -rf "$moved"
        host_start host
        host_wait host
        wine_quiet reg delete "$key" /f
        expect_status 0x8007007E "$work/host.out"
        expect_line "Error, the virtual camera could not be started: 0x8007007E" "$work/host.out"
        expect_line "Hint, the registered media source $class cannot be loaded from its file: install it again with install.cmd of the release package" "$work/host.out"
        expect_value registered_server_missing 1 "$work/host.report"
        expect_value start 0x8007007E "$work/host.report"
        ;;
    second_instance)
        # A second Velmora while one runs: the stand-in refuses a second camera of the same
        # source for the same user (a guess); the second says so and exits; the first runs on,
        # unharmed.
        prepare_prefix
        wine_quiet regsvr32 /s "$(winepath -w "$build/VelmoraMediaSource/VelmoraMediaSource.dll")" || fail "regsvr32 failed"
        host_start first
        host_wait_frames first || fail "the first camera delivered no frame"
        host_start second
        host_wait second
        expect_status 0x800700B7 "$work/second.out"
        expect_line "Error, the virtual camera could not be started: 0x800700B7" "$work/second.out"
        # The refusal is the stand-in's guess: no hint claims a cause for it.
        ! grep -q '^Hint' "$work/second.out" || fail "a hint for a refusal the platform does not document"
        expect_value published_elsewhere 1 "$work/second.report"
        expect_value source_created "" "$work/second.report"
        pid="$(host_pid first)" && kill -INT "$pid" || fail "the first Velmora.exe is not running any more"
        host_wait first
        expect_status 0x00000000 "$work/first.out"
        expect_value failures 0 "$work/first.report"
        expect_value calls Start,Stop,Remove,Shutdown "$work/first.report"
        # Once the first has removed its camera, the source can be published again.
        host_start third
        host_wait_frames third || fail "no camera after the first was removed"
        pid="$(host_pid third)" && kill -INT "$pid"
        host_wait third
        expect_status 0x00000000 "$work/third.out"
        wine_quiet regsvr32 /s /u "$(winepath -w "$build/VelmoraMediaSource/VelmoraMediaSource.dll")"
        ;;
    run_feed_picture | run_feed_pipe)
        # The main command feeds the camera: a picture, compared with what the camera shows; raw
        # stamped frames from its standard input, read back by their stamps.
        prepare_prefix
        if [ "$case_name" = run_feed_picture ]; then
            produce picture stamp-picture "$(winepath -w "$work/fed.bmp")" 1 800 600 || fail "the picture was not written"
            VELMORA_RUN_FEED="$work/fed.bmp" VELMORA_RUN_SECONDS=3 VELMORA_RUN_FRAMES="$work/frames" VELMORA_RUN_REPORT="$work/report" \
                bash "$run_camera" >"$work/run.out" 2>"$work/run.err" || fail "the camera run failed (exit status $?)"
            expect_line "Fed:              the picture $work/fed.bmp" "$work/run.out"
            expect_match '^Fed frames:       [1-9][0-9]* of [0-9]+ samples compared showed a fed picture \(mean difference [0-9.]+ of 255 per channel; 1 of 1 pictures seen\)' "$work/run.out"
        else
            # The producer writes once the camera is published, as a tool started after it would.
            timeout 60 wine "$producer" stamp-pipe 4 640 360 25 5 "$camera" 2>"$work/pipe.err" </dev/null |
                VELMORA_RUN_FEED=- VELMORA_RUN_FEED_FORMAT=BGRA VELMORA_RUN_FEED_SIZE=640x360 VELMORA_RUN_FEED_RATE=25 VELMORA_RUN_SECONDS=3 \
                    VELMORA_RUN_FRAMES="$work/frames" VELMORA_RUN_REPORT="$work/report" bash "$run_camera" >"$work/run.out" 2>"$work/run.err" ||
                fail "the camera run failed (exit status $?)"
            expect_line "Fed:              raw frames from standard input (BGRA 640x360 at 25 fps)" "$work/run.out"
            expect_match '^Fed frames:       [1-9][0-9]* of [0-9]+ samples showed a stamped frame \([0-9]+ distinct, [0-9]+ repeated, [0-9]+ never shown\); 0 torn, 0 out of order, 0 stale, 0 misplaced; latency median [0-9.]+ ms' "$work/run.out"
        fi
        expect_line "OK" "$work/run.out"
        expect_value failures 0 "$work/report"
        expect_png "$work/frames/frame-0050.png"
        expect_clean_prefix
        ;;
    feed_still | feed_folder)
        # The host's own inputs: a picture shown until stopped; a folder's pictures in name order,
        # one a second, looping, each letterboxed by its own size.
        feed_prepare
        mkdir -p "$work/pictures"
        if [ "$case_name" = feed_still ]; then
            produce picture stamp-picture "$(winepath -w "$work/pictures/still.bmp")" 1 1280 720 || fail "the picture was not written"
            feed_path="$work/pictures/still.bmp"; extra=(); seconds=4
        else
            produce picture1 stamp-picture "$(winepath -w "$work/pictures/a.bmp")" 1 640 480 &&
                produce picture2 stamp-picture "$(winepath -w "$work/pictures/b.bmp")" 2 1280 720 &&
                produce picture3 stamp-picture "$(winepath -w "$work/pictures/c.bmp")" 3 400 400 || fail "the pictures were not written"
            feed_path="$work/pictures"; extra=(-FeedInterval:1); seconds=5
        fi
        feed_host host /dev/null VELMORA_STANDIN_FEED=stills -- "-Feed:$(winepath -w "$feed_path")" ${extra[@]+"${extra[@]}"}
        host_wait_frames host || fail "no frame"
        sleep "$seconds"
        host_stop host
        expect_feed_clean host 20
        expect_line "Feed: the camera's feed is open; feeding it" "$work/host.out"
        expect_match '^Feed: [0-9]+ frames? fed, [0-9]+ repeated and [0-9]+ dropped by the camera; 1 application streaming 1280x720 ARGB32 at 25 fps$' "$work/host.out"
        expect_value feed_runs 0 "$work/host.report"
        if [ "$case_name" = feed_still ]; then
            expect_value feed_sequence 1 "$work/host.report"
        else
            case "$(value feed_sequence "$work/host.report")" in
                1,2,3,1*) ;;
                *) fail "the folder's pictures came as $(value feed_sequence "$work/host.report"), expected 1,2,3,1..." ;;
            esac
            expect_value feed_sizes 640x480,1280x720,400x400 "$work/host.report"
        fi
        expect_png "$work/host.frames/frame-0075.png"
        feed_unregister
        ;;
    feed_pipe)
        # Raw stamped frames through a pipe (as a tool writing raw video produces them): shown at
        # their rate; at the pipe's end the camera shows its pattern and the host stays up.
        feed_prepare
        # The pipe is held open for writing until the producer has written into it, so the
        # producer starts once the camera streams and the host sees the end only after it.
        mkfifo "$work/pipe"
        exec 3<>"$work/pipe"
        feed_host host "$work/pipe" VELMORA_STANDIN_FEED=live -- -Feed:- -FeedFormat:BGRA -FeedSize:640x360 -FeedRate:30
        host_wait_frames host || fail "no frame"
        VELMORA_RUN_TOKEN="pipe-$$" timeout 90 wine "$producer" stamp-pipe 3 640 360 30 4 </dev/null >"$work/pipe" 2>"$work/pipe.err" 3>&-
        exec 3>&-
        sleep 4
        kill -0 "$runner_host" 2>/dev/null || fail "Velmora.exe ended with its input"
        host_stop host
        expect_feed_clean host 50
        expect_no_signal_after host
        expect_match '^Feed: standard input ended after [0-9]+ frames$' "$work/host.out"
        expect_match '^Feed: [0-9]+ frames fed \(input ended\), ' "$work/host.out"
        expect_value feed_runs 3 "$work/host.report"
        latency_note host
        feed_unregister
        ;;
    feed_argb32_gpu | feed_argb32_memory | feed_nv12_gpu | feed_nv12_memory | feed_yuy2_gpu | feed_yuy2_memory | feed_resize)
        # A producer process feeds the camera at 30 fps while the stand-in streams a type of each
        # subtype on both paths (sizes varied among them); every sample's stamp is read after the
        # scaling and the conversion. feed_resize changes the frame's size and aspect half-way.
        feed_prepare
        size=(640 360); size2=()
        case "$case_name" in
            feed_argb32_gpu) type=ARGB32:1280x720@30 ;;
            feed_argb32_memory) type=ARGB32:640x480@30 ;;
            feed_nv12_gpu) type=NV12:1920x1080@30 ;;
            feed_nv12_memory) type=NV12:640x480@30 ;;
            feed_yuy2_gpu) type=YUY2:640x480@30 ;;
            feed_yuy2_memory) type=YUY2:1280x720@30 ;;
            feed_resize) type=ARGB32:1280x720@30; size=(1280 720); size2=(480 360) ;;
        esac
        device=()
        case "$case_name" in *_memory) device=(VELMORA_STANDIN_DEVICE=none) ;; esac
        feed_host host /dev/null VELMORA_STANDIN_FEED=live VELMORA_STANDIN_TYPE="$type" ${device[@]+"${device[@]}"}
        host_wait_frames host || fail "no frame"
        produce producer stamp "$camera" 1 "${size[@]}" 30 4 ${size2[@]+"${size2[@]}"} || fail "the producer failed (exit status $?)"
        expect_line opened "$work/producer.out"
        sleep 3
        host_stop host
        expect_feed_clean host 20
        expect_no_signal_after host
        expect_value media_type "$type" "$work/host.report"
        if [ "$case_name" = feed_resize ]; then
            expect_value feed_sizes 1280x720,480x360 "$work/host.report"
        else
            expect_value feed_sizes 640x360 "$work/host.report"
        fi
        latency_note host
        feed_unregister
        ;;
    feed_killed | feed_restarted)
        # The producer killed while it writes large frames as fast as the camera takes them: no
        # torn or stale frame, the pattern within the silence limit. feed_restarted then starts
        # another producer, which takes the writer lock the killed one held.
        feed_prepare
        feed_host host /dev/null VELMORA_STANDIN_FEED=live
        host_wait_frames host || fail "no frame"
        produce_start first stamp "$camera" 1 1920 1080 60 30
        for _ in $(seq 300); do grep -q opened "$work/first.out" 2>/dev/null && break; sleep 0.1; done
        sleep 2
        pid="$(producer_pid first)" && kill -KILL "$pid" || fail "the first producer is not running"
        wait "$runner_first" 2>/dev/null
        sleep 3
        if [ "$case_name" = feed_restarted ]; then
            produce second stamp "$camera" 2 640 360 30 3 || fail "the second producer failed (exit status $?)"
            expect_line opened "$work/second.out"
            sleep 3
        fi
        host_stop host
        expect_feed_clean host 20
        expect_no_signal_after host
        if [ "$case_name" = feed_restarted ]; then
            expect_value feed_runs 1,2 "$work/host.report"
            [ "$(value feed_losses "$work/host.report")" -ge 2 ] 2>/dev/null || fail "the pattern did not come between the producers"
        else
            expect_value feed_runs 1 "$work/host.report"
        fi
        latency_note host
        feed_unregister
        ;;
    feed_two_producers)
        # The host feeds its picture; a second producer is refused while it does, and says so,
        # and the camera shows only the host's frames.
        feed_prepare
        produce picture stamp-picture "$(winepath -w "$work/still.bmp")" 1 640 360 || fail "the picture was not written"
        feed_host host /dev/null VELMORA_STANDIN_FEED=stills -- "-Feed:$(winepath -w "$work/still.bmp")"
        host_wait_frames host || fail "no frame"
        sleep 2
        VELMORA_PRODUCER_OPEN_MS=2000 produce second stamp "$camera" 9 640 360 30 2 && fail "the second producer was not refused"
        expect_line "open failed 0x80040203" "$work/second.out"
        sleep 1
        host_stop host
        expect_feed_clean host 20
        expect_value feed_runs 0 "$work/host.report"
        feed_unregister
        ;;
    feed_reopened)
        # No application opens the camera for 11 s: the host says once what that means. Then one
        # opens it, and the host tells the source the user and feeds it; 3 s later it closes the
        # camera and opens it again 4 s after that: the host closes the feed of the source that
        # stopped drawing, tells the new source the user and feeds it, so the new session shows
        # the fed picture too.
        feed_prepare
        produce picture stamp-picture "$(winepath -w "$work/still.bmp")" 1 640 360 || fail "the picture was not written"
        feed_host host /dev/null VELMORA_STANDIN_FEED=stills VELMORA_STANDIN_OPEN_DELAY_MS=11000 VELMORA_STANDIN_REOPEN_MS=3000 \
            VELMORA_STANDIN_REOPEN_GAP_MS=4000 -- "-Feed:$(winepath -w "$work/still.bmp")"
        for _ in $(seq 400); do grep -q '^reopened=1' "$work/host.report" 2>/dev/null && break; sleep 0.1; done
        sleep 4
        host_stop host
        expect_match '^Note, the camera.s media source has not answered for 10 s \(0x[0-9A-F]{8}\): no application has opened the camera yet' "$work/host.out"
        expect_line "Feed: the camera's feed is open; feeding it" "$work/host.out"
        expect_line "Feed: the camera's media source stopped drawing; its feed is closed until an application opens the camera again" "$work/host.out"
        expect_line "Feed: the camera's feed is open again; feeding it" "$work/host.out"
        expect_match '^Feed: [0-9]+ frames? fed, .*; waiting for an application to open the camera$' "$work/host.out"
        expect_value reopened 1 "$work/host.report"
        # The summary is the second session's: the new source showed the picture.
        expect_feed_clean host 20
        expect_value feed_sequence 1 "$work/host.report"
        feed_unregister
        ;;
    feed_stop_waiting)
        # Stopped while it waits for an application to open the camera and while it waits on a
        # silent pipe: the host stops at once, in order.
        feed_prepare
        produce picture stamp-picture "$(winepath -w "$work/still.bmp")" 1 640 360 || fail "the picture was not written"
        feed_host host /dev/null VELMORA_STANDIN_OPEN_DELAY_MS=60000 -- "-Feed:$(winepath -w "$work/still.bmp")"
        for _ in $(seq 300); do grep -q '^Feed: 0 frames fed' "$work/host.out" 2>/dev/null && break; sleep 0.1; done
        pid="$(host_pid host)" && kill -INT "$pid" || fail "Velmora.exe is not running"
        host_wait host 5
        expect_status 0x00000000 "$work/host.out"
        expect_value calls Start,Stop,Remove,Shutdown "$work/host.report"
        mkfifo "$work/silent"
        exec 3<>"$work/silent"
        feed_host silent "$work/silent" -- -Feed:- -FeedFormat:NV12 -FeedSize:640x360 -FeedRate:30
        host_wait_frames silent || fail "no frame"
        sleep 1
        pid="$(host_pid silent)" && kill -INT "$pid" || fail "Velmora.exe is not running"
        host_wait silent 5
        exec 3>&-
        expect_status 0x00000000 "$work/silent.out"
        expect_value calls Start,Stop,Remove,Shutdown "$work/silent.report"
        feed_unregister
        ;;
    feed_no_producer)
        # Nobody feeds the camera: every sample is its pattern, captioned "No signal", judged as
        # such; the host tells the source the user all the same.
        feed_prepare
        feed_host host /dev/null VELMORA_STANDIN_FEED=live
        host_wait_frames host || fail "no frame"
        sleep 3
        host_stop host
        for item in "failures 0" "feed_stamped 0" "feed_torn 0"; do expect_value $item "$work/host.report"; done
        [ "$(value picture_checks "$work/host.report")" -ge 5 ] 2>/dev/null || fail "only $(value picture_checks "$work/host.report") pattern pictures judged"
        [ "$(value camera_properties_sent "$work/host.report")" -ge 2 ] 2>/dev/null || fail "the host did not tell the source the user"
        feed_unregister
        ;;
    feed_hostile)
        # The feed tests' hostile producer writes random and adversarial bytes straight into the
        # camera's section while the camera streams, under Wine's heap checking: the camera goes on
        # streaming (its pattern or fed frames) with no fault, no heap report, no deviation.
        feed_prepare
        feed_host host /dev/null WINEDEBUG=warn+heap VELMORA_STANDIN_FEED=any
        host_wait_frames host || fail "no frame"
        link="$(value symbolic_link "$work/host.report")"
        [ -n "$link" ] || fail "the stand-in reported no symbolic link"
        produce hostile hostile "$link" 20251225 20000 "Local\\VelmoraE2eHostileReady" || fail "the hostile producer failed (exit status $?)"
        sleep 1
        kill -0 "$runner_host" 2>/dev/null || fail "Velmora.exe died under the hostile producer"
        host_stop host
        expect_value failures 0 "$work/host.report"
        expect_value feed_torn 0 "$work/host.report"
        reports=$(grep -c 'err:heap' "$work/host.err" || true)
        [ "$reports" = 0 ] || fail "$reports heap reports"
        frames="$(value frames_at_stop "$work/host.report")"; due="$(value frames_due "$work/host.report")"
        [ -n "$frames" ] && [ -n "$due" ] && [ $((frames * 4)) -ge "$due" ] || fail "$frames of $due due frames: the camera did not go on streaming"
        echo "[$case_name] $frames of $due due frames under the hostile producer, $(value feed_stamped "$work/host.report") stamped"
        feed_unregister
        ;;
    no_display)
        env -u DISPLAY bash "$run_camera" >"$work/run.out" 2>"$work/run.err" && fail "the camera run succeeded without a display"
        expect_match '^error: no display: ' "$work/run.err"
        ;;
    no_wine)
        # A machine without Wine: the tools the script needs, and nothing else.
        mkdir -p "$work/bin"
        for tool in bash dirname cat grep sed tr head mktemp rm mkdir sleep seq od env awk; do
            ln -sf "$(command -v "$tool")" "$work/bin/$tool"
        done
        PATH="$work/bin" bash "$run_camera" >"$work/run.out" 2>"$work/run.err" && fail "the camera run succeeded without Wine"
        expect_match '^error: Wine is not installed' "$work/run.err"
        ;;
    *)
        echo "unknown case $case_name"; exit 2 ;;
esac
finish
