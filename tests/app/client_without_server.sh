#!/bin/bash
# Client sub-commands with no server: each one, called by its path or by its bare name,
# with no socket or with a stale one, ends at once with status 1 and says that no server
# runs and how to start one; none leaves a process behind (no private server). A server
# started with "server" still answers them.
#
# Usage: client_without_server.sh APP
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1

va_begin
printf '%%!PS\nshowpage\n' > "$VA_TMP/page.ps"
expected='velquin-printer-app: No server is running. Start the service with "systemctl start velquin-printer-app", or a server of your own with "velquin-printer-app server".'

# refused LABEL PROGRAM ARG...: PROGRAM ARG... in a session of its own ends within 20
# seconds with status 1 and the message, and nothing of its session is left.
refused() {
  local label=$1 status sid left
  shift
  timeout -k 5 20 setsid bash -c 'echo $$ > "$0"; exec "$@"' "$VA_TMP/sid" "$@" \
    > "$VA_TMP/out" 2> "$VA_TMP/err"
  status=$?
  sid=$(cat "$VA_TMP/sid")
  left=$(pgrep -s "$sid" -a)
  if [ -n "$left" ]; then
    pkill -KILL -s "$sid"
    va_fail "$label: left behind: $left"
  fi
  [ "$status" -ne 124 ] || va_fail "$label: still running after 20 seconds"
  [ "$status" -eq 1 ] || va_fail "$label: status $status"
  [ "$(cat "$VA_TMP/err")" = "$expected" ] && [ ! -s "$VA_TMP/out" ] ||
    va_fail "$label: said '$(cat "$VA_TMP/out" "$VA_TMP/err")'"
}

# The sub-commands that would start a private server, with the arguments of a real use.
commands=$(cat << COMMANDS
printers
add -d office -m velquin-rz41 -v file:///dev/null
submit -d office $VA_TMP/page.ps
-d office $VA_TMP/page.ps
jobs
jobs -d office
cancel -d office -j 1
delete -d office
default
default -d office
modify -d office -o print-darkness=10
options -d office
pause -d office
resume -d office
autoadd
COMMANDS
)
while read -r -a args; do
  refused "${args[*]}" "$APP" "${args[@]}"
done <<< "$commands"
va_log "ok   $(wc -l <<< "$commands") sub-commands refused with the message, nothing left behind"

# By its bare name, as users call it from PATH.
refused "bare name" env PATH="$(dirname "$APP"):$PATH" velquin-printer-app printers
# The socket a server killed with SIGKILL leaves, which nobody listens on.
va_start_server
kill -KILL "$VA_PID"
wait "$VA_PID" 2> /dev/null
VA_PID=""
[ -S "$SNAP_COMMON/velquin-printer-app.sock" ] || va_fail "the killed server left no socket"
refused "stale socket" "$APP" printers
va_log "ok   by its bare name and with a stale socket: refused the same way"

# With a server of its own, the same sub-commands reach it.
va_start_server
va_app add -d office -m velquin-rz41 -v file:///dev/null > /dev/null || va_fail "add failed"
va_app printers | grep -qx office || va_fail "printers does not list office"
va_log "ok   a server started with \"server\" answers them"
