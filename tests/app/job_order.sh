#!/bin/bash
# First in, first out: the jobs queued on a paused printer start, once it resumes, in the
# order they were accepted; held jobs released (in the other order) while others wait take
# their place in that order.
#
# Usage: job_order.sh APP SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2

va_begin
va_start_server
va_add_printer p1 velquin-la31 "$VA_TMP/p1"
ipptool -q "$(va_uri p1)" "$VA_HERE/pause_printer.test" || va_fail "Pause-Printer failed"
ids=""
for n in 1 2 3 4 5; do
  case $n in
    1 | 3) hold=(-o job-hold-until=indefinite) ;;
    *) hold=() ;;
  esac
  id=$(va_submit p1 "$SAMPLE" "${hold[@]}") || va_fail "submit $n failed"
  ids="$ids $id"
done
set -- $ids
for held in "$3" "$1"; do
  ipptool -q -d "job_id=$held" "$(va_uri p1)" "$VA_HERE/release_job.test" ||
    va_fail "Release-Job $held failed"
done
ipptool -q "$(va_uri p1)" "$VA_HERE/resume_printer.test" || va_fail "Resume-Printer failed"
for id in $ids; do
  [ "$(va_wait_job p1 "$id" 300)" = completed ] || va_fail "job $id did not print"
done
started=$(sed -n 's/.*\[Job \([0-9]*\)\] Starting print job\./\1/p' "$VA_TMP/app.log" | tr '\n' ' ')
[ "$started" = "${ids# } " ] || va_fail "the jobs${ids} started in the order $started"
va_log "ok: the jobs${ids} started in the order they were accepted"
