#!/bin/bash
# A job that arrives while the one before is ending. PAPPL ends a job in two steps: it marks
# the printer free, then closes the printer's device. A test shim holds the ending job's
# thread between the two for three seconds, and a new job arrives right then: the queued job
# that this arrival starts, and a PWG raster job streamed in that moment, each print on a
# device of their own instead of the one being closed under them. Every job completes, each
# with a whole file of its own, and the server goes on.
#
# Usage: job_end_race.sh APP APP_PAGES PPD_DIR DELAY_SHIM STREAM_CHECK
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
# shellcheck disable=SC2034  # the harness's va_* functions run $APP
APP=$1 PAGES_TOOL=$2 PPD_DIR=$3 SHIM=$4 CHECK=$5
# The shim comes before the sanitizer runtimes in the list of libraries.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

va_begin
LD_PRELOAD=$SHIM VELQUIN_JOB_DELAY_AT=end VELQUIN_JOB_DELAY_MS=3000 va_start_server
va_add_printer p1 velquin-la31 "$VA_TMP/p1"
uri=$(va_uri p1)
cat > "$VA_TMP/small.ps" <<'PS'
%!PS
/Helvetica findfont 24 scalefont setfont 72 700 moveto (Back to back) show showpage
PS
"$PAGES_TOOL" "$PPD_DIR/vqla31.ppd" A5 600 1 1 false one 0 "$VA_TMP/page.pwg" \
  "$VA_TMP/page.ras" > /dev/null || va_fail "cannot write the PWG page"

# completed_now ID [URI]: true once job ID (of p1, or of the printer at URI) is completed,
# which it is while its thread is held; false when it ends otherwise or not within a minute.
completed_now() {
  local _ state
  for _ in $(seq 1 1200); do
    state=$(ipptool -T 5 -tv -d "job_id=$1" "${2:-$uri}" "$VA_HARNESS_DIR/job_state.test" \
      2> /dev/null | sed -n 's/^ *job-state (enum) = //p')
    case $state in
      completed) return 0 ;;
      canceled | aborted) return 1 ;;
    esac
    sleep 0.05
  done
  return 1
}
# printed ID...: each job completed.
printed() {
  local id state
  for id in "$@"; do
    state=$(va_wait_job p1 "$id" 120)
    [ "$state" = completed ] || va_fail "job $id ended $state: $(va_job_message p1 "$id")"
  done
}
# came_first A B: the log's first line holding A comes before its first line holding B.
came_first() {
  local a b
  a=$(grep -n -F -m 1 "$1" "$VA_TMP/app.log" | cut -d: -f1)
  b=$(grep -n -F -m 1 "$2" "$VA_TMP/app.log" | cut -d: -f1)
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ]
}
# ps_job [URI]: submits the PostScript page to p1 (or the printer at URI) with ipptool
# (quicker than the app's client); prints the job's id.
ps_job() {
  ipptool -T 30 -tv -d format=application/postscript -f "$VA_TMP/small.ps" "${1:-$uri}" \
    "$VA_HERE/print_format.test" 2> /dev/null | sed -n 's/^ *job-id (integer) = //p'
}
jobs=0

# queued_round: a queued job, started by a new job's arrival while the job before ends.
# False when the arrival missed that moment (a machine too slow for the hold).
queued_round() {
  local first second third
  first=$(ps_job)
  second=$(ps_job)
  [ -n "$first" ] && [ -n "$second" ] || va_fail "cannot submit the first two jobs"
  completed_now "$first" || va_fail "job $first did not complete: $(va_job_message p1 "$first")"
  third=$(ps_job)
  [ -n "$third" ] || va_fail "cannot submit the third job"
  printed "$first" "$second" "$third"
  jobs=$((jobs + 3))
  came_first "[Printer p1] Starting job $second." "Closing device for job $first."
}

# raster_round: a raster job streamed to the printer while the job before ends.
raster_round() {
  local before raster reply
  before=$(ps_job)
  [ -n "$before" ] || va_fail "cannot submit the job before the raster"
  completed_now "$before" ||
    va_fail "job $before did not complete: $(va_job_message p1 "$before")"
  reply=$(ipptool -T 60 -tv -d format=image/pwg-raster -f "$VA_TMP/page.pwg" "$uri" \
    "$VA_HERE/print_format.test" 2>&1) || va_fail "the raster Print-Job failed: $reply"
  raster=$(sed -n 's/^ *job-id (integer) = //p' <<< "$reply")
  printed "$before" "$raster"
  jobs=$((jobs + 2))
  came_first "document-format mimeMediaType image/pwg-raster" "Closing device for job $before."
}

for round in queued_round raster_round; do
  for try in 1 2 3; do
    "$round" && break
    [ "$try" -lt 3 ] || va_fail "$round: the new job never came while the job before ended"
    va_log "note $round: the new job came after the job before had ended; again"
  done
done

files=("$VA_TMP"/p1/*.prn)
[ "${#files[@]}" -eq "$jobs" ] ||
  { ls -l "$VA_TMP/p1" >&2; va_fail "$jobs jobs made ${#files[@]} files"; }
for f in "${files[@]}"; do
  "$CHECK" "$f" C any || va_fail "$(basename "$f") is not a whole printer stream"
done
va_log "ok   a queued job and a raster job that came as the job before ended printed whole"

# delete_round NAME PRINTER_ID HOW: a printer deleted (HOW: ipp or command) as soon as its
# job has completed, while the job's thread is held before it closes the device.
delete_round() {
  local name=$1 printerId=$2 how=$3 id
  va_add_printer "$name" velquin-la31 "$VA_TMP/$name"
  id=$(ps_job "$(va_uri "$name")")
  [ -n "$id" ] || va_fail "cannot submit the job to $name"
  completed_now "$id" "$(va_uri "$name")" || va_fail "job $id of $name did not complete"
  case $how in
    ipp)
      ipptool -T 120 -q -d "printer_id=$printerId" "ipp://localhost:$VA_PORT/ipp/system" \
        "$VA_HERE/delete_printer.test" || va_fail "Delete-Printer of $name failed"
      ;;
    command) va_app delete -d "$name" || va_fail "the delete sub-command failed on $name" ;;
  esac
  # The deletion has waited for the job's thread: its device is closed by now.
  grep -q -F "[Printer $name] Closing device for job $id." "$VA_TMP/app.log" ||
    va_fail "$name was deleted before job $id had closed its device"
  # The thread is held for three seconds from the job's completion: by now it has gone on.
  sleep 3
  kill -0 "$VA_PID" 2> /dev/null && va_answers ||
    { va_dump_server "the deletion of $name"; va_fail "the server died as $name was deleted"; }
  ! va_app printers | grep -q -x "$name" || va_fail "$name is still there"
  "$CHECK" "$VA_TMP/$name"/*.prn C any || va_fail "the stream of job $id of $name is not whole"
}
delete_round p2 2 ipp
delete_round p3 3 command
va_log "ok   printers deleted as their job ended went once the job had closed the device"
