#!/bin/bash
# A cancel at any moment ends the job canceled, once, and the server goes on. PAPPL starts a
# job's thread while the job is still pending; a test shim holds that thread (before its entry
# runs, then after the app's entry and before PAPPL's processing) so that a Cancel-Job sent
# right after the Print-Job lands in that moment every time. Each job must end canceled, be
# listed once among the completed jobs, leave no document in the spool folder, and the
# printer must go on to print the next job.
#
# Usage: cancel_race.sh APP SAMPLE_PDF DELAY_SHIM
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2 SHIM=$3
# The shim comes before the sanitizer runtimes in the list of libraries.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

va_begin
docs=$VA_TMP/docs
mkdir -p "$docs"
cp "$SAMPLE" "$docs/doc.pdf"
gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=1 -r40 -sDEVICE=jpeggray -sOutputFile="$docs/doc.jpg" \
  "$SAMPLE" && gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=1 -r40 -sDEVICE=pnggray \
  -sOutputFile="$docs/doc.png" "$SAMPLE" || va_fail "cannot make the image documents"

completed_ids() {
  ipptool -tv -d which=completed "$(va_uri p1)" "$VA_HERE/get_jobs.test" 2> /dev/null |
    sed -n 's/^ *job-id (integer) = //p'
}

# round AT: a server whose job threads are held at AT; a canceled job of each format.
round() {
  local at=$1 ext format out id state ids canceled=""
  LD_PRELOAD=$SHIM VELQUIN_JOB_DELAY_AT=$at VELQUIN_JOB_DELAY_MS=300 va_start_server
  [ -n "$(va_app printers 2> /dev/null | grep -w p1)" ] ||
    va_add_printer p1 velquin-la31 "$VA_TMP/p1"
  for ext in pdf jpg png; do
    case $ext in
      pdf) format=application/pdf ;;
      jpg) format=image/jpeg ;;
      png) format=image/png ;;
    esac
    out=$(ipptool -tv -d "file=$docs/doc.$ext" -d "format=$format" "$(va_uri p1)" \
      "$VA_HERE/cancel_job.test" 2>&1) || { echo "$out" >&2; va_fail "$at/$ext: Print-Job or Cancel-Job failed"; }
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
  ids=$(completed_ids)
  for id in $canceled; do
    state=$(va_wait_job p1 "$id" 10)
    [ "$state" = canceled ] || va_fail "$at: job $id ended $state, not canceled"
    [ "$(grep -cx "$id" <<< "$ids")" = 1 ] ||
      { echo "$ids" >&2; va_fail "$at: job $id is not listed once among the completed jobs"; }
    if ls "$VA_TMP/spool" | grep "j$(printf %09d "$id")-" | grep -qv '\.ipp$'; then
      ls -l "$VA_TMP/spool" >&2
      va_fail "$at: the document of job $id is still in the spool folder"
    fi
  done
  va_log "ok: held at $at, jobs$canceled canceled once, their documents gone"
  va_log "ok: held at $at, the next job printed"
  va_stop_server
}

round thread
round process
