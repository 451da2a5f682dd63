# shellcheck shell=bash
# The benchmarks' runs that bench/README.md gives: the quick one (scripts/bench: a sample of each program,
# under a minute) and the full one (scripts/bench --full: every figure, about 27 minutes). scripts/test runs
# the quick one on its own build to check that the commands still run. Source it after steps.sh.

BENCH_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BENCH_TARGETS=(bench_memo bench_program bench_open bench_reading bench_floor)
# The log memo's cases the quick run takes: a tick at the line's own rate in its three byte shapes, a
# 999-byte tick into an empty log and into 1,000,000 lines, a key in the middle of 1,000,000 lines.
BENCH_MEMO_QUICK='BM_SlowTick|BM_TickInto(EmptyLog|MillionLineLog)<MemoView>|BM_KeyInMillionLineLog/key:0/'

# bench_readme_agrees README: README's command for the memo's quick cases takes the quick run's filter.
bench_readme_agrees() {
    grep -qF -- "--benchmark_filter='$BENCH_MEMO_QUICK'" "$1" && return 0
    echo "$1 gives bench_memo's quick cases another filter than scripts/lib/bench.sh's BENCH_MEMO_QUICK" >&2
    return 1
}

# bench_environment: what every benchmark runs with: no serial hardware (COM1 and COM2 lead nowhere unless
# a benchmark points them at its own line), the offscreen platform unless bench/on-xvfb gives a display, and
# its output a line at a time as in a terminal (into a log, the C library would hold it until the end).
bench_environment() {
    env ACPROBE_COM1=/nonexistent/acprobe-com1 ACPROBE_COM2=/nonexistent/acprobe-com2 \
        QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" stdbuf -oL -eL "$@"
}

# bench_quick BUILD [--check]: a sample of each benchmark program of BUILD (its bench/ folder), each step
# saying what it measures and how long it takes, its figures shown as they come. --check: the same
# commands with each case timed as briefly as the benchmark library allows and one short round of
# bench_reading, to see that they run (scripts/test, on its sanitized build: its figures mean nothing).
bench_quick() {
    local build=$1 bin=$1/bench brief=() seconds=3 check=0
    if [ "${2:-}" = --check ]; then
        # A sanitized build's reports as the tests have them: the toolkit's libraries' own leaks left out.
        export LSAN_OPTIONS="suppressions=$BENCH_LIB_DIR/../../tests/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        brief=(--benchmark_min_time=0.01)
        seconds=1
        check=1
    fi
    # about DURATION: how long the step takes, said where its figures count.
    about() { [ "$check" -eq 1 ] || echo " (about $1)"; }
    live_step "$build/bench-memo.log" "bench_memo: the log memo's tick at 120 B/s and at 999 bytes, a key$(about '10 s')" \
        bench_environment "$bin/bench_memo" --benchmark_filter="$BENCH_MEMO_QUICK" "${brief[@]}"
    live_step "$build/bench-startup.log" "bench_program startup: start to the first painted window, 15 runs$(about '2 s')" \
        bench_environment "$bin/bench_program" startup
    live_step "$build/bench-open.log" "bench_open: an open and close among 0 and 10,000 processes$(about '10 s')" \
        bench_environment "$bin/bench_open" --benchmark_filter='BM_OpenAndClose' "${brief[@]}"
    live_step "$build/bench-reading.log" "bench_reading: the reading thread at 120 B/s, one round of $seconds s" \
        bench_environment "$bin/bench_reading" 1 "$seconds"
}

# bench_full BUILD: every figure of bench/README.md but the side-by-side pairs (which need a reference
# build): every case of each program, then the whole program on a virtual X server.
bench_full() {
    local bin=$1/bench
    live_step "$1/bench-memo.log" "bench_memo: every case (about 5 min; one case runs 3 min without a line)" bench_environment "$bin/bench_memo"
    live_step "$1/bench-program.log" "bench_program: start-up, idle, receive (about 70 s)" \
        bench_environment "$bin/bench_program"
    live_step "$1/bench-open.log" "bench_open: every case (about 30 s)" bench_environment "$bin/bench_open"
    live_step "$1/bench-reading.log" "bench_reading: 3 rounds of 5 s (about 30 s)" \
        bench_environment "$bin/bench_reading" 3 5
    live_step "$1/bench-shapes.log" "bench_program shapes 60 on Xvfb: 3 shapes x 2 rates, a minute each (about 9 min)" \
        bench_environment "$BENCH_LIB_DIR/../../bench/on-xvfb" "$bin/bench_program" shapes 60
    live_step "$1/bench-long.log" "bench_program long 10 on Xvfb: ten minutes of random bytes at 16,000 B/s (about 10 min 30 s)" \
        bench_environment "$BENCH_LIB_DIR/../../bench/on-xvfb" "$bin/bench_program" long 10
}
