#!/bin/bash
# Documents the printers cannot print: a text file as text/plain and bytes of no known
# format as application/octet-stream (PAPPL 1.3.1 takes both and, while the driver had no
# native format of its own, crashed the server on them) must be refused when they are
# sent, while a PDF sent as octet-stream prints. PWG raster pages whose header claims
# 2^31 lines, 100000 x 100000 pixels, a width of 2^28, no size at all or a line length
# that does not match its width must end as aborted at once, with the reason as their
# message, which the jobs list shows too. The server goes on, and the next PDFs print, each
# unnamed job into a file of its own, with no empty file left behind.
#
# Usage: bad_formats.sh APP SAMPLE_PDF WRITE_RASTER
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1
SAMPLE=$2
WRITE_RASTER=$3

va_begin
va_start_server
va_add_printer office velquin-rz41 "$VA_TMP/out"
va_unprintable_files
# pwg NAME WIDTH HEIGHT BYTES_PER_LINE CUT: one 8-bit gray 600-dpi A4 PWG page whose header
# claims that size, with the first CUT bytes of its lines.
pwg() {
  "$WRITE_RASTER" --width "$2" --height "$3" --bytes-per-line "$4" --cut "$5" "$VA_TMP/$1.pwg" ||
    va_fail "cannot write $1.pwg"
}
pwg lines 4960 2147483648 4960 192
pwg square 100000 100000 100000 192
pwg wide 268435456 10 268435456 0  # a line of it would be 256 MiB: the header alone
pwg empty 0 0 0 0                  # no lines to give
pwg badline 4960 7016 2480 192

for case in "text/plain hello.txt" "application/octet-stream noise.bin -d sniffed=1" \
  "application/x-velquin-nothing hello.txt"; do
  set -- $case
  ipptool -T 30 -tv -d "format=$1" ${3:-} ${4:-} -f "$VA_TMP/$2" "$(va_uri office)" \
    "$VA_HERE/refuse_format.test" > "$VA_TMP/refused.log" 2>&1 ||
    { cat "$VA_TMP/refused.log" >&2; va_fail "$2 as $1 was not refused"; }
  kill -0 "$VA_PID" 2> /dev/null || va_fail "the server died on $2 ($1)"
  va_log "ok   $2 ($1): refused"
done

for case in "image/pwg-raster lines.pwg too.large" "image/pwg-raster square.pwg too.large" \
  "image/pwg-raster wide.pwg too.large" "image/pwg-raster empty.pwg could.not.read" \
  "image/pwg-raster badline.pwg could.not.read"; do
  set -- $case
  format=$1 file=$VA_TMP/$2 why=${3//./ }
  start=$(date +%s)
  reply=$(ipptool -T 30 -tv -d "format=$format" -f "$file" "$(va_uri office)" \
    "$VA_HERE/print_format.test" 2>&1)
  id=$(sed -n 's/^ *job-id (integer) = //p' <<< "$reply" | head -n 1)
  state=""
  if [ -n "$id" ]; then
    state=$(va_wait_job office "$id" 60)
    [ "$state" = aborted ] || [ "$state" = completed ] || va_fail "$2: the job ended $state"
    message=$(va_job_message office "$id")
    for i in $(seq 1 30); do  # a message PAPPL leaves out is added within a second or so
      [ "$why" = "-" ] || grep -q "$why" <<< "$message" && break
      sleep 0.1
      message=$(va_job_message office "$id")
    done
    if [ "$why" != "-" ]; then
      [ "$state" = aborted ] || va_fail "$2: the job ended $state"
      grep -q "$why" <<< "$message" || va_fail "$2: the job's message is '$message'"
    fi
  fi
  took=$(($(date +%s) - start))
  [ "$took" -le 20 ] || va_fail "$2 took $took s"
  kill -0 "$VA_PID" 2> /dev/null || va_fail "the server died on $2 ($format)"
  va_log "ok   $2 ($format): ${state:-refused} in $took s${message:+: $message}"
done
# The jobs list gives an aborted job's reason.
va_app jobs -d office > "$VA_TMP/jobs.txt" || va_fail "jobs failed"
grep -q '^[0-9]* aborted .*(The page is too large for the printer: 4960x2147483648 ' \
  "$VA_TMP/jobs.txt" || { cat "$VA_TMP/jobs.txt" >&2; va_fail "jobs does not say why a job failed"; }
va_app jobs > /dev/null || va_fail "jobs of the default printer failed"

# Two more unnamed jobs: each gets a file of its own, and the aborted jobs left no empty ones.
for n in 1 2; do
  id=$(ipptool -T 30 -tv -d format=application/octet-stream -f "$SAMPLE" "$(va_uri office)" \
    "$VA_HERE/print_format.test" 2>&1 | sed -n 's/^ *job-id (integer) = //p' | head -n 1)
  [ -n "$id" ] || va_fail "the PDF as octet-stream after the bad documents was refused"
  [ "$(va_wait_job office "$id" 300)" = completed ] || va_fail "the PDF after the bad documents did not print"
done
va_log "ok   the next PDFs (as octet-stream) printed"
[ -z "$(find "$VA_TMP/out" -type f -empty)" ] ||
  { ls -l "$VA_TMP/out" >&2; va_fail "empty files were left in the printer's folder"; }
[ -s "$VA_TMP/out/Untitled.prn" ] && [ -s "$VA_TMP/out/Untitled-2.prn" ] ||
  { ls -l "$VA_TMP/out" >&2; va_fail "the unnamed jobs did not each get a file"; }
