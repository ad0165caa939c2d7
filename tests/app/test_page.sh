#!/bin/bash
# The test page, printed from the printer's web page the way a browser does it: the page is
# fetched, and its "Print Test Page" form is posted with the form's own session token and the
# page's cookies. The job completes, and on one model of each dialect the decoded page shows
# the frame on the edges of the printable area (its marks reach all four edges within 2
# dots).
#
# Usage: test_page.sh APP STREAM_CHECK
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1
STREAM_CHECK=$2
command -v curl > /dev/null || va_fail "curl not found"

va_begin
va_start_server

for case in "la31 velquin-la31 C" "rz41 velquin-rz41 Z" "tm10 velquin-tm10 M"; do
  set -- $case
  name=$1 driver=$2 dialect=$3
  va_add_printer "$name" "$driver" "$VA_TMP/$name"
  page=$VA_TMP/$name.html
  jar=$VA_TMP/$name.cookies
  curl -s -f -c "$jar" -b "$jar" -o "$page" "http://localhost:$VA_PORT/$name" ||
    va_fail "cannot fetch the web page of $name"
  # The session token of the form whose action is print-test-page.
  token=$(grep -B 1 'name="action" value="print-test-page"' "$page" |
    sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' | head -n 1)
  [ -n "$token" ] || va_fail "the page of $name has no Print Test Page form"
  reply=$(curl -s -f -c "$jar" -b "$jar" --data-urlencode "session=$token" \
    --data-urlencode "action=print-test-page" "http://localhost:$VA_PORT/$name/") ||
    va_fail "posting the form of $name failed"
  grep -q 'Test page printed' <<< "$reply" || va_fail "$name: the page does not say the test page was printed"
  id=$(va_app jobs -d "$name" | awk 'NR == 1 {print $1}')
  [ -n "$id" ] || va_fail "$name: no test page job"
  state=$(va_wait_job "$name" "$id" 120)
  [ "$state" = completed ] || va_fail "$name: the test page job ended $state"
  stream=$(ls "$VA_TMP/$name"/*.prn 2> /dev/null | head -n 1)
  [ -n "$stream" ] || va_fail "$name: no printer stream"
  "$STREAM_CHECK" "$stream" "$dialect" p frame=2 ||
    va_fail "$name: the test page's frame is not on the edges of the printable area"
  va_log "ok   $driver: test page printed from the web page, frame on the printable area's edges"
done
