# shellcheck shell=bash
# The clang build (build/fuzz): the libFuzzer targets, which need clang, and with them the compile
# commands clang-tidy reads for the naming check. It is configured with the suites and benchmarks so
# that their commands are there too; only what is asked for is built. Source it after steps.sh.

FUZZ_BUILD=build/fuzz
FUZZ_TARGETS=(fuzz_strtoint fuzz_receive_path)

configure_fuzz_build() {
    step "$FUZZ_BUILD/configure.log" "Configuring the clang build in $FUZZ_BUILD" none \
        env CC=clang CXX=clang++ cmake -S . -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DACPROBE_BUILD_FUZZ=ON -DACPROBE_BUILD_TESTS=ON -DACPROBE_BUILD_BENCH=ON
}

# build_fuzz_targets [TARGET...]: the fuzz targets and any other targets of the clang build.
build_fuzz_targets() {
    step "$FUZZ_BUILD/build.log" "The clang build: ${FUZZ_TARGETS[*]}${1:+ and what the naming check reads}" \
        ninja cmake --build "$FUZZ_BUILD" --parallel "$(nproc)" --target "${FUZZ_TARGETS[@]}" "$@"
}

# The precompiled headers of the clang build, which the naming check's clang-tidy reads as the compiler
# does.
precompiled_header_targets() {
    ninja -C "$FUZZ_BUILD" -t targets all | sed -nE 's/^([^:]*cmake_pch\.hxx\.pch): .*/\1/p'
}

# fuzz_all SECONDS: runs every fuzz target at once, each for SECONDS, its output in FUZZ_BUILD/TARGET.log;
# prints what each did, and fails if any found an input that breaks the code (kept in FUZZ_BUILD/findings).
fuzz_all() {
    local seconds=$1 target status=0 pids=()
    mkdir -p "$FUZZ_BUILD/findings"
    for target in "${FUZZ_TARGETS[@]}"; do
        mkdir -p "$FUZZ_BUILD/corpus/$target"
        "$FUZZ_BUILD/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$FUZZ_BUILD/findings/$target-" "$FUZZ_BUILD/corpus/$target" \
            >"$FUZZ_BUILD/$target.log" 2>&1 &
        pids+=($!)
    done
    local i=0
    for target in "${FUZZ_TARGETS[@]}"; do
        if wait "${pids[$i]}"; then
            echo "$target: $(sed -nE 's/^stat::number_of_executed_units: *//p' "$FUZZ_BUILD/$target.log") inputs, none breaks it"
        else
            status=1
            tail -n 40 "$FUZZ_BUILD/$target.log"
            echo "$target found an input that breaks the code (above; the input is in $FUZZ_BUILD/findings/)"
        fi
        i=$((i + 1))
    done
    return "$status"
}

# run_fuzz_targets SECONDS: fuzz_all as a step, with what each target did shown after it.
run_fuzz_targets() {
    local seconds=$1
    step "$FUZZ_BUILD/fuzz.log" "Fuzzing: ${FUZZ_TARGETS[*]} at once, ${seconds} s each" none fuzz_all "$seconds"
    sed 's/^/   /' "$FUZZ_BUILD/fuzz.log"
}
