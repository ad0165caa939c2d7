#!/bin/bash
# A socket printer that stops reading. A listener on loopback takes a few bytes of each
# connection and then nothing: the printer gets the printer-state-reason "offline" while it
# takes no data, a cancel ends the job at once, and a job left alone ends as aborted when the
# device timeout has passed, with a message saying why; the reason then goes away.
#
# Usage: stalled_printer.sh APP
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1
reasons() {
  ipptool -tv "$(va_uri slow)" "$VA_HERE/printer_state.test" 2> /dev/null |
    sed -n 's/^ *printer-state-reasons (.*) = //p'
}
wait_reason() {  # wait_reason PATTERN SECONDS
  local i
  for i in $(seq 1 $(($2 * 5))); do
    reasons | grep -q "$1" && return 0
    sleep 0.2
  done
  return 1
}
va_begin
# The printer: a small receive buffer, 4 KiB read from each connection, then silence.
va_socket_printer stall --first 4096

# Ten pages of noise: more than the socket buffers between the server and the listener hold.
{
  echo '%!PS'
  echo '/line 600 string def'
  echo '1 1 10 { pop gsave 0 0 translate 595 842 scale'
  echo '  600 800 8 [600 0 0 800 0 0] { 0 1 599 { line exch rand 255 and put } for line } image'
  echo '  grestore showpage } for'
} > "$VA_TMP/noise.ps"

va_start_server -o device-timeout=8
va_add_device_printer slow velquin-la31 "socket://127.0.0.1:$VA_SOCKET_PORT"

id=$(va_submit slow "$VA_TMP/noise.ps") || va_fail "submit failed"
wait_reason offline 120 || va_fail "the stalled printer is not marked offline: $(reasons)"
va_log "ok   stalled printer: printer-state-reasons $(reasons)"
va_app cancel -d slow -j "$id" || va_fail "cancel failed"
[ "$(va_wait_job slow "$id" 5)" = canceled ] || va_fail "the cancel did not end the job"
va_log "ok   the cancel ended the job"

id=$(va_submit slow "$VA_TMP/noise.ps") || va_fail "submit failed"
wait_reason offline 120 || va_fail "the stalled printer is not marked offline: $(reasons)"
start=$(date +%s)
[ "$(va_wait_job slow "$id" 60)" = aborted ] || va_fail "the stalled job did not end by itself"
took=$(($(date +%s) - start))
message=$(va_job_message slow "$id")
grep -q 'The printer took no data for 8 seconds' <<< "$message" ||
  va_fail "the stalled job says '$message'"
wait_reason none 10 || va_fail "the printer stays '$(reasons)' after the job"
va_log "ok   the stalled job aborted $took s after the printer went offline: $message"
