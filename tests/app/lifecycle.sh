#!/bin/bash
# The app over a working day: two printers printing at the same time, a job cancelled in the
# middle (the printer stream still ends cleanly), and a restart that keeps the printers and
# their changed defaults, which the next jobs print with (a job's own option still wins),
# and a printer added while running that is deleted again.
#
# Usage: lifecycle.sh APP STREAM_CHECK SAMPLE_PDF DECODE
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 STREAM_CHECK=$2 SAMPLE=$3 DECODE=$4

va_begin
va_start_server
va_add_printer first velquin-la31 "$VA_TMP/first"
va_add_printer second velquin-tm20 "$VA_TMP/second"

# A PostScript job of N pages of text: pages_ps FILE N.
pages_ps() {
  {
    echo '%!PS'
    echo '/Helvetica findfont 40 scalefont setfont'
    echo "1 1 $2 { /n exch def 0 1 40 { 15 mul 60 add 100 exch moveto (Page ) show n 3 string cvs show } for showpage } for"
  } > "$1"
}
# Jobs long enough to last some seconds each on a fast machine: the job times count whole
# seconds.
pages=60
pages_ps "$VA_TMP/pages.ps" "$pages"
pages_ps "$VA_TMP/one.ps" 1
long=$VA_TMP/long.ps
pages_ps "$long" 30

# Two printers at once: each job starts before the other ends.
a=$(va_submit first "$VA_TMP/pages.ps") || va_fail "submit to first failed"
b=$(va_submit second "$VA_TMP/pages.ps") || va_fail "submit to second failed"
[ "$(va_wait_job first "$a" 300)" = completed ] || va_fail "job $a of first did not complete"
[ "$(va_wait_job second "$b" 300)" = completed ] || va_fail "job $b of second did not complete"
# The job's date-time-at-NAME in seconds since the epoch: when PRINTER JOB NAME
when() {
  date -d "$(ipptool -tv -d "job_id=$2" "$(va_uri "$1")" "$VA_HERE/job_times.test" 2> /dev/null |
    sed -n "s/^ *date-time-at-$3 (dateTime) = //p")" +%s
}
a_start=$(when first "$a" processing) a_end=$(when first "$a" completed)
b_start=$(when second "$b" processing) b_end=$(when second "$b" completed)
va_log "first: $a_start..$a_end, second: $b_start..$b_end"
[ "$a_start" -lt "$b_end" ] && [ "$b_start" -lt "$a_end" ] ||
  va_fail "the two jobs ran one after the other"
"$STREAM_CHECK" "$VA_TMP/first/pages.ps.prn" C "$(seq -s ' ' 1 "$pages")" copies=1 ||
  va_fail "first's stream"
"$STREAM_CHECK" "$VA_TMP/second/pages.ps.prn" M "$(printf 'p %.0s' $(seq 1 "$pages"))" ||
  va_fail "second's stream"

# A long job cancelled once its first page has reached the printer.
rm -f "$VA_TMP"/first/*.prn
c=$(va_submit first "$long" -o job-name=long) || va_fail "submit of the long job failed"
for i in $(seq 1 600); do
  [ -s "$VA_TMP/first/long.prn" ] && [ "$(stat -c %s "$VA_TMP/first/long.prn")" -gt 20000 ] && break
  sleep 0.1
done
va_app cancel -d first -j "$c" || va_fail "cancel failed"
state=$(va_wait_job first "$c" 60)
[ "$state" = canceled ] || va_fail "the cancelled job ended $state"
# The job reads "canceled" as soon as the cancel is taken; its thread may still be ending the
# page and the document on the device, so the stream gets some seconds to end. A cancel seen
# just as the next page's header arrives ends the job there, after the last whole page and
# without the document end, as the filter does.
cancel_ok() {
  "$STREAM_CHECK" "$VA_TMP/first/long.prn" C any > "$VA_TMP/cancel.check" 2>&1 ||
    grep -q 'stream ends before resetCmd and the end-of-job text' "$VA_TMP/cancel.check"
}
for i in $(seq 1 50); do
  cancel_ok && break
  sleep 0.2
done
cancel_ok ||
  { cat "$VA_TMP/cancel.check" >&2; va_fail "the cancelled job's stream does not end cleanly"; }
va_log "cancelled job: $(stat -c %s "$VA_TMP/first/long.prn") bytes, well-formed"
pgrep -P "$VA_PID" gs > /dev/null && va_fail "Ghostscript still runs after the cancel"

# Changed defaults and the printers survive a restart: toner save on second over IPP, the
# darkness of first with the modify sub-command.
ipptool -q "$(va_uri second)" "$VA_HERE/set_defaults.test" ||
  va_fail "Set-Printer-Attributes failed"
va_app modify -d first -o print-darkness=100 || va_fail "modify failed"
va_stop_server
va_start_server
va_app printers > "$VA_TMP/printers.txt"
grep -qx first "$VA_TMP/printers.txt" && grep -qx second "$VA_TMP/printers.txt" ||
  { cat "$VA_TMP/printers.txt" >&2; va_fail "the printers are gone after the restart"; }
ipptool -tv "$(va_uri second)" "$VA_HERE/get_defaults.test" > "$VA_TMP/defaults.txt" 2>&1
grep -q 'toner-save-default (boolean) = true' "$VA_TMP/defaults.txt" &&
  grep -q 'printer-make-and-model (textWithoutLanguage) = Velquin TM20 Series' "$VA_TMP/defaults.txt" ||
  { cat "$VA_TMP/defaults.txt" >&2; va_fail "the defaults were not kept"; }
# The printers print with the kept defaults. Toner save prints PLATFORM_M pages at density
# 0 (2 without it); the darkest print-darkness is Density 4 in the job settings of
# PLATFORM_C.
rm -f "$VA_TMP"/second/*.prn "$VA_TMP"/first/*.prn
d=$(va_submit second "$SAMPLE") || va_fail "submit after the restart failed"
[ "$(va_wait_job second "$d" 300)" = completed ] || va_fail "job after the restart"
"$STREAM_CHECK" "$VA_TMP/second/sample.pdf.prn" M "p p p" density=0 ||
  va_fail "the printer does not print with its toner-save default after the restart"
e=$(va_submit first "$VA_TMP/one.ps") || va_fail "submit to first after the restart failed"
[ "$(va_wait_job first "$e" 300)" = completed ] || va_fail "job $e of first after the restart"
"$STREAM_CHECK" "$VA_TMP/first/one.ps.prn" C "1" || va_fail "first's stream after the restart"
"$DECODE" "$VA_TMP/first/one.ps.prn" > "$VA_TMP/first.decoded" 2>&1
grep -q 'cmdDensity density=4$' "$VA_TMP/first.decoded" ||
  { grep cmdDensity "$VA_TMP/first.decoded" >&2; va_fail "the print-darkness default did not reach the printer"; }
# A job's own option beats the printer's default.
rm -f "$VA_TMP"/second/*.prn
f=$(va_submit second "$VA_TMP/one.ps" -o toner-save=false) || va_fail "submit with toner-save=false"
[ "$(va_wait_job second "$f" 300)" = completed ] || va_fail "job $f of second"
"$STREAM_CHECK" "$VA_TMP/second/one.ps.prn" M "p" density=2 ||
  va_fail "the job's toner-save=false did not win over the default"
va_log "ok: concurrent printers, cancel, restart with defaults kept and printed with"

# A printer added while the server runs can be deleted at once (PAPPL 1.3.1's own delete
# sub-command saw its printer-id as 0 until a restart).
va_add_printer spare velquin-rz41 "$VA_TMP/spare"
va_app delete -d spare || va_fail "the printer added while running could not be deleted"
va_app printers | grep -qx spare && va_fail "spare is still there after delete"
va_app delete -d spare 2> /dev/null && va_fail "a second delete of spare succeeded"
va_app printers | grep -qx first || va_fail "delete took another printer with it"
va_log "ok: a printer added while running deleted"
