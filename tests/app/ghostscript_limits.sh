#!/bin/bash
# Ghostscript under control: a PostScript job that loops for ever without a page is stopped
# by the idle limit with a message, or by the processor-time limit when that comes first; a
# cancel of such a job ends it within a couple of seconds; a server killed with SIGKILL takes
# its Ghostscript with it; no Ghostscript is left after any of these, and the next PDF prints.
#
# Usage: ghostscript_limits.sh APP SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2
uri() { echo "ipp://localhost:$VA_PORT/ipp/print/$1"; }
message() {
  ipptool -tv -d "job_id=$1" "$(uri office)" "$VA_HERE/job_state.test" 2> /dev/null |
    sed -n 's/^ *job-state-message (textWithoutLanguage) = //p'
}
no_gs_left() {
  local i
  for i in $(seq 1 20); do
    pgrep -P "$VA_PID" -x gs > /dev/null || return 0
    sleep 0.1
  done
  va_fail "$1: Ghostscript is still running"
}
# The pid of the Ghostscript of the server's newest job, from the log.
gs_pid() {
  local i pid
  for i in $(seq 1 100); do
    pid=$(sed -n 's/.*Ghostscript (process \([0-9]*\)).*/\1/p' "$VA_TMP/app.log" | tail -n 1)
    [ -n "$pid" ] && [ "$pid" != "${1:-}" ] && { echo "$pid"; return 0; }
    sleep 0.1
  done
  return 1
}
va_begin
printf '%%!PS\n{ } loop\n' > "$VA_TMP/loop.ps"
va_start_server -o gs-idle-limit=3 -o gs-cpu-limit=60
va_add_printer office velquin-rz41 "$VA_TMP/out"

id=$(va_submit office "$VA_TMP/loop.ps") || va_fail "submit failed"
start=$(date +%s)
[ "$(va_wait_job office "$id" 60)" = aborted ] || va_fail "the looping job did not abort"
took=$(($(date +%s) - start))
[ "$took" -le 15 ] || va_fail "the looping job took $took s to stop (idle limit 3 s)"
message "$id" | grep -q 'Ghostscript produced nothing for 3 seconds' ||
  va_fail "the looping job says '$(message "$id")'"
no_gs_left "idle limit"
va_log "ok   idle limit: aborted after $took s: $(message "$id")"

last=$(gs_pid)
id=$(va_submit office "$VA_TMP/loop.ps") || va_fail "submit failed"
gs_pid "$last" > /dev/null || va_fail "Ghostscript did not start"
sleep 1
va_app cancel -d office -j "$id" || va_fail "cancel failed"
start=$(date +%s%N)
[ "$(va_wait_job office "$id" 10)" = canceled ] || va_fail "the cancelled job did not end"
no_gs_left "cancel"
va_log "ok   cancel: ended, Ghostscript gone after $((($(date +%s%N) - start) / 1000000)) ms"

id=$(va_submit office "$SAMPLE") || va_fail "submit failed"
[ "$(va_wait_job office "$id" 120)" = completed ] || va_fail "the PDF after them did not print"
va_log "ok   the next PDF printed"

# The processor-time limit, with the idle limit off.
va_stop_server
va_start_server -o gs-idle-limit=0 -o gs-cpu-limit=2
id=$(va_submit office "$VA_TMP/loop.ps") || va_fail "submit failed"
[ "$(va_wait_job office "$id" 60)" = aborted ] || va_fail "the looping job did not abort"
message "$id" | grep -q 'more than 2 seconds of processor time' ||
  va_fail "the job over the processor limit says '$(message "$id")'"
no_gs_left "processor limit"
va_log "ok   processor limit: $(message "$id")"

# SIGKILL to the server while Ghostscript loops.
last=$(gs_pid)
id=$(va_submit office "$VA_TMP/loop.ps") || va_fail "submit failed"
pid=$(gs_pid "$last") || va_fail "Ghostscript did not start"
kill -KILL "$VA_PID"
wait "$VA_PID" 2> /dev/null
VA_PID=""
for i in $(seq 1 30); do
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2> /dev/null; then
  kill -KILL "$pid"
  va_fail "Ghostscript $pid outlived the killed server"
fi
va_log "ok   Ghostscript died with the killed server"
