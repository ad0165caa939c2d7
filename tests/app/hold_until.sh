#!/bin/bash
# Jobs held until a period print when it starts, not before: the server runs in a time zone
# where it is 17:58:30 as the test begins, so that a job held until the evening has about 90
# seconds to wait (and must not print when another job comes and ends meanwhile), one held
# until the second shift (from 16:00) prints at once, and one held until the third shift
# (from midnight) stays held until a user releases it.
#
# Usage: hold_until.sh APP SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2

# A POSIX zone (positive offsets lie west of UTC) in which it is now 17:58:30.
now=$(date +%s)
offset=$(((now % 86400 - (17 * 3600 + 58 * 60 + 30) + 86400) % 86400))
[ "$offset" -gt 43200 ] && offset=$((offset - 86400))
sign=+
[ "$offset" -lt 0 ] && sign=- && offset=$((-offset))
export TZ
TZ=$(printf 'VQT%s%02d:%02d:%02d' "$sign" $((offset / 3600)) $((offset % 3600 / 60)) \
  $((offset % 60)))
evening=$(date -d 'today 18:00:00' +%s)
[ "$evening" -gt "$now" ] || va_fail "the zone $TZ does not put 18:00 ahead"
local_time() { date +%H:%M:%S; }

va_begin
va_start_server
va_add_printer p1 velquin-la31 "$VA_TMP/p1"
[ "$(date +%s)" -lt $((evening - 30)) ] ||
  va_fail "the server took until $(local_time) to start; the test needs it before 17:59:30"

job_state() {
  ipptool -T 5 -tv -d "job_id=$1" "$(va_uri p1)" "$VA_HERE/job_state.test" 2> /dev/null |
    sed -n 's/^ *job-state (enum) = //p' | head -n 1
}

held_evening=$(va_submit p1 "$SAMPLE" -o job-hold-until=evening) || va_fail "submit (evening)"
held_night=$(va_submit p1 "$SAMPLE" -o job-hold-until=third-shift) ||
  va_fail "submit (third-shift)"
on_now=$(va_submit p1 "$SAMPLE" -o job-hold-until=second-shift) ||
  va_fail "submit (second-shift)"
plain=$(va_submit p1 "$SAMPLE") || va_fail "submit"

# The plain job's arrival and end make PAPPL look at the queue.
[ "$(va_wait_job p1 "$plain" 120)" = completed ] || va_fail "the plain job did not print"
[ "$(va_wait_job p1 "$on_now" 60)" = completed ] ||
  va_fail "the job held until the second shift, which is on, did not print"
state=$(job_state "$held_evening")
[ "$(date +%s)" -lt "$evening" ] ||
  va_fail "it was $(local_time) before the jobs before had printed; the test needs 18:00 ahead"
[ "$state" = pending-held ] ||
  va_fail "the job held until the evening is $state at $(local_time)"
va_log "ok: at $(local_time) the job held until the evening is still held"

[ "$(va_wait_job p1 "$held_evening" 120)" = completed ] ||
  va_fail "the job held until the evening did not print"
started=$(sed -n "s/^[A-Z] \[\([^]]*\)\] \[Job $held_evening\] Starting print job\..*/\1/p" \
  "$VA_TMP/app.log" | head -n 1)
[ -n "$started" ] || va_fail "the log does not say when job $held_evening started"
at=$(date -d "$started" +%s) || va_fail "cannot read the time $started"
[ "$at" -ge "$evening" ] || va_fail "the job held until the evening started at $started"
va_log "ok: the job held until the evening started at $(date -d "@$at" +%H:%M:%S)"

[ "$(job_state "$held_night")" = pending-held ] ||
  va_fail "the job held until the third shift is $(job_state "$held_night")"
ipptool -q -d "job_id=$held_night" "$(va_uri p1)" "$VA_HERE/release_job.test" ||
  va_fail "Release-Job failed"
[ "$(va_wait_job p1 "$held_night" 120)" = completed ] ||
  va_fail "the job held until the third shift did not print once released"
va_log "ok: the job held until the third shift waited for its release"
