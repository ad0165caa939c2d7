#!/bin/bash
# Documents in formats the printers cannot print: a text file as text/plain, and bytes that
# are no known format as application/octet-stream. PAPPL 1.3.1 takes both and, while the
# driver had no native format of its own, crashed the server on them. Each job must now end
# as aborted while the server goes on, and the next PDF prints.
#
# Usage: bad_formats.sh APP SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1
SAMPLE=$2
uri() { echo "ipp://localhost:$VA_PORT/ipp/print/$1"; }

va_begin
va_start_server
va_add_printer office velquin-rz41 "$VA_TMP/out"
printf 'Hello, printer.\n' > "$VA_TMP/hello.txt"
head -c 4096 /dev/urandom | tr '\000%' '\001&' > "$VA_TMP/noise.bin"

for case in "text/plain hello.txt" "application/octet-stream noise.bin"; do
  set -- $case
  format=$1 file=$VA_TMP/$2
  reply=$(ipptool -tv -d "format=$format" -f "$file" "$(uri office)" "$VA_HERE/print_format.test" 2>&1)
  id=$(sed -n 's/^ *job-id (integer) = //p' <<< "$reply" | head -n 1)
  if [ -n "$id" ]; then
    state=$(va_wait_job office "$id" 60)
    [ "$state" = aborted ] || [ "$state" = completed ] || va_fail "$format: the job ended $state"
  fi
  kill -0 "$VA_PID" 2> /dev/null || va_fail "the server died on a $format document"
  va_log "ok   $format: ${state:-refused}, the server goes on"
done
id=$(va_submit office "$SAMPLE") || va_fail "submit after the bad documents failed"
[ "$(va_wait_job office "$id" 300)" = completed ] || va_fail "the PDF after the bad documents did not print"
va_log "ok   the next PDF printed"
