#!/bin/bash
# The sub-commands as the man page tells them: "submit" refuses a document the printers
# cannot print (a text file, bytes of no known format, a format they do not take) with a
# message and without making a job, and still prints a PDF; "options" lists every option
# submit -o takes, sides and the Velquin options included, with the printer's defaults, a
# default changed with "modify" among them.
#
# Usage: sub_commands.sh APP SAMPLE_PDF MAN_PAGE
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1
SAMPLE=$2
MAN_PAGE=$3

va_begin
va_start_server
va_add_printer office velquin-rz41 "$VA_TMP/out"
va_unprintable_files

# The man page says so.
grep -q 'refused' "$MAN_PAGE" || va_fail "the man page does not say that submit refuses documents"

for case in "hello.txt" "noise.bin" "sample.pdf -o document-format=text/plain"; do
  set -- $case
  file=$VA_TMP/$1
  [ "$1" = sample.pdf ] && file=$SAMPLE
  shift
  if va_app submit -d office "$@" "$file" > "$VA_TMP/submit.out" 2> "$VA_TMP/submit.err"; then
    va_fail "submit took $case: $(cat "$VA_TMP/submit.out")"
  fi
  grep -q "Unable to print '$file'" "$VA_TMP/submit.err" ||
    va_fail "no message for $case: $(cat "$VA_TMP/submit.err")"
  va_log "ok   submit $case: $(cat "$VA_TMP/submit.err")"
done
jobs=$(va_app jobs -d office)
[ -z "$jobs" ] || va_fail "refused documents made jobs: $jobs"

id=$(va_submit office "$SAMPLE") || va_fail "submit refused the sample PDF"
[ "$(va_wait_job office "$id")" = completed ] || va_fail "the sample PDF did not print"
va_log "ok   the sample PDF printed (job $id)"

va_app modify -d office -o toner-save-default=true > /dev/null ||
  va_fail "modify could not set toner-save-default"
va_app options -d office > "$VA_TMP/options.txt" || va_fail "options failed"
for line in "-n COPIES (1 to 999)" "-o sides=two-sided-long-edge" "-o media-source=manual" \
  "-o print-darkness=-100 to 100" "-o print-scaling=fill" "-o toner-save=true (default)" \
  "-o manual-duplex=false (default)" "-o blank-back-page=after-even-pages" \
  "-o negative-print=true" "-o fine-halftone=true" "-o fine-mode=true" \
  "-o long-edge-feed=true" "-o rotate-180=true" "-o duplex-unit-installed=true" \
  "-o NAME-default=VALUE, the printer's default of a print job option above"; do
  grep -q -x -F -- "  $line" "$VA_TMP/options.txt" ||
    { cat "$VA_TMP/options.txt" >&2; va_fail "options does not show \"$line\""; }
done
va_log "ok   options: $(grep -c '^  -o' "$VA_TMP/options.txt") option values, the Velquin ones and the changed default among them"
