#!/bin/sh
# Builds the job engine and its in-process tests with ThreadSanitizer (clang) into
# build-tsan/ (or $BUILD_DIR) and runs them: jobs of every kind at once on threads of one
# process, and a keep-alive timer thread beside a job. Any report fails the run.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-tsan}
CC=${CC:-clang} CXX=${CXX:-clang++}
export CC CXX

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DVELQUIN_SANITIZE_THREAD=ON -DVELQUIN_BUILD_BENCH=OFF "$@"
cmake --build "$BUILD_DIR" -j "$(nproc)" --target engine_test

TSAN_OPTIONS="halt_on_error=1:exitcode=86:second_deadlock_stack=1"
export TSAN_OPTIONS
./scripts/ctest-run.sh --test-dir "$BUILD_DIR" --output-on-failure -R '^EngineTest\.'
