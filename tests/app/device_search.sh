#!/bin/bash
# Device searches while no avahi-daemon runs never abort the server: PAPPL-Find-Devices of no
# type or of type all lists the local devices, one of type dns-sd or network is answered
# client-error-not-possible with a message that says why; the add-printer page cannot be
# reached by the requests that come as the server starts listening; a search over the
# command socket (which PAPPL does not authorise) lists the local devices too; the "devices"
# sub-command says why and lists the local devices.
#
# Usage: device_search.sh APP
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1
[ ! -e /run/avahi-daemon/socket ] || { va_log "skipped: avahi-daemon runs here"; exit 0; }

va_begin
# 40 requests for the add-printer page, made while the server starts listening.
port=$(va_free_port) || va_fail "no free port"
"$APP" server -o server-port="$port" -o listen-hostname=localhost \
  -o spool-directory="$VA_TMP/spool" -o state-file="$VA_TMP/app.state" \
  -o log-file="$VA_TMP/app.log" -o log-level=debug -o tls=no > "$VA_TMP/server.out" 2>&1 &
VA_PID=$!
for i in $(seq 1 300); do
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break
  sleep 0.01
done
for i in $(seq 1 40); do
  curl -s -o /dev/null -w '%{http_code}\n' -m 30 "http://localhost:$port/addprinter" \
    >> "$VA_TMP/pages" &
done
wait $(jobs -p | grep -vx "$VA_PID")
kill -0 "$VA_PID" 2> /dev/null || va_fail "the server died on the add-printer page"
grep -qx 200 "$VA_TMP/pages" && va_fail "the add-printer page was served without avahi-daemon"
va_log "ok: 40 requests for the add-printer page at the start, server alive"
va_stop_server

va_start_server
sys="ipp://localhost:$VA_PORT/ipp/system"
ipptool -q "$sys" "$VA_HERE/find_local_devices.test" || va_fail "Find-Devices of no type"
for types in all usb; do
  ipptool -q -d "types=$types" "$sys" "$VA_HERE/find_local_devices.test" ||
    va_fail "Find-Devices of type $types"
done
for types in dns-sd network; do
  out=$(ipptool -tv -d "types=$types" "$sys" "$VA_HERE/find_network_devices.test" 2>&1) || { echo "$out" >&2; va_fail "Find-Devices of type $types"; }
  grep -q 'status-message (textWithoutLanguage) = Network device search needs avahi-daemon.' \
    <<< "$out" || { echo "$out" >&2; va_fail "Find-Devices of type $types: no message"; }
done
# Over the command socket PAPPL asks for no authorisation, so the request gate does not see
# the search.
sock=$(printf %s "$SNAP_COMMON/velquin-printer-app.sock" | sed 's|/|%2F|g')
ipptool -q "ipp://$sock/ipp/system" "$VA_HERE/find_local_devices.test" ||
  va_fail "Find-Devices over the command socket"
kill -0 "$VA_PID" 2> /dev/null || va_fail "the server died on a device search"
va_answers || va_fail "the server does not answer after the device searches"
va_log "ok: Find-Devices of every type answered, server alive"

va_app devices > "$VA_TMP/devices.out" 2> "$VA_TMP/devices.err"
status=$?
[ "$status" = 0 ] || { cat "$VA_TMP/devices.err" >&2; va_fail "devices exited $status"; }
cat "$VA_TMP/devices.out" "$VA_TMP/devices.err" | grep -q 'Network device search needs avahi-daemon' ||
  va_fail "devices does not say why it lists local devices only"
va_log "ok: the devices sub-command lists local devices and says why"
