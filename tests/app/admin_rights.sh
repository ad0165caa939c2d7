#!/bin/bash
# Administration is for root and the lpadmin group. The unprivileged account "nobody" on this
# machine can print, but Set-Printer-Attributes, Delete-Printer, the web page's printer
# settings and the command socket are all refused to it; root's Set-Printer-Attributes and
# modify work.
#
# Usage: admin_rights.sh APP SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2
va_need_root
toner_save() {
  ipptool -tv "$(va_uri office)" "$VA_HERE/get_defaults.test" 2> /dev/null |
    sed -n 's/^ *toner-save-default (boolean) = //p'
}

va_begin
chmod 755 "$VA_TMP"
cp "$SAMPLE" "$VA_TMP/sample.pdf" && chmod 644 "$VA_TMP/sample.pdf"
cp "$VA_HERE"/*.test "$VA_TMP/" && chmod 644 "$VA_TMP"/*.test
va_start_server
va_add_printer office velquin-rz41 "$VA_TMP/out"
chmod 777 "$VA_TMP/out"

# nobody prints over IPP.
reply=$(as_nobody ipptool -tv -d format=application/pdf -f "$VA_TMP/sample.pdf" "$(va_uri office)" \
  "$VA_TMP/print_format.test" 2>&1)
id=$(sed -n 's/^ *job-id (integer) = //p' <<< "$reply" | head -n 1)
[ -n "$id" ] || { echo "$reply" >&2; va_fail "nobody cannot print"; }
[ "$(va_wait_job office "$id" 120)" = completed ] || va_fail "nobody's job did not print"
va_log "ok   nobody's Print-Job printed"

# nobody's changes are refused as not authorized (not for some other reason).
# refused WHAT URI TEST [ipptool options]: the request gets 401 or 403.
refused() {
  local what=$1 uri=$2 test=$3 reply
  shift 3
  reply=$(as_nobody ipptool -tv "$@" "$uri" "$VA_TMP/$test" 2>&1)
  grep -Eq 'status-code = client-error-(not-authenticated|forbidden|not-authorized)' <<< "$reply" ||
    { echo "$reply" >&2; va_fail "nobody's $what was not refused as unauthorized"; }
}
refused Set-Printer-Attributes "$(va_uri office)" set_defaults.test
[ "$(toner_save)" = false ] || va_fail "nobody changed the default"
refused Delete-Printer "ipp://localhost:$VA_PORT/ipp/system" delete_printer.test -d printer_id=1
va_app printers | grep -qx office || va_fail "nobody deleted the printer"
code=$(as_nobody curl -s -o /dev/null -w '%{http_code}' "http://localhost:$VA_PORT/office/config")
case $code in 401 | 403) ;; *) va_fail "nobody gets the printer's settings page ($code)" ;; esac
code=$(curl -s -o /dev/null -w '%{http_code}' "http://localhost:$VA_PORT/office/config")
[ "$code" = 200 ] || va_fail "root does not get the printer's settings page ($code)"
va_log "ok   nobody's Set-Printer-Attributes, Delete-Printer and settings page are refused ($code for root)"

# The command socket: nobody cannot connect. (A client that finds no server would start a
# private one of its own as nobody: stop any by its pid.)
sock=$SNAP_COMMON/velquin-printer-app.sock
[ -S "$sock" ] || va_fail "no command socket at $sock"
mode=$(stat -c %a "$sock")
case $mode in 700 | 770) ;; *) va_fail "the command socket has mode $mode" ;; esac
as_nobody timeout 20 env SNAP_COMMON="$SNAP_COMMON" HOME=/tmp "$APP" modify -d office \
  -o toner-save=true > /dev/null 2>&1
for pid in $(pgrep -u nobody -f velquin-printer-app); do kill -KILL "$pid"; done
[ "$(toner_save)" = false ] || va_fail "nobody changed the default through the command socket"
va_log "ok   the command socket (mode $mode) refuses nobody"

# root administers.
ipptool -q "$(va_uri office)" "$VA_HERE/set_defaults.test" || va_fail "root's Set-Printer-Attributes failed"
[ "$(toner_save)" = true ] || va_fail "root's change did not take"
va_app modify -d office -o print-darkness=20 || va_fail "root's modify failed"
va_log "ok   root's Set-Printer-Attributes and modify work"
