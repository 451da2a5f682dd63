# shellcheck shell=bash
# Waiting with a deadline, stopping the processes a script started, and steps whose output is shown only
# when they fail. Source it.

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails once SECONDS have passed.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

process_gone() {
    ! kill -0 "$1" 2>/dev/null
}

# stop PID: ends a process this script started and waits for it.
stop() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# quietly LOG WHAT COMMAND...: runs COMMAND with its output in LOG. On success it prints nothing; on failure
# it prints the end of LOG and says that WHAT failed, and fails with COMMAND's status.
quietly() {
    local log=$1 what=$2 status=0
    shift 2
    mkdir -p "$(dirname "$log")"
    "$@" >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] && return 0
    tail -n 60 "$log" >&2
    echo "$what failed (exit status $status); the lines above are the end of its output, all of it in $log" >&2
    return "$status"
}
