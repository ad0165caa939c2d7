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
no_gs_left() {
  local i
  for i in $(seq 1 20); do
    pgrep -P "$VA_PID" -x gs > /dev/null || return 0
    sleep 0.1
  done
  va_fail "$1: Ghostscript is still running"
}
# looping_job_stops LABEL PATTERN SECONDS: a looping job ends aborted within SECONDS, with a
# message that holds PATTERN, and no Ghostscript is left.
looping_job_stops() {
  local id start took message
  id=$(va_submit office "$VA_TMP/loop.ps") || va_fail "$1: submit failed"
  start=$(date +%s)
  [ "$(va_wait_job office "$id" 60)" = aborted ] || va_fail "$1: the looping job did not abort"
  took=$(($(date +%s) - start))
  [ "$took" -le "$3" ] || va_fail "$1: the looping job took $took s to stop"
  message=$(va_job_message office "$id")
  grep -q "$2" <<< "$message" || va_fail "$1: the looping job says '$message'"
  no_gs_left "$1"
  va_log "ok   $1: aborted after $took s: $message"
}

va_begin
printf '%%!PS\n{ } loop\n' > "$VA_TMP/loop.ps"
va_start_server -o gs-idle-limit=3 -o gs-cpu-limit=60
va_add_printer office velquin-rz41 "$VA_TMP/out"

looping_job_stops "idle limit" 'Ghostscript produced nothing for 3 seconds' 15

last=$(va_gs_pid)
id=$(va_submit office "$VA_TMP/loop.ps") || va_fail "submit failed"
va_gs_pid "$last" > /dev/null || va_fail "Ghostscript did not start"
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
looping_job_stops "processor limit" 'more than 2 seconds of processor time' 60

# SIGKILL to the server while Ghostscript loops.
last=$(va_gs_pid)
id=$(va_submit office "$VA_TMP/loop.ps") || va_fail "submit failed"
pid=$(va_gs_pid "$last") || va_fail "Ghostscript did not start"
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
