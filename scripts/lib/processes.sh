# shellcheck shell=bash
# Waiting with a deadline, and stopping the processes a script started. Source it.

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
