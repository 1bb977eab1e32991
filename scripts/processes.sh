# Finding the Unix processes of Wine programs by what their environment carries: a run marks its
# program with a variable of its own, or finds every process of a prefix by WINEPREFIX. Sourced
# by scripts/run-camera.sh and by the process tests.

# The programs a Wine prefix runs: Windows programs, the server and the loaders.
velmora_wine_programs='(\.exe|wineserver|wine64?|wine-preloader|wine64-preloader)$'

# velmora_unix_pids <NAME=value> <pattern>: every process whose environment holds NAME=value and
# whose command (first word) matches the extended regular expression, case-insensitively.
velmora_unix_pids() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid="${environ#/proc/}"; pid="${pid%/environ}"
        grep -qzxF -- "$1" "$environ" 2>/dev/null || continue
        tr '\0' '\n' < "/proc/$pid/cmdline" 2>/dev/null | head -n1 | grep -qiE -- "$2" && echo "$pid"
    done
    return 0
}

# velmora_unix_pid <NAME=value> <pattern>: the first of those; fails when there is none.
velmora_unix_pid() {
    local pids; pids="$(velmora_unix_pids "$1" "$2")"
    [ -n "$pids" ] || return 1
    echo "${pids%%$'\n'*}"
}
