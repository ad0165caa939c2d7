#!/bin/bash
# A printer that stops taking data stops the job with a message, and the server goes on: a
# file:// device on /dev/full (every write fails with "No space left on device") for a PWG
# raster job and a PostScript job (Ghostscript is stopped as well), and a socket:// device
# whose listener closes the connection after the first bytes of the job. A printer with a
# working device prints afterwards.
#
# Usage: device_failure.sh APP APP_PAGES PPD_DIR STREAM_CHECK
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 PAGES_TOOL=$2 PPD_DIR=$3 STREAM_CHECK=$4

va_begin
va_start_server
# The job's state and message: "STATE|MESSAGE".
job_end() {
  local printer=$1 id=$2 state message
  state=$(va_wait_job "$printer" "$id" 120)
  message=$(va_job_message "$printer" "$id")
  echo "$state|$message"
}

# expect_aborted PRINTER ID LABEL PATTERN: the job ends aborted, with a message that matches
# the shell pattern.
expect_aborted() {
  local result
  result=$(job_end "$1" "$2")
  va_log "$3: $result"
  [ "${result%%|*}" = aborted ] || va_fail "$3 ended ${result%%|*}"
  case ${result#*|} in
    $4) ;;
    *) va_fail "$3: the message does not say why: ${result#*|}" ;;
  esac
}

"$PAGES_TOOL" "$PPD_DIR/vqla31.ppd" A4 600 3 1 false one 0 "$VA_TMP/three.pwg" \
  "$VA_TMP/three.ras" || va_fail "cannot write the pages"
{
  echo '%!PS'
  echo '/Helvetica findfont 40 scalefont setfont'
  echo '1 1 4 { /n exch def 100 400 moveto (Page ) show n 3 string cvs show showpage } for'
} > "$VA_TMP/four.ps"

# /dev/full: the first write fails.
va_add_device_printer full velquin-la31 "file:///dev/full"
for doc in three.pwg four.ps; do
  id=$(va_submit full "$VA_TMP/$doc") || va_fail "submit of $doc to full failed"
  expect_aborted full "$id" "$doc on /dev/full" '*No space left on device*'
done
sleep 0.5
pgrep -P "$VA_PID" gs > /dev/null && va_fail "Ghostscript still runs after the device failed"

# socket://: a printer that takes the first bytes and hangs up, with unread data behind
# them (the peer's kernel resets the connection).
va_socket_printer hangup --first 64
va_add_device_printer hangup velquin-la31 "socket://127.0.0.1:$VA_SOCKET_PORT"
id=$(va_submit hangup "$VA_TMP/three.pwg") || va_fail "submit to hangup failed"
expect_aborted hangup "$id" "three.pwg on the closed connection" '*printer*'

# The server is still up and a working printer prints.
kill -0 "$VA_PID" 2> /dev/null || va_fail "the server is gone"
va_answers || va_fail "the server does not answer"
va_add_printer good velquin-la31 "$VA_TMP/good"
id=$(va_submit good "$VA_TMP/three.pwg") || va_fail "submit to good failed"
[ "$(va_wait_job good "$id" 300)" = completed ] || va_fail "the working printer's job"
"$STREAM_CHECK" "$VA_TMP/good/three.pwg.prn" C "1 2 3" || va_fail "the working printer's stream"
va_log "ok: device failures stop their jobs with a message; the server goes on"
