#!/bin/bash
# Printer Application memory benchmark: the server's resident memory (VmRSS) before any job,
# at the peak of each burst (VmHWM) and once it is idle again after each burst, for ROUNDS
# bursts of JOBS PDF Print-Jobs (the bundled sample.pdf) sent at the same moment to five
# file:// printers. A benchmark, not a test: it asserts nothing.
#
#   bench/printer_app_memory.sh [BUILD_DIR] [ROUNDS] [JOBS] [APP]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac
ROUNDS=${2:-3}
JOBS=${3:-30}
APP=${4:-$BUILD/app/velquin-printer-app}
SAMPLE=$BUILD/samples/sample.pdf
for f in "$APP" "$SAMPLE"; do
  [ -e "$f" ] || { echo "printer_app_memory.sh: $f is missing; run scripts/build.sh first" >&2; exit 1; }
done

VA_HERE=$root/tests/app
. "$VA_HERE/app_harness.sh"
va_begin
va_start_server -o log-level=warn
printers="m1 m2 m3 m4 m5"
for p in $printers; do va_add_printer "$p" velquin-la31 "$VA_TMP/$p"; done
sed -e '/EXPECT job-id/d' "$VA_HERE/print_format.test" > "$VA_TMP/print.test"

kb() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$VA_PID/status"; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# Waits until no printer has a job left, then for the trim after the last one.
idle() {
  local p i busy
  for i in $(seq 1 600); do
    busy=0
    for p in $printers; do
      ipptool -T 10 -tv "$(va_uri "$p")" /usr/share/cups/ipptool/get-printer-attributes.test \
        2> /dev/null | grep -q 'queued-job-count (integer) = 0' || busy=1
    done
    [ "$busy" -eq 0 ] && break
    sleep 0.5
  done
  sleep 3
}

printf 'start: %s MB\n' "$(mb "$(kb VmRSS)")"
for round in $(seq 1 "$ROUNDS"); do
  pids=""
  for i in $(seq 1 "$JOBS"); do
    set -- $printers
    shift $(((i - 1) % $#))
    ipptool -T 120 -d format=application/pdf -f "$SAMPLE" "$(va_uri "$1")" "$VA_TMP/print.test" \
      > /dev/null 2>&1 &
    pids="$pids $!"
  done
  for pid in $pids; do wait "$pid"; done
  idle
  printf 'round %d of %d PDF jobs: peak %s MB, idle after %s MB\n' "$round" "$JOBS" \
    "$(mb "$(kb VmHWM)")" "$(mb "$(kb VmRSS)")"
done
