# shellcheck shell=bash
# The clang build (build/test) that scripts/test and scripts/fuzz share: Debug, every target with
# AddressSanitizer and UndefinedBehaviorSanitizer and with libFuzzer's coverage, so that one build of the
# libraries serves the suites and the libFuzzer targets; precompiled headers (cmake/PrecompiledHeaders.cmake),
# linked with lld; all of one LLVM release (LLVM_VERSION, scripts/lib/packages.sh). Its compile commands are
# what the naming check reads: the benchmarks are configured for theirs but not built. Source it after
# steps.sh.

TEST_BUILD=build/test
FUZZ_TARGETS=(fuzz_strtoint fuzz_receive_path)

# Where the LLVM release's programs are (LLVM_VERSION, scripts/lib/packages.sh).
LLVM_BIN=/usr/lib/llvm-$LLVM_VERSION/bin

configure_test_build() {
    local compiler=$LLVM_BIN/clang++
    # A folder configured with another compiler (GCC, or another release of clang, as this one once was) is
    # configured afresh: CMake would notice the change itself but then drop the options given here.
    if [ -f "$TEST_BUILD/CMakeCache.txt" ] &&
        [ "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$TEST_BUILD/CMakeCache.txt")" != "$compiler" ]; then
        rm -rf "$TEST_BUILD/CMakeCache.txt" "$TEST_BUILD/CMakeFiles"
    fi
    step "$TEST_BUILD/configure.log" "Configuring the clang build in $TEST_BUILD" none \
        cmake -S . -B "$TEST_BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DACPROBE_BUILD_FUZZ=ON \
        -DACPROBE_BUILD_TESTS=ON -DACPROBE_BUILD_BENCH=OFF -DACPROBE_BENCH_COMMANDS_ONLY=ON
}

# build_fuzz_targets: the fuzz targets alone (their log apart from the whole build's).
build_fuzz_targets() {
    step "$TEST_BUILD/fuzz-build.log" "The clang build: ${FUZZ_TARGETS[*]}" ninja \
        cmake --build "$TEST_BUILD" --parallel "$(nproc)" --target "${FUZZ_TARGETS[@]}"
}

# fuzz_all SECONDS: runs every fuzz target at once, each for SECONDS, its output in TEST_BUILD/TARGET.log;
# prints what each did, and fails if any found an input that breaks the code (kept in TEST_BUILD/findings).
fuzz_all() {
    local seconds=$1 target status=0 pids=()
    mkdir -p "$TEST_BUILD/findings"
    for target in "${FUZZ_TARGETS[@]}"; do
        mkdir -p "$TEST_BUILD/corpus/$target"
        # A finding's report names functions and lines through this release's symbolizer.
        ASAN_SYMBOLIZER_PATH=$LLVM_BIN/llvm-symbolizer "$TEST_BUILD/tests/fuzz/$target" \
            -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$TEST_BUILD/findings/$target-" \
            "$TEST_BUILD/corpus/$target" \
            >"$TEST_BUILD/$target.log" 2>&1 &
        pids+=($!)
    done
    local i=0
    for target in "${FUZZ_TARGETS[@]}"; do
        if wait "${pids[$i]}"; then
            echo "$target: $(sed -nE 's/^stat::number_of_executed_units: *//p' "$TEST_BUILD/$target.log") inputs, none breaks it"
        else
            status=1
            tail -n 40 "$TEST_BUILD/$target.log"
            echo "$target found an input that breaks the code (above; the input is in $TEST_BUILD/findings/)"
        fi
        i=$((i + 1))
    done
    return "$status"
}

# run_fuzz_targets SECONDS: fuzz_all as a step, with what each target did shown after it.
run_fuzz_targets() {
    local seconds=$1
    step "$TEST_BUILD/fuzz.log" "Fuzzing: ${FUZZ_TARGETS[*]} at once, ${seconds} s each" none fuzz_all "$seconds"
    sed 's/^/   /' "$TEST_BUILD/fuzz.log"
}
