#!/bin/bash
# The web interface in a real browser: headless Chromium loads the printer's pages; the
# status page names the model and the printing defaults page offers the Velquin options
# with their labels, and the job messages page says why a job failed.
#
# Usage: web_page.sh APP
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1
browser=$(command -v chromium || command -v chromium-browser) || va_fail "chromium not found"

va_begin
va_start_server
va_add_printer office velquin-rz41 "$VA_TMP/out"
dump() { # PATH: the page as the browser built it
  timeout 120 "$browser" --headless=new --no-sandbox --disable-gpu \
    --user-data-dir="$VA_TMP/chromium" --virtual-time-budget=3000 \
    --dump-dom "http://localhost:$VA_PORT$1" 2> "$VA_TMP/chromium.log"
}
dump /office/ > "$VA_TMP/status.html"
grep -q 'Velquin RZ41 Series' "$VA_TMP/status.html" ||
  { head -c 2000 "$VA_TMP/status.html" >&2; va_fail "the printer page does not name the model"; }
dump /office/printing > "$VA_TMP/printing.html"
for label in "Toner Save" "Manual Two-Sided Printing" "Blank Back Page in Manual Two-Sided" \
  "Fine Mode" "Rotate Pages by 180 Degrees" "Negative Print"; do
  grep -q "$label" "$VA_TMP/printing.html" ||
    { head -c 3000 "$VA_TMP/printing.html" >&2; va_fail "no \"$label\" on the printing page"; }
done
kill -0 "$VA_PID" || va_fail "the server died while serving the pages"
va_log "ok: the model and the Velquin options are on the printer's pages"

# A job that fails: its reason is on the Job Messages page, linked from the printer's jobs.
printf '%%!PS\nnosuchoperator\nshowpage\n' > "$VA_TMP/broken.ps"
id=$(va_submit office "$VA_TMP/broken.ps") || va_fail "submit of the broken document"
[ "$(va_wait_job office "$id" 120)" = aborted ] || va_fail "the broken document did not abort"
message=$(va_job_message office "$id")
dump /office/ > "$VA_TMP/status.html"
grep -q 'href="/office/messages"' "$VA_TMP/status.html" ||
  { head -c 3000 "$VA_TMP/status.html" >&2; va_fail "the printer's page has no link to the job messages"; }
dump /office/messages > "$VA_TMP/messages.html"
grep -q "<td>$id</td><td>broken.ps</td>.*<td>Aborted</td><td>Unable to read the document" \
  "$VA_TMP/messages.html" ||
  { cat "$VA_TMP/messages.html" >&2; va_fail "the job messages page does not say why job $id failed ($message)"; }
va_log "ok: the job messages page says why a job failed: $message"
