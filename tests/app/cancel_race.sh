#!/bin/bash
# A cancel at any moment ends the job canceled, once, and the server goes on. PAPPL starts a
# job's thread while the job is still pending; a test shim holds that thread (before its entry
# runs, then after the app's entry and before PAPPL's processing) so that a Cancel-Job sent
# right after the Print-Job lands in that moment every time. Each job must end canceled, be
# listed once among the completed jobs, leave no document in the spool folder, and the
# printer must go on to print the next job. A cancel while the job prints, while Ghostscript
# runs, while a raster document streams in and while the printer waits for the operator to
# turn a manual-duplex stack, ends it canceled too, once, with no Ghostscript left.
#
# Usage: cancel_race.sh APP SAMPLE_PDF DELAY_SHIM SLOW_CLIENT
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2 SHIM=$3 SLOW=$4
# The shim comes before the sanitizer runtimes in the list of libraries.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

va_begin
docs=$VA_TMP/docs
mkdir -p "$docs"
cp "$SAMPLE" "$docs/doc.pdf"
gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=1 -r40 -sDEVICE=jpeggray -sOutputFile="$docs/doc.jpg" \
  "$SAMPLE" && gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=1 -r40 -sDEVICE=pnggray \
  -sOutputFile="$docs/doc.png" "$SAMPLE" || va_fail "cannot make the image documents"

# job_ids WHICH: the ids of the printer's completed or not-completed jobs.
job_ids() {
  ipptool -tv -d "which=$1" "$(va_uri p1)" "$VA_HERE/get_jobs.test" 2> /dev/null |
    sed -n 's/^ *job-id (integer) = //p'
}

# canceled_once LABEL ID: the job ended canceled, is listed once among the completed jobs,
# and its document is gone.
canceled_once() {
  local ids state
  ids=$(job_ids completed)
  state=$(va_wait_job p1 "$2" 10)
  [ "$state" = canceled ] || va_fail "$1: job $2 ended $state, not canceled"
  [ "$(grep -cx "$2" <<< "$ids")" = 1 ] ||
    { echo "$ids" >&2; va_fail "$1: job $2 is not listed once among the completed jobs"; }
  if ls "$VA_TMP/spool" | grep "j$(printf %09d "$2")-" | grep -qv '\.ipp$'; then
    ls -l "$VA_TMP/spool" >&2
    va_fail "$1: the document of job $2 is still in the spool folder"
  fi
}

# round AT: a server whose job threads are held at AT; a canceled job of each format.
round() {
  local at=$1 ext format out id canceled=""
  LD_PRELOAD=$SHIM VELQUIN_JOB_DELAY_AT=$at VELQUIN_JOB_DELAY_MS=1000 va_start_server
  [ -n "$(va_app printers 2> /dev/null | grep -w p1)" ] ||
    va_add_printer p1 velquin-la31 "$VA_TMP/p1"
  for ext in pdf jpg png; do
    case $ext in
      pdf) format=application/pdf ;;
      jpg) format=image/jpeg ;;
      png) format=image/png ;;
    esac
    out=$(ipptool -tv -d "file=$docs/doc.$ext" -d "format=$format" "$(va_uri p1)" \
      "$VA_HERE/print_cancel.test" 2>&1) || { echo "$out" >&2; va_fail "$at/$ext: Print-Job or Cancel-Job failed"; }
    id=$(sed -n 's/^ *job-id (integer) = //p' <<< "$out" | head -n 1)
    [ -n "$id" ] || { echo "$out" >&2; va_fail "$at/$ext: no job id"; }
    [ "$(va_wait_job p1 "$id" 120)" = canceled ] || va_fail "$at/$ext: job $id did not end canceled"
    canceled="$canceled $id"
  done
  # The queue goes on after the canceled jobs; once the next job has printed, the held threads
  # of the canceled ones have all run.
  id=$(va_submit p1 "$docs/doc.pdf") || va_fail "$at: submit failed"
  [ "$(va_wait_job p1 "$id" 300)" = completed ] || va_fail "$at: the next job did not print"
  kill -0 "$VA_PID" 2> /dev/null || va_fail "$at: the server died"
  for id in $canceled; do canceled_once "$at" "$id"; done
  va_log "ok: held at $at, jobs$canceled canceled once, their documents gone"
  va_log "ok: held at $at, the next job printed"
  va_stop_server
}

round thread
round process

# Cancels while the job prints.
va_start_server
printf '%%!PS\n{} loop\n' > "$docs/loop.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=1 -sDEVICE=pwgraster -dcupsColorSpace=18 \
  -dcupsBitsPerColor=8 -r600 -sPAPERSIZE=a4 -sOutputFile="$docs/doc.pwg" "$SAMPLE" 2> /dev/null ||
  va_fail "cannot make the raster document"

# processing_job: the id of the printer's job once it is processing.
processing_job() {
  local i id
  for i in $(seq 1 300); do
    id=$(job_ids not-completed | head -n 1)
    if [ -n "$id" ] && ipptool -tv -d "job_id=$id" "$(va_uri p1)" "$VA_HERE/job_state.test" \
      2> /dev/null | grep -q 'job-state (enum) = processing'; then
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

id=$(va_submit p1 "$docs/loop.ps") || va_fail "submit failed"
[ "$(processing_job)" = "$id" ] || va_fail "the looping PostScript job does not print"
pgrep -P "$VA_PID" -x gs > /dev/null || va_fail "no Ghostscript runs for the looping job"
ipptool -q -d "job_id=$id" "$(va_uri p1)" "$VA_HERE/cancel_job.test" || va_fail "Cancel-Job failed"
[ "$(va_wait_job p1 "$id" 60)" = canceled ] || va_fail "the looping job did not end canceled"
canceled_once ghostscript "$id"
for i in $(seq 1 150); do
  pgrep -P "$VA_PID" -x gs > /dev/null || break
  sleep 0.2
done
pgrep -P "$VA_PID" -x gs > /dev/null && va_fail "Ghostscript is left after the cancel"
va_log "ok: canceled while Ghostscript ran: canceled once, no Ghostscript left"

size=$(stat -c %s "$docs/doc.pwg")
"$SLOW" "$(va_uri p1)" "$docs/doc.pwg" $((size / 2)) 5 > "$VA_TMP/slow.out" 2>&1 &
slow=$!
id=$(processing_job) || { cat "$VA_TMP/slow.out" >&2; va_fail "the streamed raster job does not print"; }
ipptool -q -d "job_id=$id" "$(va_uri p1)" "$VA_HERE/cancel_job.test" || va_fail "Cancel-Job failed"
wait "$slow" || { cat "$VA_TMP/slow.out" >&2; va_log "(the slow client failed)"; }
[ "$(va_wait_job p1 "$id" 60)" = canceled ] || va_fail "the streamed raster job did not end canceled"
kill -0 "$VA_PID" 2> /dev/null || va_fail "the server died on the streamed cancel"
canceled_once raster "$id"
va_log "ok: canceled while raster streamed: canceled once"

va_add_printer m1 velquin-tm10 "$VA_TMP/m1"
id=$(va_submit m1 "$docs/doc.pdf" -o manual-duplex=true) || va_fail "submit failed"
for i in $(seq 1 300); do
  ipptool -tv "$(va_uri m1)" "$VA_HERE/printer_state.test" 2> /dev/null | grep -q media-needed &&
    break
  sleep 0.1
done
ipptool -tv "$(va_uri m1)" "$VA_HERE/printer_state.test" 2> /dev/null | grep -q media-needed ||
  va_fail "the manual-duplex job does not wait for the stack"
ipptool -q -d "job_id=$id" "$(va_uri m1)" "$VA_HERE/cancel_job.test" || va_fail "Cancel-Job failed"
[ "$(va_wait_job m1 "$id" 60)" = canceled ] || va_fail "the manual-duplex job did not end canceled"
ids=$(ipptool -tv -d which=completed "$(va_uri m1)" "$VA_HERE/get_jobs.test" 2> /dev/null |
  sed -n 's/^ *job-id (integer) = //p')
[ "$(grep -cx "$id" <<< "$ids")" = 1 ] || va_fail "the manual-duplex job is not listed once"
va_log "ok: canceled while waiting for the manual-duplex stack: canceled once"
