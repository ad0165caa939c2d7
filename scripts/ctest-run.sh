#!/bin/sh
# Runs ctest with the given arguments (the first must be --test-dir DIR). When tests fail,
# the last lines printed are, for each failing test, the lines of its output that say why
# (a test's FAIL lines, a sanitizer's report, a GoogleTest failure), so that a reader who sees
# only the end of a long run still learns what broke. Exits with ctest's status.
#
# Usage: scripts/ctest-run.sh --test-dir DIR [ctest arguments...]
set -u
[ "${1:-}" = --test-dir ] && [ -n "${2:-}" ] || {
    echo "usage: $0 --test-dir DIR [ctest arguments...]" >&2
    exit 2
}
dir=$2
status=0
ctest "$@" || status=$?
[ "$status" -eq 0 ] && exit 0

failed="$dir/Testing/Temporary/LastTestsFailed.log"
log="$dir/Testing/Temporary/LastTest.log"
if [ -s "$failed" ] && [ -s "$log" ]; then
    echo "--- why the failing tests failed ---"
    # LastTestsFailed.log holds "NUMBER:NAME" lines; LastTest.log each test's output between
    # its "K/N Testing: NAME" line and its "Test Failed." or "Test Passed." line.
    cut -d: -f2- "$failed" | while IFS= read -r name; do
        echo "$name:"
        awk -v name="$name" '
            $0 ~ /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); inside = ($0 == name); next }
            inside && /^Test (Failed|Passed)\./ { inside = 0 }
            inside && /^Command: / { next }
            inside && /FAIL|ERROR|Sanitizer|runtime error|Failure|died|timeout|Timeout/ { print "  " $0 }
        ' "$log" | tail -n 12
    done
fi
exit "$status"
