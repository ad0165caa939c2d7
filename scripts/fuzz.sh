#!/bin/sh
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ (or $BUILD_DIR) and runs each for the given number of seconds (default
# 60), starting from the seed corpora made at build time and the corpus of earlier runs.
# Prints how many inputs each target ran. Fails when a target finds something; the input that
# shows it is kept in <build>/tests/fuzz/findings/<target>/.
#   scripts/fuzz.sh [seconds]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
BUILD_DIR=${BUILD_DIR:-build-fuzz}

cmake -S . -B "$BUILD_DIR" -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DVELQUIN_SANITIZE=ON -DVELQUIN_FUZZ=ON \
    -DVELQUIN_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target fuzz_filter_job fuzz_decode_stream fuzz_jbig_encoder

fuzz_dir="$BUILD_DIR/tests/fuzz"
# The sanitizers' status is not 1, so it cannot be mistaken for a job that failed.
export ASAN_OPTIONS="halt_on_error=1:exitcode=86:detect_leaks=1:print_stacktrace=1"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=86:print_stacktrace=1"

failed=""
for target in filter_job decode_stream jbig_encoder; do
    corpus="$fuzz_dir/corpus/$target"
    findings="$fuzz_dir/findings/$target"
    log="$fuzz_dir/fuzz_$target.log"
    # The encoder's target starts from nothing: its inputs are cheap to find.
    mkdir -p "$corpus" "$findings" "$fuzz_dir/seeds/$target"
    # Inputs kept from earlier runs stay for looking into; only new ones count now.
    before=$(ls "$findings" | wc -l)
    echo "fuzz: $target for $seconds s"
    status=0
    # libcups allocates buffers of the header's cupsBytesPerLine (up to 2 GiB) when it reads
    # a page header, before the filter can look at the header, and mostly leaves them
    # untouched. Such an allocation alone is not reported: the limit for one allocation is
    # raised, the limit for memory really used (-rss_limit_mb) stays at 2 GiB.
    "$fuzz_dir/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=60 \
        -malloc_limit_mb=4096 -rss_limit_mb=2048 -artifact_prefix="$findings/" \
        "$corpus" "$fuzz_dir/seeds/$target" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    units=$(find "$corpus" -type f | wc -l)
    echo "fuzz: $target: ${runs:-?} inputs run (${speed:-?} per second), corpus of $units inputs"
    if [ "$status" -ne 0 ] || [ "$(ls "$findings" | wc -l)" -ne "$before" ]; then
        echo "fuzz: $target found something (status $status); inputs in $findings:"
        ls -l "$findings"
        echo "fuzz: end of $log:"
        tail -n 60 "$log"
        # The filter target hides standard error during its jobs; run the newest inputs again
        # with it, for the filter's status lines and libFuzzer's own report.
        for input in $(ls -t "$findings" | head -n 3); do
            input="$findings/$input"
            echo "fuzz: $input again, with standard error:"
            VELQUIN_FUZZ_STDERR=1 "$fuzz_dir/fuzz_$target" -malloc_limit_mb=4096 "$input" 2>&1 |
                grep -v '^DEBUG:' | tail -n 40 || true
        done
        failed="$failed $target"
    fi
done

if [ -n "$failed" ]; then
    echo "fuzz: findings in:$failed"
    exit 1
fi
