#!/bin/sh
# Builds the whole driver a second time with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ (or $BUILD_DIR) and runs every test against that build.
# Extra arguments go to cmake.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-asan}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DVELQUIN_SANITIZE=ON -DVELQUIN_BUILD_BENCH=OFF "$@"
cmake --build "$BUILD_DIR" -j "$(nproc)"

# A finding stops the process at once. The sanitizers exit with their own status, not 1, so
# that a test expecting the filter's status 1 cannot mistake a finding for a failed job.
# allocator_may_return_null: an allocation too large to be made fails as it does without
# the sanitizer (std::bad_alloc), which is what the filter's page-buffer check relies on.
common="halt_on_error=1:exitcode=86:print_stacktrace=1"
asan="$common:abort_on_error=0:allocator_may_return_null=1:strict_init_order=1"
asan="$asan:check_initialization_order=1:detect_stack_use_after_return=1"

# LeakSanitizer cannot run under ptrace (some containers, debuggers); check once whether it
# works here and leave it out where it does not.
leaks=1
probe="$BUILD_DIR/filter/rastertovelquin"
if [ -x "$probe" ]; then
    probe_err=$(ASAN_OPTIONS="$asan:detect_leaks=1" "$probe" 2>&1 >/dev/null || true)
    case "$probe_err" in
    *"LeakSanitizer has encountered a fatal error"* | *"LeakSanitizer does not work"*)
        echo "test-sanitizers: LeakSanitizer does not work on this machine; leaks are not checked"
        leaks=0
        ;;
    esac
fi

ASAN_OPTIONS="$asan:detect_leaks=$leaks"
UBSAN_OPTIONS="$common"
LSAN_OPTIONS="exitcode=86"
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

# Sanitized processes are slower and the tests are many small processes plus a few that
# wait on purpose; run them well in parallel even on a 2-core machine.
jobs=$(( $(nproc) * 4 ))
./scripts/ctest-run.sh --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs" -LE app
# The Printer Application's processes carry PAPPL's and libcups's own allocations for life
# (a client's connection, the footer text, the main loop's timer): its tests run with every
# check but the leak report, which would fail each of PAPPL's command-line clients.
# Sanitized servers are slow to start; two tests at a time keep them within their waits.
ASAN_OPTIONS="$asan:detect_leaks=0" ./scripts/ctest-run.sh --test-dir "$BUILD_DIR" --output-on-failure \
    -j 2 -L app
