#!/bin/bash
# Clients that follow a job's progress while it prints: two clients ask for the job's state
# and message (Get-Job-Attributes) and for every job's (Get-Jobs) as fast as they can while
# PDFs print and the engine replaces the job's message line after line. A shim holds each
# copy of a message into an answer for a moment, so that the next message comes while the
# answer still holds the one before. The server stays up (a sanitized one stops on a read of
# freed memory), every job completes, and every message a client read is a line of text.
#
# Usage: job_message_race.sh APP SAMPLE_PDF DELAY_SHIM
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
# shellcheck disable=SC2034  # the harness's va_* functions run $APP
APP=$1 SAMPLE=$2 SHIM=$3
JOBS=6
# The shim comes before the sanitizer runtimes in the list of libraries.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

va_begin
LD_PRELOAD=$SHIM VELQUIN_MESSAGE_DELAY_MS=20 va_start_server
va_add_printer office velquin-rz41 "$VA_TMP/out"
uri=$(va_uri office)

# poll WHAT: asks the server again and again until $VA_TMP/stop appears (for the job in
# $VA_TMP/current, or for all jobs), writing the messages it reads to $VA_TMP/WHAT.messages.
poll() {
  local what=$1 id
  while [ ! -e "$VA_TMP/stop" ]; do
    if [ "$what" = jobs ]; then
      ipptool -T 5 -tv "$uri" "$VA_HARNESS_DIR/job_messages.test" 2> /dev/null
    elif id=$(cat "$VA_TMP/current" 2> /dev/null); then
      ipptool -T 5 -tv -d "job_id=$id" "$uri" "$VA_HARNESS_DIR/job_state.test" 2> /dev/null
    fi | sed -n 's/^ *job-state-message (textWithoutLanguage) = //p' >> "$VA_TMP/$what.messages"
  done
}
poll jobs &
VA_HELPER_PIDS+=($!)
poll job &
VA_HELPER_PIDS+=($!)

# alive WHAT: fails the test, with the server's last words, when the server is gone.
alive() {
  kill -0 "$VA_PID" 2> /dev/null && return 0
  head -n 30 "$VA_TMP/server.out" >&2
  va_fail "the server died ($1)"
}

ids=()
for i in $(seq 1 "$JOBS"); do
  id=$(va_submit office "$SAMPLE") || { alive "submit $i"; va_fail "submit $i failed"; }
  ids+=("$id")
done
# The job that prints now is the one the first client follows.
for id in "${ids[@]}"; do
  echo "$id" > "$VA_TMP/current"
  state=$(va_wait_job office "$id" 180)
  alive "job $id"
  [ "$state" = completed ] || va_fail "job $id ended $state: $(va_job_message office "$id")"
done
touch "$VA_TMP/stop"
wait "${VA_HELPER_PIDS[@]}"
VA_HELPER_PIDS=()
! grep -q "Not the job layout" "$VA_TMP/app.log" || va_fail "the job messages are PAPPL's own"
read_count=$(cat "$VA_TMP"/*.messages | wc -l)
[ "$read_count" -gt 0 ] || va_fail "the clients read no message"
bad=$(cat "$VA_TMP"/*.messages | LC_ALL=C grep -c -v '^[[:print:]]*$')
[ "$bad" -eq 0 ] || va_fail "$bad of $read_count messages read are not text"
va_log "ok   $JOBS PDFs printed while two clients read $read_count messages; all of them text"
