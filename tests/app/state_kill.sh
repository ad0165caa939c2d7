#!/bin/bash
# The printers and their settings survive a server killed with SIGKILL while it saves its
# state: four printers with a changed default, then rounds in which the defaults are changed
# over and over (each change makes the server save) and the server is killed at a random
# moment and started again on the same state. After every restart all four printers are there
# with the default they were given.
#
# Usage: state_kill.sh APP
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1

va_begin
va_start_server
printers="p1:velquin-la31 p2:velquin-rz41 p3:velquin-tm10 p4:velquin-tp30"
for entry in $printers; do
  va_add_printer "${entry%%:*}" "${entry#*:}" "$VA_TMP/${entry%%:*}"
  ipptool -q "$(va_uri "${entry%%:*}")" "$VA_HERE/set_defaults.test" ||
    va_fail "Set-Printer-Attributes on ${entry%%:*} failed"
done
va_stop_server  # a clean stop saves the state

check() {
  local entry name
  va_app printers > "$VA_TMP/printers.txt" 2>&1
  for entry in $printers; do
    name=${entry%%:*}
    grep -qx "$name" "$VA_TMP/printers.txt" ||
      { cat "$VA_TMP/printers.txt" >&2; va_fail "round $1: printer $name is gone"; }
    ipptool -tv "$(va_uri "$name")" "$VA_HERE/get_defaults.test" > "$VA_TMP/defaults.txt" 2>&1
    grep -q 'toner-save-default (boolean) = true' "$VA_TMP/defaults.txt" ||
      { cat "$VA_TMP/defaults.txt" >&2; va_fail "round $1: printer $name lost its default"; }
  done
}

for round in 1 2 3 4 5 6 7 8; do
  va_start_server
  check "$round"
  # Changes that each make the server save, until the kill. Over IPP, not with the app's own
  # "modify": that one starts a private server of its own when it finds none, and a change
  # sent just after the kill would leave one behind on the command socket.
  (
    n=0
    while :; do
      for entry in $printers; do
        ipptool -q -T 2 -d darkness=$((n % 100)) "$(va_uri "${entry%%:*}")" \
          "$VA_HERE/set_darkness.test" > /dev/null 2>&1
      done
      n=$((n + 7))
    done
  ) &
  changer=$!
  sleep "0.$((RANDOM % 8 + 2))"
  kill -KILL "$VA_PID"
  wait "$VA_PID" 2> /dev/null
  VA_PID=""
  kill "$changer" 2> /dev/null
  wait "$changer" 2> /dev/null
done
va_start_server
check final
va_log "ok: 8 kills while saving, the 4 printers and their defaults were there after every restart"
