#!/bin/bash
# The app's own Add Printer page, on a server without avahi-daemon, used as a user does in
# a browser (headless Chromium driven over its DevTools protocol): the system page links
# to it; the page, which an unprivileged user may not open, takes a name, a socket:// URI
# typed in and a model, and lands on the new printer's page. The printer then prints the
# sample PDF to that socket, in its model's printer language.
#
# Usage: add_printer_page.sh APP SAMPLE_PDF STREAM_CHECK
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2 STREAM_CHECK=$3
browser=$(command -v chromium || command -v chromium-browser) || va_fail "chromium not found"

va_begin
va_start_server

# The printer: a socket on a loopback port that keeps what it receives.
mkdir -p "$VA_TMP/received"
va_socket_printer read --out "$VA_TMP/received"
printer_port=$VA_SOCKET_PORT

# The system page links to the page; the unprivileged account may not open it.
curl -s -f "http://localhost:$VA_PORT/" | grep -q 'href="[^"]*/add-velquin-printer"' ||
  va_fail "the system page has no link to the Add Printer page"
if [ "$(id -u)" = 0 ]; then
  code=$(runuser -u nobody -- curl -s -o /dev/null -w '%{http_code}' \
    "http://localhost:$VA_PORT/add-velquin-printer")
  [ "$code" = 401 ] || [ "$code" = 403 ] || va_fail "nobody opened the Add Printer page ($code)"
fi

"$browser" --headless=new --no-sandbox --disable-gpu --no-first-run \
  --user-data-dir="$VA_TMP/chromium" --remote-debugging-port=0 about:blank \
  > /dev/null 2> "$VA_TMP/chromium.log" &
BROWSER_PID=$!
VA_HELPER_PIDS+=("$BROWSER_PID")
devtools=""
for _ in $(seq 1 300); do
  devtools=$(sed -n 's#^DevTools listening on ws://127.0.0.1:\([0-9]*\)/.*#\1#p' "$VA_TMP/chromium.log")
  [ -n "$devtools" ] && break
  kill -0 "$BROWSER_PID" 2> /dev/null || break
  sleep 0.1
done
[ -n "$devtools" ] || { cat "$VA_TMP/chromium.log" >&2; va_fail "chromium did not start"; }

cat > "$VA_TMP/fill.js" << EOF2
document.getElementById('printer_name').value = 'lab';
document.getElementById('device_uri').value = 'socket://127.0.0.1:$printer_port';
document.getElementById('driver_name').value = 'velquin-rz41';
document.querySelector('input[type=submit]').click();
EOF2
python3 "$VA_HERE/browser_form.py" "$devtools" "http://localhost:$VA_PORT/add-velquin-printer" \
  "$VA_TMP/fill.js" > "$VA_TMP/landed.txt" || va_fail "the browser could not use the page"
[ "$(head -n 1 "$VA_TMP/landed.txt")" = /lab ] ||
  va_fail "the form landed on $(head -n 3 "$VA_TMP/landed.txt")"
va_app printers | grep -q -x lab || va_fail "no printer lab after the form: $(va_app printers)"
va_log "ok   added printer lab (velquin-rz41, socket://127.0.0.1:$printer_port) from the page"

va_wait_printer_up lab
id=$(va_submit lab "$SAMPLE") || va_fail "submit to lab failed"
[ "$(va_wait_job lab "$id")" = completed ] || va_fail "job $id on lab did not complete"
# What the printer received, its connections one after another.
received() {
  local n
  for n in $(seq 1 "$(ls "$VA_TMP/received" | wc -l)"); do cat "$VA_TMP/received/conn-$n.out"; done
}
stream_whole() {
  received > "$VA_TMP/printer.prn" &&
    "$STREAM_CHECK" "$VA_TMP/printer.prn" Z "1 2 3" > "$VA_TMP/check" 2>&1
}
va_wait_for 20 stream_whole || va_fail "the socket printer's stream: $(cat "$VA_TMP/check")"
va_log "ok   lab printed the sample to its socket: $(cat "$VA_TMP/check")"
