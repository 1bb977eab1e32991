#!/usr/bin/env bash
# Runs the camera once in a Wine prefix of its own, on a built tree and a running display, and
# prints what the stand-in frame server saw. scripts/run.sh calls it after installing and
# building; the end-to-end tests call it directly.
#
# It registers VelmoraMediaSource.dll, runs Velmora.exe for VELMORA_RUN_SECONDS (10), ends it
# with SIGINT (which the program sees as CTRL_C_EVENT), and unregisters the DLL and stops the
# prefix's Wine processes again on every way out. Exit status 0 only when the program ended
# with 0 and every frame check passed.
#
# Settings: VELMORA_BUILD (build tree), VELMORA_RUN_PREFIX (default <build>/wineprefix-run),
# VELMORA_RUN_SECONDS, VELMORA_RUN_FRAMES (folder for the PNG files, default <build>/frames),
# VELMORA_RUN_DEVICE=none (hand the source no device manager: the memory drawing path),
# VELMORA_RUN_REPORT (keep the stand-in's report in this file), VELMORA_RUN_MIN_PERCENT (share of
# the due frames that must have arrived by the stop, default 90), VELMORA_RUN_TYPE (the media
# type the stand-in sets before the start, SUBTYPE:WIDTHxHEIGHT@RATE with SUBTYPE ARGB32, NV12 or
# YUY2, e.g. NV12:1280x720@30; default: the camera's default, ARGB32:1280x720@25),
# VELMORA_RUN_FEED=<picture|folder|-> (what Velmora.exe feeds the camera, -Feed; "-" is this
# script's standard input, raw frames of VELMORA_RUN_FEED_FORMAT (BGRA, RGB24, NV12 or YUY2),
# VELMORA_RUN_FEED_SIZE (WxH) and VELMORA_RUN_FEED_RATE; a folder's pictures change every
# VELMORA_RUN_FEED_INTERVAL seconds, 5 by default): the stand-in then compares the frames with
# the fed pictures, or reads the test producer's stamps from raw frames.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/env.sh"
source "$here/processes.sh"

error() { echo "error: $*" >&2; exit 1; }

prefix="${VELMORA_RUN_PREFIX:-$VELMORA_BUILD/wineprefix-run}"
seconds="${VELMORA_RUN_SECONDS:-10}"
min_percent="${VELMORA_RUN_MIN_PERCENT:-90}"
frames_dir="${VELMORA_RUN_FRAMES:-$VELMORA_BUILD/frames}"
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
case "$frames_dir" in /*) ;; *) frames_dir="$PWD/$frames_dir" ;; esac
velmora_wine_environment "$prefix"
run_type="${VELMORA_RUN_TYPE:-}"
[ -z "$run_type" ] || [[ "$run_type" =~ ^(ARGB32|NV12|YUY2):[1-9][0-9]*x[1-9][0-9]*@[1-9][0-9]*$ ]] ||
    error "VELMORA_RUN_TYPE must be SUBTYPE:WIDTHxHEIGHT@RATE with SUBTYPE ARGB32, NV12 or YUY2, e.g. NV12:1280x720@30 (is '$run_type')"
run_feed="${VELMORA_RUN_FEED:-}"
feed_arguments=()
feed_check=""
if [ -n "$run_feed" ]; then
    if [ "$run_feed" = - ]; then
        [ -n "${VELMORA_RUN_FEED_FORMAT:-}" ] && [ -n "${VELMORA_RUN_FEED_SIZE:-}" ] && [ -n "${VELMORA_RUN_FEED_RATE:-}" ] ||
            error "VELMORA_RUN_FEED=- (raw frames on standard input) needs VELMORA_RUN_FEED_FORMAT, VELMORA_RUN_FEED_SIZE and VELMORA_RUN_FEED_RATE"
        feed_arguments=(-Feed:- "-FeedFormat:$VELMORA_RUN_FEED_FORMAT" "-FeedSize:$VELMORA_RUN_FEED_SIZE" "-FeedRate:$VELMORA_RUN_FEED_RATE")
        feed_check=live
    else
        [ -e "$run_feed" ] || error "VELMORA_RUN_FEED: $run_feed does not exist"
        case "$run_feed" in /*) ;; *) run_feed="$PWD/$run_feed" ;; esac
    fi
fi
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -ge 1 ] || error "VELMORA_RUN_SECONDS must be a whole number of seconds, at least 1 (is '$seconds')"

command -v wine >/dev/null && command -v wineserver >/dev/null ||
    error "Wine is not installed (Debian packages wine, wine64): run scripts/install-deps.sh, or scripts/run.sh, which installs it"
[ -n "${DISPLAY:-}" ] || error "no display: Direct3D under Wine needs an X display; scripts/run.sh starts a virtual one (package xvfb), or set DISPLAY"
if [[ "$DISPLAY" =~ ^:([0-9]+)(\.[0-9]+)?$ ]] && [ ! -S "/tmp/.X11-unix/X${BASH_REMATCH[1]}" ]; then
    error "display $DISPLAY is not running (no /tmp/.X11-unix/X${BASH_REMATCH[1]}); start Xvfb or let scripts/run.sh start one"
fi

velmora="$VELMORA_BUILD/Velmora/Velmora.exe"
dll="$VELMORA_BUILD/VelmoraMediaSource/VelmoraMediaSource.dll"
standin="$VELMORA_BUILD/tests/standin/mfsensorgroup.dll"
exit_status="$VELMORA_BUILD/tests/host/ExitStatus.exe"
for file in "$velmora" "$dll" "$standin" "$exit_status"; do
    [ -f "$file" ] || error "not built: $file (scripts/run.sh builds the tree)"
done

class="$VELMORA_SOURCE_CLASS"
key="HKCR\\CLSID\\$class"
work="$(mktemp -d)"
registered=0
runner=""
token="velmora-run-$$-$RANDOM"

# The Unix process of this run's Velmora.exe: the one whose environment carries our token.
velmora_pid() { velmora_unix_pid "VELMORA_RUN_TOKEN=$token" 'velmora\.exe$'; }

# Wine processes of this prefix still alive (Windows programs and the server).
prefix_pids() { velmora_unix_pids "WINEPREFIX=$prefix" "$velmora_wine_programs"; }

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [ -n "$runner" ] && kill -0 "$runner" 2>/dev/null; then
        local pid; pid="$(velmora_pid)" && kill -KILL "$pid" 2>/dev/null
        wait "$runner" 2>/dev/null || true
    fi
    if [ "$registered" = 1 ]; then
        wine regsvr32 /s /u "$(winepath -w "$dll" 2>/dev/null)" </dev/null >/dev/null 2>&1 || true
        if wine reg query "$key" </dev/null >/dev/null 2>&1; then
            echo "error: $class is still registered in $prefix after unregistering" >&2
            status=1
        else
            echo "Unregistered $class."
        fi
    fi
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    local left; left="$(prefix_pids | tr '\n' ' ')"
    if [ -n "${left// /}" ]; then
        echo "error: Wine processes of $prefix still running: $left" >&2
        status=1
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The prefix, with the frames' font and the stand-in for the platform's sensor-group library;
# the registration below is this run's own, checked and undone on the way out.
"$here/setup-prefix.sh" "$prefix" || exit 1

dll_windows="$(winepath -w "$dll")"
registered=1
wine regsvr32 /s "$dll_windows" </dev/null >"$work/regsvr32" 2>&1 || error "regsvr32 could not register $dll_windows (exit status $?)"
registered_path="$(wine reg query "$key\\InprocServer32" /ve </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p')"
[ "${registered_path,,}" = "${dll_windows,,}" ] || error "after regsvr32, $class points to '$registered_path', not to $dll_windows"
echo "Registered $class: $dll_windows"

rm -f "$frames_dir"/frame-*.png "$frames_dir"/contact-sheet.png 2>/dev/null || true
mkdir -p "$frames_dir"
report="$work/report"
standin_device=()
[ "${VELMORA_RUN_DEVICE:-}" = none ] && standin_device=(VELMORA_STANDIN_DEVICE=none)
[ -z "$run_type" ] || standin_device+=(VELMORA_STANDIN_TYPE="$run_type")
if [ -n "$run_feed" ] && [ "$run_feed" != - ]; then
    # The prefix exists now: the path as the program and the stand-in see it.
    feed_windows="$(winepath -w "$run_feed")"
    feed_arguments=("-Feed:$feed_windows")
    [ -d "$run_feed" ] && feed_arguments+=("-FeedInterval:${VELMORA_RUN_FEED_INTERVAL:-5}")
    feed_check="pictures:$feed_windows"
fi
[ -z "$feed_check" ] || standin_device+=(VELMORA_STANDIN_FEED="$feed_check")
echo "Running Velmora.exe for $seconds s..."
# Raw frames come from this script's own standard input (a background command's would be
# /dev/null); otherwise the program reads none.
if [ "$run_feed" = - ]; then exec 4<&0; else exec 4</dev/null; fi
env ${standin_device[@]+"${standin_device[@]}"} VELMORA_RUN_TOKEN="$token" VELMORA_STANDIN_REPORT="$(winepath -w "$report")" VELMORA_STANDIN_FRAMES="$(winepath -w "$frames_dir")" \
    wine "$exit_status" "$(winepath -w "$velmora")" ${feed_arguments[@]+"${feed_arguments[@]}"} <&4 >"$work/out" 2>"$work/err" &
runner=$!

value() { sed -n "s/^$1=//p" "$report" 2>/dev/null | tail -n1; }
# The first frame, or the program's end.
for _ in $(seq 600); do
    kill -0 "$runner" 2>/dev/null || break
    grep -q '^frames=' "$report" 2>/dev/null && break
    sleep 0.1
done
ended_early=0
if kill -0 "$runner" 2>/dev/null && grep -q '^frames=' "$report" 2>/dev/null; then
    for _ in $(seq $((seconds * 10))); do
        kill -0 "$runner" 2>/dev/null || break
        sleep 0.1
    done
    pid=""
    kill -0 "$runner" 2>/dev/null && pid="$(velmora_pid)" || true
    if [ -n "$pid" ]; then kill -INT "$pid"; else ended_early=1; fi
elif kill -0 "$runner" 2>/dev/null; then
    echo "error: no frame within 60 s of the start" >&2
    pid="$(velmora_pid)" && kill -INT "$pid" || true
else
    ended_early=1
fi
for _ in $(seq 300); do
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$runner" 2>/dev/null; then
    pid="$(velmora_pid)" && kill -KILL "$pid" 2>/dev/null
    wait "$runner" || true
    runner=""
    error "Velmora.exe did not end within 30 s of CTRL_C_EVENT"
fi
wait "$runner" || true
runner=""

echo "--- Velmora.exe"
tr -d '\r' < "$work/out" | grep -v '^ExitStatus=' || true
host_status="$(tr -d '\r' < "$work/out" | sed -n 's/^ExitStatus=//p')"
echo "---"
[ -z "${VELMORA_RUN_REPORT:-}" ] || cp -f "$report" "$VELMORA_RUN_REPORT" 2>/dev/null || true

problems=()
[ "$host_status" = 0x00000000 ] || problems+=("Velmora.exe ended with ${host_status:-no exit status}")
[ "$ended_early" = 0 ] || problems+=("Velmora.exe ended before it was stopped")
frames="$(value frames_at_stop)"; due="$(value frames_due)"
received="$(value frames)"; after_stop="$(value after_stop)"; ended="$(value ended_at_stop)"; early="$(value early_frames)"
failures="$(value failures)"; pictures="$(value picture_checks)"
if [ -n "$frames" ] && [ -n "$due" ] && [ "$due" -gt 0 ]; then
    percent="$(awk -v f="$frames" -v d="$due" 'BEGIN { printf "%.1f", 100 * f / d }')"
    [ $((frames * 100)) -ge $((due * min_percent)) ] || problems+=("only $frames of $due due frames by the stop (less than $min_percent %)")
    echo "Frames received:  $frames of $due due by the stop ($percent %), $(value fps) fps; $received in all (those requested before the stop came after it)"
    frame_ms="$(value frame_rate | awk -F/ '$1 > 0 { printf "%g", 1000 * $2 / $1 }')"
    echo "Lateness:         median $(value lateness_median_ms) ms, worst $(value lateness_worst_ms) ms after the due time (source created + index x ${frame_ms:-?} ms)"
else
    problems+=("no frames")
    echo "Frames received:  none"
fi
subtype_name() {
    case "$1" in
        "{00000015-0000-0010-8000-00AA00389B71}") echo ARGB32 ;;
        "{3231564E-0000-0010-8000-00AA00389B71}") echo NV12 ;;
        "{32595559-0000-0010-8000-00AA00389B71}") echo YUY2 ;;
        *) echo "$1" ;;
    esac
}
if [ -n "$(value width)" ]; then
    echo "Media type:       $(subtype_name "$(value subtype)") $(value width)x$(value height) at $(value frame_rate) fps${run_type:+, set as VELMORA_RUN_TYPE=$run_type}; $(value media_types) types offered"
fi
case "$(value drawing_path),${VELMORA_RUN_DEVICE:-}" in
    gpu,*) echo "Drawing path:     GPU, on the DXGI device manager the stand-in handed over" ;;
    memory,none) echo "Drawing path:     memory (no device manager was handed over)" ;;
    memory,*) echo "Drawing path:     GPU drawing read back and converted on the CPU into memory samples (the device cannot convert into textures of the format)" ;;
    *) echo "Drawing path:     unknown (no sample)" ;;
esac
[ "${after_stop:-x}" = 0 ] || problems+=("samples after the stream stopped: ${after_stop:-unknown}")
[ "${early:-x}" = 0 ] || problems+=("frames before their due time: ${early:-unknown}")
[ "${failures:-x}" = 0 ] || problems+=("${failures:-unknown} deviations seen by the stand-in")
if [ -n "$run_feed" ]; then
    if [ "$run_feed" = - ]; then
        fed="raw frames from standard input ($VELMORA_RUN_FEED_FORMAT $VELMORA_RUN_FEED_SIZE at $VELMORA_RUN_FEED_RATE fps)"
    elif [ -d "$run_feed" ]; then
        fed="the pictures of $run_feed, one every ${VELMORA_RUN_FEED_INTERVAL:-5} s"
    else
        fed="the picture $run_feed"
    fi
    echo "Fed:              $fed"
    if [ "$run_feed" = - ]; then
        if [ "$(value feed_stamped)" -gt 0 ] 2>/dev/null; then
            echo "Fed frames:       $(value feed_stamped) of $(value feed_samples) samples showed a stamped frame ($(value feed_distinct) distinct, $(value feed_repeated) repeated, $(value feed_skipped) never shown); $(value feed_torn) torn, $(value feed_reordered) out of order, $(value feed_stale) stale, $(value feed_misplaced) misplaced; latency median $(value feed_latency_median_ms) ms, worst $(value feed_latency_worst_ms) ms"
        else
            echo "Fed frames:       none of $(value feed_samples) samples carried the test producer's stamp, so the frames were not compared; the camera's pattern was judged where it showed"
        fi
    else
        compared="$(value feed_compared)"; matched="$(value feed_matched)"
        echo "Fed frames:       ${matched:-0} of ${compared:-0} samples compared showed a fed picture (mean difference $(value feed_match_difference) of 255 per channel; $(value feed_pictures_shown) of $(value feed_pictures) pictures seen); the other $(( ${compared:-0} - ${matched:-0} )) were judged as the camera's pattern"
        [ "${matched:-0}" -gt 0 ] || problems+=("no sample showed the fed picture")
    fi
fi
echo "Frame checks:     ${received:-0} samples (order, times, stamps, format) and ${pictures:-0} pictures (box place for the index, colours, caption); ${failures:-?} deviations, ${after_stop:-?} after the stop, ${ended:-?} requests ended by it, ${early:-?} early"
grep '^failure=' "$report" 2>/dev/null | head -n 20 | sed 's/^failure=/  deviation: /' || true
saved="$(value saved)"
if [ -n "$saved" ]; then
    echo "Saved frames:     $frames_dir: ${saved//,/, }"
else
    echo "Saved frames:     none"
fi
echo "Exit status:      ${host_status:-none}"

if [ ${#problems[@]} -ne 0 ]; then
    printf 'FAILED: %s\n' "${problems[@]}" >&2
    [ -s "$work/err" ] && { echo "--- standard error" >&2; tail -n 20 "$work/err" >&2; }
    exit 1
fi
echo "OK"
