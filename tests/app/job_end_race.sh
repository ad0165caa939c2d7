#!/bin/bash
# A job that arrives while the one before is ending. PAPPL ends a job in two steps: it marks
# the printer free, then closes the printer's device. A test shim holds the ending job's
# thread between the two for two seconds, and a new job arrives right then: the queued job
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
LD_PRELOAD=$SHIM VELQUIN_JOB_DELAY_AT=end VELQUIN_JOB_DELAY_MS=2000 va_start_server
va_add_printer p1 velquin-la31 "$VA_TMP/p1"
uri=$(va_uri p1)
cat > "$VA_TMP/small.ps" <<'PS'
%!PS
/Helvetica findfont 24 scalefont setfont 72 700 moveto (Back to back) show showpage
PS
"$PAGES_TOOL" "$PPD_DIR/vqla31.ppd" A5 600 1 1 false one 0 "$VA_TMP/page.pwg" \
  "$VA_TMP/page.ras" > /dev/null || va_fail "cannot write the PWG page"

# completed_now ID: true once job ID is completed, which it is while its thread is held.
completed_now() {
  local i
  for i in $(seq 1 1200); do
    ipptool -T 5 -tv -d "job_id=$1" "$uri" "$VA_HARNESS_DIR/job_state.test" 2> /dev/null |
      grep -q 'job-state (enum) = completed' && return 0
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

# A queued job, started by a new job's arrival.
first=$(va_submit p1 "$VA_TMP/small.ps") && second=$(va_submit p1 "$VA_TMP/small.ps") ||
  va_fail "cannot submit the first two jobs"
completed_now "$first" || va_fail "job $first did not complete"
third=$(va_submit p1 "$VA_TMP/small.ps") || va_fail "cannot submit the third job"
printed "$second" "$third"

# A raster job, streamed to the printer that has just become free.
fourth=$(va_submit p1 "$VA_TMP/small.ps") || va_fail "cannot submit the fourth job"
completed_now "$fourth" || va_fail "job $fourth did not complete"
reply=$(ipptool -T 60 -tv -d format=image/pwg-raster -f "$VA_TMP/page.pwg" "$uri" \
  "$VA_HERE/print_format.test" 2>&1) || va_fail "the raster Print-Job failed: $reply"
raster=$(sed -n 's/^ *job-id (integer) = //p' <<< "$reply")
printed "$first" "$fourth" "$raster"

files=("$VA_TMP"/p1/*.prn)
[ "${#files[@]}" -eq 5 ] || { ls -l "$VA_TMP/p1" >&2; va_fail "5 jobs made ${#files[@]} files"; }
for f in "${files[@]}"; do
  "$CHECK" "$f" C any || va_fail "$(basename "$f") is not a whole printer stream"
done
va_log "ok   a queued job and a raster job that came as the job before ended printed whole"
