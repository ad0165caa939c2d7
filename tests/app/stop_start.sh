#!/bin/bash
# Stopping and starting the server. With a held job on one printer and a job queued on a
# paused one, SIGTERM stops the server within seconds (PAPPL 1.3.1 waited a minute for such
# jobs), and both jobs are there again after the next start: the held job still held, the
# queued one printed (a printer's pause does not outlast the server). A second
# server started on the port of a running one exits with a status that is not 0 and a
# message that says the port is in use, and the first server goes on answering.
#
# Usage: stop_start.sh APP SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2
job_state() {
  ipptool -T 10 -tv -d "job_id=$2" "$(va_uri "$1")" "$VA_HERE/job_state.test" 2> /dev/null |
    sed -n 's/^ *job-state (enum) = //p' | head -n 1
}

va_begin
va_start_server
va_add_printer p1 velquin-la31 "$VA_TMP/p1"
va_add_printer p2 velquin-rz41 "$VA_TMP/p2"
held=$(va_submit p1 "$SAMPLE" -o job-hold-until=indefinite) || va_fail "submit of the held job"
ipptool -q "$(va_uri p2)" "$VA_HERE/pause_printer.test" || va_fail "Pause-Printer failed"
queued=$(va_submit p2 "$SAMPLE") || va_fail "submit of the queued job"
[ "$(job_state p1 "$held")" = pending-held ] || va_fail "job $held is $(job_state p1 "$held")"
[ "$(job_state p2 "$queued")" = pending ] || va_fail "job $queued is $(job_state p2 "$queued")"

start=$(date +%s)
kill -TERM "$VA_PID"
for i in $(seq 1 300); do kill -0 "$VA_PID" 2> /dev/null || break; sleep 0.1; done
kill -0 "$VA_PID" 2> /dev/null && va_fail "the server still runs 30 s after SIGTERM"
wait "$VA_PID"
status=$?
VA_PID=""
[ "$status" -eq 0 ] || va_fail "the server exited with $status on SIGTERM"
va_log "ok   SIGTERM with a held and a queued job: stopped in $(($(date +%s) - start)) s"

va_start_server
[ "$(job_state p1 "$held")" = pending-held ] ||
  va_fail "after the restart job $held is '$(job_state p1 "$held")'"
state=$(va_wait_job p2 "$queued" 120)
[ "$state" = completed ] || va_fail "after the restart the queued job ended $state"
va_log "ok   after the next start the held job is held and the queued job printed"

"$APP" server -o server-port="$VA_PORT" -o listen-hostname=localhost \
  -o spool-directory="$VA_TMP/spool2" -o state-file="$VA_TMP/second.state" \
  -o log-file="$VA_TMP/second.log" -o tls=no > "$VA_TMP/second.out" 2>&1 &
second=$!
for i in $(seq 1 300); do kill -0 "$second" 2> /dev/null || break; sleep 0.1; done
if kill -0 "$second" 2> /dev/null; then
  kill -KILL "$second"
  va_fail "a second server on port $VA_PORT keeps running"
fi
wait "$second"
status=$?
[ "$status" -ne 0 ] || va_fail "the second server exited with 0"
grep -q "Port $VA_PORT of localhost is already in use" "$VA_TMP/second.out" ||
  { cat "$VA_TMP/second.out" >&2; va_fail "the second server does not say the port is taken"; }
va_answers || va_fail "the first server does not answer its command socket"
[ "$(job_state p1 "$held")" = pending-held ] || va_fail "the first server lost job $held"
va_log "ok   a second server on the same port exits $status: $(head -n 1 "$VA_TMP/second.out")"
