#!/bin/bash
# The command socket goes with the server: after SIGTERM and after the shutdown sub-command
# it is gone. A second server that took the socket over keeps it when the first one stops,
# and it goes when that second one stops.
#
# Usage: command_socket.sh APP
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1

va_begin
socket=$SNAP_COMMON/velquin-printer-app.sock

# gone_after LABEL PID: waits for the server PID to end; its socket must be gone.
gone_after() {
  local i
  for i in $(seq 1 300); do
    kill -0 "$2" 2> /dev/null || break
    sleep 0.1
  done
  kill -0 "$2" 2> /dev/null && va_fail "$1: the server did not stop"
  wait "$2" 2> /dev/null
  [ ! -e "$socket" ] || va_fail "$1: $socket is still there"
  va_log "ok   $1: the socket is gone"
}

va_start_server
[ -S "$socket" ] || va_fail "no command socket at $socket"
pid=$VA_PID VA_PID=""
kill -TERM "$pid"
gone_after SIGTERM "$pid"

va_start_server
pid=$VA_PID VA_PID=""
va_app shutdown > /dev/null || va_fail "shutdown failed"
gone_after "the shutdown sub-command" "$pid"

# Two servers, the second one taking over the socket.
va_start_server
first=$VA_PID
va_start_server -o state-file="$VA_TMP/second.state" -o spool-directory="$VA_TMP/second-spool" \
  -o log-file="$VA_TMP/second.log"
second=$VA_PID VA_PID=$first
va_stop_server
VA_PID=$second
[ -S "$socket" ] || va_fail "the first server took the second one's socket with it"
va_app printers > /dev/null || va_fail "the second server does not answer on its socket"
va_log "ok   the first of two servers left the second one's socket"
VA_PID=""
kill -TERM "$second"
gone_after "the second server" "$second"
