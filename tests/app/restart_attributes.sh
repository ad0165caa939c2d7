#!/bin/bash
# After a restart, a held job and a job pending on a paused printer answer with each
# attribute once (PAPPL makes some of them again when it loads the job), in Get-Job-Attributes
# and in Get-Jobs.
#
# Usage: restart_attributes.sh APP SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2

# repeated JOB_ID: the names of the job's attributes that Get-Job-Attributes lists twice.
repeated() {
  ipptool -tv -d "job_id=$1" "$(va_uri p1)" "$VA_HERE/job_attributes.test" 2> /dev/null |
    awk '/RECEIVED/ { on = 1; next } /Get-Jobs/ { exit } on && / = / { print $1 }' | sort | uniq -d
}

va_begin
va_start_server
va_add_printer p1 velquin-la31 "$VA_TMP/p1"
ipptool -q "$(va_uri p1)" "$VA_HERE/pause_printer.test" || va_fail "Pause-Printer failed"
held=$(va_submit p1 "$SAMPLE" -o job-hold-until=indefinite) || va_fail "submit failed"
pending=$(va_submit p1 "$SAMPLE") || va_fail "submit failed"
for i in $(seq 1 100); do
  grep -q "^Job .* id=\"$pending\"" "$VA_TMP/app.state" 2> /dev/null && break
  sleep 0.1
done
# PAPPL waits a minute on SIGTERM while a job is held: the server is killed once the state
# is saved (the app writes it whole or not at all).
kill -KILL "$VA_PID"
wait "$VA_PID" 2> /dev/null
VA_PID=""

va_start_server
for id in "$held" "$pending"; do
  twice=$(repeated "$id")
  [ -z "$twice" ] || va_fail "after the restart job $id lists twice: $twice"
  out=$(ipptool -t -d "job_id=$id" "$(va_uri p1)" "$VA_HERE/job_attributes.test" 2>&1) ||
    { echo "$out" >&2; va_fail "ipptool refuses the answers about job $id"; }
done
va_log "ok: after a restart the held and the pending job answer with each attribute once"
kill -KILL "$VA_PID"
wait "$VA_PID" 2> /dev/null
VA_PID=""
