#!/bin/bash
# Jobs across a server that was killed. A job the state file still shows as printing (the
# server died while it printed) comes back aborted, with a message saying why, instead of
# "processing" for ever; a job that was waiting in the queue prints after the restart without
# another job arriving; and the restarted server stops at once on SIGTERM.
#
# Usage: restart_jobs.sh APP SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2
job_attrs() {
  ipptool -tv -d "job_id=$2" "$(va_uri "$1")" "$VA_HERE/job_state.test" 2> /dev/null
}

va_begin
va_start_server
va_add_printer p1 velquin-la31 "$VA_TMP/p1"
# A job waits in the queue of a paused printer; the state with it is saved when it arrives.
ipptool -q "$(va_uri p1)" "$VA_HERE/pause_printer.test" || va_fail "Pause-Printer failed"
queued=$(va_submit p1 "$SAMPLE") || va_fail "submit failed"
for i in $(seq 1 50); do
  grep -q "^Job .* id=\"$queued\"" "$VA_TMP/app.state" 2> /dev/null && break
  sleep 0.1
done
grep -q "^Job .* id=\"$queued\"" "$VA_TMP/app.state" || va_fail "the queued job is not in the state"
kill -KILL "$VA_PID"
wait "$VA_PID" 2> /dev/null
VA_PID=""

# The state as a server killed while printing leaves it: one more job, in state processing.
now=$(date +%s)
interrupted=$((queued + 1))
va_state_add_job "created=\"$now\" format=\"application/pdf\" id=\"$interrupted\""\
" name=\"interrupted\" processing=\"$now\" state=\"5\" username=\"root\"" $((interrupted + 1))

va_start_server
[ "$(va_wait_job p1 "$queued" 120)" = completed ] ||
  va_fail "the queued job did not print after the restart"
va_log "ok: the queued job printed after the restart"
attrs=$(job_attrs p1 "$interrupted")
grep -q 'job-state (enum) = aborted' <<< "$attrs" ||
  { echo "$attrs" >&2; va_fail "the interrupted job is not aborted"; }
grep -q 'job-state-message (textWithoutLanguage) = The server stopped while the job was printing' \
  <<< "$attrs" || { echo "$attrs" >&2; va_fail "the interrupted job does not say why"; }
va_log "ok: the interrupted job is aborted and says why"
start=$(date +%s)
stop_by_pid "$VA_PID" 30 server
VA_PID=""
[ $(($(date +%s) - start)) -lt 10 ] || va_fail "the restarted server took more than 10 s to stop"
va_log "ok: the restarted server stopped at once"
