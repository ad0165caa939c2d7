#!/bin/bash
# No client text changes the lines of the state file. As the unprivileged user nobody, held
# Print-Jobs whose job-name or requesting-user-name carries a newline and a forged Job line
# are refused as bad requests, also with an auth service; a job with a plain name is held.
# The state file then holds only lines the server wrote; across two restarts no job is
# dropped, and the file the forged line names outlives them. A Job line that names a file
# outside the spool folder (as an older server could have saved one) is dropped with a
# warning when the state is loaded, and its file is left alone.
#
# Usage: state_injection.sh APP SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2
va_need_root

va_begin
cp "$SAMPLE" "$VA_TMP/sample.pdf" && chmod 644 "$VA_TMP/sample.pdf"
cp "$VA_HERE"/*.test "$VA_TMP/" && chmod 644 "$VA_TMP"/*.test
victim=$VA_TMP/victim.txt
echo "root's file" > "$victim"
va_start_server
va_add_printer p1 velquin-la31 "$VA_TMP/p1"
spool=$VA_TMP/spool
nl=$'\n'

# held NAME REQUESTER: nobody's held Print-Job; prints ipptool's report.
held() {
  local name=$1 requester=$2
  shift 2
  as_nobody ipptool -tv -d "name=$name" -d "requester=$requester" "$@" -f "$VA_TMP/sample.pdf" \
    "$(va_uri p1)" "$VA_TMP/print_held.test" 2>&1
}
forged="Job filename=$spool/../victim.txt format=application/postscript id=50 name=x username=mallory state=9 completed=1 z="
quoted="Job filename=\"$spool/../victim.txt\" format=\"application/pdf\" id=\"51\" name=\"y\" username=\"mallory\" state=\"9\" completed=\"1\""
# refused WHAT NAME REQUESTER: nobody's held Print-Job is refused as a bad request (PAPPL
# sends the gate's refusal as HTTP status 400, which libcups reports as that), and no job
# is made.
refused() {
  local out
  out=$(held "$2" "$3")
  grep -q 'status-code = client-error-bad-request' <<< "$out" && ! grep -q 'job-id (integer)' <<< "$out" ||
    { echo "$out" >&2; va_fail "a $1 with control characters was not refused as a bad request"; }
  va_log "ok: a $1 with control characters is refused"
}
refused job-name "x$nl$forged" nobody
refused requesting-user-name held "mallory\"$nl$quoted"
refused "job-name (carriage returns)" "x${forged// /$'\r'}" nobody
out=$(held plain nobody) || { echo "$out" >&2; va_fail "a plain held job was not taken"; }
kept=$(sed -n 's/^ *job-id (integer) = //p' <<< "$out" | head -n 1)
[ -n "$kept" ] || { echo "$out" >&2; va_fail "no job id for the plain held job"; }
saved() {
  local i
  for i in $(seq 1 100); do
    grep -q "^Job .* id=\"$kept\"" "$VA_TMP/app.state" 2> /dev/null && return 0
    sleep 0.1
  done
  return 1
}
saved || va_fail "the held job is not in the state"

# Every line of the state file is one the server writes.
state_lines_ok() {
  local bad
  bad=$(grep -E '^Job( |$)' "$VA_TMP/app.state" | grep -vE '^Job( [a-z_]+="([^"\\]|\\.)*")+$')
  [ -z "$bad" ] || { echo "$bad" >&2; return 1; }
  ! grep -q 'mallory\|victim' "$VA_TMP/app.state"
}
state_lines_ok || va_fail "the state file holds a line a client wrote"
va_log "ok: the state file holds only the server's lines"

# A Job line naming a file outside the spool folder, as a server without these checks
# could have saved it.
kill_server() {
  kill -KILL "$VA_PID"
  wait "$VA_PID" 2> /dev/null
  VA_PID=""
}
# PAPPL waits a minute on SIGTERM while a job is held: the server is killed once the state
# is saved (the app writes it whole or not at all).
kill_server
va_state_add_job "completed=\"1\" filename=\"$spool/../victim.txt\""\
" format=\"application/postscript\" id=\"52\" name=\"x\" state=\"9\" username=\"mallory\""
for restart in 1 2; do
  va_start_server
  [ "$(ipptool -tv -d job_id="$kept" "$(va_uri p1)" "$VA_HERE/job_state.test" 2> /dev/null |
    sed -n "s/^ *job-state (enum) = //p")" = pending-held ] || va_fail "restart $restart: the held job is gone"
  ipptool -q -d job_id=52 "$(va_uri p1)" "$VA_HERE/job_state.test" 2> /dev/null &&
    va_fail "restart $restart: the job naming a file outside the spool folder was loaded"
  saved || va_fail "restart $restart: the held job is not in the state"
  kill_server
  [ -f "$victim" ] || va_fail "restart $restart: the file outside the spool folder was deleted"
  state_lines_ok || va_fail "restart $restart: the state file holds a line a client wrote"
done
grep -q 'Bad Job definition' "$VA_TMP/app.log" && va_fail "a job was dropped as a bad definition"
grep -q 'Dropped job 52 of printer 1 from the state' "$VA_TMP/app.log" ||
  va_fail "no warning for the job outside the spool folder"
va_log "ok: two restarts: the held job is there, the outside job dropped with a warning, its file kept"

# The gate is there with an auth service too.
va_start_server -o auth-service=velquin-test-none
refused "job-name, with an auth service," "x$nl$forged" nobody
kill_server
