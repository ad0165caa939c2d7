#!/bin/sh
# Sets everything up, builds and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
# The tests are many small processes and a few that wait on purpose (manual duplex pauses
# for 10 seconds); run them well in parallel even on a 2-core machine.
jobs=$(( $(nproc) * 4 ))
./scripts/ctest-run.sh --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$jobs"
