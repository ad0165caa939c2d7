#!/bin/bash
# CUPS as a client of the app: a private cupsd with a driverless queue made by
# "lpadmin -m everywhere" for a printer of the app; the sample PDF printed with lp, two
# collated copies on both sides of the sheet, reaches the app's file:// device as the right
# pages in the right order.
#
# Usage: cups_client.sh APP STREAM_CHECK SAMPLE_PDF FILTER
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
. "$VA_HERE/../cups/harness.sh"
APP=$1 STREAM_CHECK=$2 SAMPLE=$3 FILTER=$4

command -v cupsd > /dev/null || va_fail "cupsd not found (package cups)"
vq_begin
va_begin
both_end() {
  local status=$?
  va_stop_server
  vq_stop_cupsd
  if [ "$status" -ne 0 ]; then
    [ -s "$VQ_TMP/log/error_log" ] && grep -E '^[EW] ' "$VQ_TMP/log/error_log" | tail -n 20 >&2
    [ -s "$VA_TMP/app.log" ] && grep -E '^[EW] ' "$VA_TMP/app.log" | tail -n 20 >&2
  fi
  if [ -z "${VA_KEEP:-}" ]; then rm -rf "$VA_TMP" "$VQ_TMP"; fi
  exit "$status"
}
trap both_end EXIT

va_start_server
va_add_printer la31 velquin-la31 "$VA_TMP/out"
vq_make_serverbin "$VQ_TMP/serverbin" "$FILTER" || va_fail "cannot build the filter tree"
vq_start_cupsd
lpadmin -p velquin -E -v "ipp://localhost:$VA_PORT/ipp/print/la31" -m everywhere \
  > "$VQ_TMP/lpadmin.out" 2>&1 || { cat "$VQ_TMP/lpadmin.out" >&2; va_fail "lpadmin failed"; }

# The queue takes jobs once the scheduler has loaded its PPD and knows the filters of its
# formats.
for i in $(seq 1 100); do
  lpstat -p velquin 2> /dev/null | grep -q "idle" && lpoptions -p velquin > /dev/null 2>&1 && break
  sleep 0.2
done
lp -d velquin -n 2 -o sides=two-sided-long-edge -o collate=true "$SAMPLE" > /dev/null ||
  va_fail "lp failed"
# CUPS hands the job on to the app (its job 1 there): wait until the queue is empty, then
# until the app's job has ended.
for i in $(seq 1 600); do
  [ -z "$(lpstat -o velquin 2> /dev/null)" ] && break
  sleep 0.5
done
state=$(va_wait_job la31 1 300)
[ "$state" = completed ] || va_fail "the app's job ended $state"
stream=$(ls "$VA_TMP"/out/*.prn 2> /dev/null | head -n 1)
[ -n "$stream" ] || va_fail "no stream reached the app's device"
# Three A4 pages on both sides: a blank back page evens them out; the second copy is the
# engine's replay of the first.
"$STREAM_CHECK" "$stream" C "1 2 3 b 1 2 3 b" copies=1 paperSize=1 hResolution=60 width=4800 ||
  va_fail "the stream does not hold two collated two-sided copies"
va_log "ok: lp -n 2 -o sides=two-sided-long-edge -o collate=true through cupsd and the app"
