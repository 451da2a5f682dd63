# shellcheck shell=bash
# Long steps whose output goes to a log: while one runs, a line says how far it is (the build's
# [done/total], the tests run out of how many, the elapsed time) every few seconds, never more than 10 s
# apart; when it fails, the part of its log that says why is shown. Each step's time, the processor time
# its processes took and the load of the machine are kept for a summary. Source it.

STEP_TIMES=()

# cpu_ticks: the processor time (user and system, in clock ticks) the script's shell and the processes it has
# waited for took so far.
cpu_ticks() {
    local stat fields
    stat=$(</proc/$$/stat)
    read -ra fields <<<"${stat##*) }" # the fields after the command's name, from the state on
    echo $((fields[11] + fields[12] + fields[13] + fields[14]))
}

# load_average: the machine's load over the last minute.
load_average() {
    cut -d' ' -f1 /proc/loadavg
}

# The machine's load when the script began, for the summary's last row.
: "${STEPS_LOAD_AT_START:=$(load_average)}"

# minutes_seconds SECONDS: "1:05".
minutes_seconds() {
    printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

# step_progress KIND LOG: how far the step that writes LOG is, as it says itself; empty when it does not.
#   ninja  a build: Ninja's "[212/340]" status lines
#   ctest  CTest's "12/358 Test #12: ..." lines
#   files  "checking 84 files" and then a "checked FILE" line for each
#   apt    apt-get's packages fetched, unpacked, then set up, out of how many it installs
#   none   nothing to count: the elapsed time only
step_progress() {
    local kind=$1 log=$2
    [ -s "$log" ] || return 0
    case $kind in
    ninja) grep -oE '^\[[0-9]+/[0-9]+\]' "$log" | tail -n 1 ;;
    files)
        local total checked
        total=$(sed -nE 's/^checking ([0-9]+) files$/\1/p' "$log" | head -n 1)
        checked=$(grep -c '^checked ' "$log" || true)
        [ -z "$total" ] || echo "[$checked/$total files]"
        ;;
    ctest) sed -nE 's|^ *([0-9]+)/([0-9]+) Test +#.*|[\1/\2 tests]|p' "$log" | tail -n 1 ;;
    apt)
        # Counted from apt-get's own summary ("2 upgraded, 230 newly installed, ...") on: the package lists
        # that apt-get update fetches before it are no packages. Upgraded packages are fetched, unpacked and
        # set up too. The count shown is that of what apt-get did last (dpkg sets up some packages while
        # it still unpacks others), and never passes its total.
        awk '
            !total && /^[0-9]+ upgraded, [0-9]+ newly installed/ { total = $1 + $3; next }
            !total { next }
            /^Get:[0-9]/ { count["fetched"]++; phase = "fetched" }
            /^Unpacking / { count["unpacked"]++; phase = "unpacked" }
            /^Setting up / { count["set up"]++; phase = "set up" }
            END {
                if (!total) exit
                if (phase == "") phase = "fetched"
                n = count[phase] < total ? count[phase] : total
                printf "[%d/%d %s]\n", n, total, phase
            }
        ' "$log"
        ;;
    esac
    return 0
}

# watch_step KIND LOG START: prints how far the step is, every 5 s at most when it moves on and every 10 s
# at least. Runs in the background beside the step and ends with the script that started it.
watch_step() {
    local kind=$1 log=$2 start=$3 said='' last=$SECONDS progress
    while kill -0 "$$" 2>/dev/null; do
        sleep 1
        progress=$(step_progress "$kind" "$log")
        if { [ "$progress" != "$said" ] && [ $((SECONDS - last)) -ge 5 ]; } || [ $((SECONDS - last)) -ge 10 ]; then
            echo "   $(minutes_seconds $((SECONDS - start)))${progress:+ $progress}"
            said=$progress
            last=$SECONDS
        fi
    done
}

# step LOG WHAT KIND COMMAND...: runs COMMAND with its output in LOG, saying "== WHAT" first, then how far
# it is (KIND: see step_progress) and at the end how long it took. When it fails, prints why (a build's
# failed commands and their errors, else the end of LOG), says where all of LOG is, and fails with
# COMMAND's status.
step() {
    local log=$1 what=$2 kind=$3 status=0 start=$SECONDS watcher progress cpu_start load_start
    shift 3
    cpu_start=$(cpu_ticks)
    load_start=$(load_average)
    mkdir -p "$(dirname "$log")"
    : >"$log"
    echo "== $what"
    watch_step "$kind" "$log" "$start" &
    watcher=$!
    "$@" >"$log" 2>&1 || status=$?
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    local took=$((SECONDS - start)) cpu
    cpu=$((($(cpu_ticks) - cpu_start) / $(getconf CLK_TCK)))
    STEP_TIMES+=("$what|$took|$cpu|$load_start to $(load_average)")
    if [ "$status" -eq 0 ]; then
        progress=$(step_progress "$kind" "$log")
        echo "   done in $(minutes_seconds "$took"), $(minutes_seconds "$cpu") of processor time${progress:+ $progress}"
        return 0
    fi
    # What the log says about the failure (none of these may end the script before it is said).
    case $kind in
    ninja)
        # The commands that failed and what the compiler said, without the lines of those that did not.
        if grep -q '^FAILED: ' "$log"; then
            sed -n '/^FAILED: /,$p' "$log" | grep -vE '^\[[0-9]+/[0-9]+\] ' | head -n 150 >&2 || true
        else
            tail -n 60 "$log" >&2 || true
        fi
        ;;
    ctest) grep -vE '^ +Start +[0-9]+: | Passed +[0-9.]+ sec$' "$log" | head -n 400 >&2 || true ;;
    files) grep -vE '^(checking|checked) |warnings? generated\.$' "$log" | head -n 200 >&2 || true ;;
    *) tail -n 60 "$log" >&2 || true ;;
    esac
    echo "$what failed (exit status $status) after $(minutes_seconds "$took"); the lines above say why," \
        "all of its output is in $log" >&2
    return "$status"
}

# live_step LOG WHAT COMMAND...: runs COMMAND with its output in LOG and shown as it comes (each line
# indented), for a step whose output is what the user came for (a benchmark's figures); says "== WHAT"
# first, the time so far whenever COMMAND has said nothing for 10 s, and at the end how long it took.
# Fails with COMMAND's status, saying so.
live_step() {
    local log=$1 what=$2 status=0 start=$SECONDS last=$SECONDS shown=0 lines pid cpu_start load_start
    shift 2
    cpu_start=$(cpu_ticks)
    load_start=$(load_average)
    mkdir -p "$(dirname "$log")"
    : >"$log"
    echo "== $what"
    "$@" >"$log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
        lines=$(wc -l <"$log")
        if [ "$lines" -gt "$shown" ]; then
            sed -n "$((shown + 1)),${lines}p" "$log" | sed 's/^/   /'
            shown=$lines
            last=$SECONDS
        elif [ $((SECONDS - last)) -ge 10 ]; then
            echo "   $(minutes_seconds $((SECONDS - start))), still running"
            last=$SECONDS
        fi
    done
    wait "$pid" || status=$?
    sed -n "$((shown + 1)),\$p" "$log" | sed 's/^/   /'
    local took=$((SECONDS - start)) cpu
    cpu=$((($(cpu_ticks) - cpu_start) / $(getconf CLK_TCK)))
    STEP_TIMES+=("$what|$took|$cpu|$load_start to $(load_average)")
    if [ "$status" -eq 0 ]; then
        echo "   done in $(minutes_seconds "$took"), $(minutes_seconds "$cpu") of processor time"
        return 0
    fi
    echo "$what failed (exit status $status) after $(minutes_seconds "$took"); its output is above and in $log" >&2
    return "$status"
}

# quietly LOG WHAT COMMAND...: a short step: COMMAND's output goes to LOG and is shown only when it fails.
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

# step_times: each step's time, the processor time its processes took (on all cores together) and the
# machine's load when it began and ended, one a line; then the same since the script started.
step_times() {
    local entry what took cpu load
    echo "Time per step (elapsed, processor time, the machine's load from start to end):"
    for entry in "${STEP_TIMES[@]}"; do
        IFS='|' read -r what took cpu load <<<"$entry"
        printf '  %6s  %6s  %-12s  %s\n' "$(minutes_seconds "$took")" "$(minutes_seconds "$cpu")" "$load" "$what"
    done
    printf '  %6s  %6s  %-12s  %s\n' "$(minutes_seconds "$SECONDS")" \
        "$(minutes_seconds $(($(cpu_ticks) / $(getconf CLK_TCK))))" "$STEPS_LOAD_AT_START to $(load_average)" "all of it"
}
