#!/bin/bash
# Printers that are printing. A PWG raster Print-Job to a printer busy with another job is
# answered server-error-busy and leaves no job behind in the printer's history. A printer that
# prints a job that never ends, with a held and a queued job behind it, is deleted over IPP
# and with the delete sub-command (the command socket): each deletion succeeds once the jobs
# are canceled; the server goes on, with no Ghostscript left, its file descriptors back to
# where they were before the jobs, and no spool file of the deleted printer's jobs.
#
# Usage: busy_printer.sh APP APP_PAGES PPD_DIR SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 PAGES_TOOL=$2 PPD_DIR=$3 SAMPLE=$4

fd_count() { ls "/proc/$VA_PID/fd" | wc -l; }
fds_back() { [ "$(fd_count)" -le "$FDS" ]; }
no_ghostscript() { ! pgrep -P "$VA_PID" -x gs > /dev/null; }
printing() {
  ipptool -tv "$(va_uri "$1")" "$VA_HERE/printer_state.test" 2> /dev/null |
    grep -q 'printer-state (enum) = processing'
}
spool_files() { ls "$VA_TMP/spool" | grep "^p$(printf %05d "$1")" ; }
no_spool_files() { [ -z "$(spool_files "$1")" ]; }
has_spool_files() { ! no_spool_files "$1"; }
gone() {
  ! ipptool -q -T 10 "$(va_uri "$1")" /usr/share/cups/ipptool/get-printer-attributes.test \
    2> /dev/null
}

va_begin
va_start_server
va_add_printer p1 velquin-la31 "$VA_TMP/p1"
va_add_printer p2 velquin-rz41 "$VA_TMP/p2"
va_add_printer ras velquin-la31 "$VA_TMP/ras"
"$PAGES_TOOL" "$PPD_DIR/vqla31.ppd" A5 600 1 1 false one 0 "$VA_TMP/page.pwg" \
  "$VA_TMP/page.ras" > /dev/null || va_fail "cannot write the PWG page"
printf '%%!PS\n{ 1 pop } loop\n' > "$VA_TMP/forever.ps"
va_wait_for 30 no_ghostscript || va_fail "Ghostscript runs before any job"
FDS=$(fd_count)

# A raster job for a busy printer.
va_submit ras "$VA_TMP/forever.ps" > /dev/null || va_fail "submit of the endless job"
va_wait_for 60 printing ras || va_fail "printer ras does not print the endless job"
sed -e '/STATUS successful-ok/d' -e '/EXPECT job-id/d' "$VA_HERE/print_format.test" \
  > "$VA_TMP/print.test"
reply=$(ipptool -T 60 -tv -d format=image/pwg-raster -f "$VA_TMP/page.pwg" "$(va_uri ras)" \
  "$VA_TMP/print.test" 2>&1)
grep -q 'status-code = server-error-busy' <<< "$reply" ||
  { echo "$reply" >&2; va_fail "the raster job for the busy printer was not refused busy"; }
sleep 2  # PAPPL's history, had it kept the refused job, would show it by now
jobs=$(va_app jobs -d ras)
[ "$(wc -l <<< "$jobs")" -eq 1 ] && ! grep -q aborted <<< "$jobs" ||
  { echo "$jobs" >&2; va_fail "the refused raster job is in the history"; }
va_log "ok   a raster job for a busy printer is refused busy and not kept"

# delete_busy PRINTER ID HOW: the printer prints an endless job, with a held and a queued job
# behind it, and is deleted by HOW (ipp or command).
delete_busy() {
  local printer=$1 id=$2 how=$3
  va_submit "$printer" "$VA_TMP/forever.ps" > /dev/null || va_fail "submit to $printer"
  va_wait_for 60 printing "$printer" || va_fail "$printer does not print the endless job"
  va_submit "$printer" "$SAMPLE" -o job-hold-until=indefinite > /dev/null ||
    va_fail "submit of the held job to $printer"
  va_submit "$printer" "$SAMPLE" > /dev/null || va_fail "submit of the queued job to $printer"
  va_wait_for 10 has_spool_files "$id" || va_fail "no spool file of $printer's jobs"
  case $how in
    ipp)
      ipptool -T 120 -tv -d "printer_id=$id" "ipp://localhost:$VA_PORT/ipp/system" \
        "$VA_HERE/delete_printer.test" > "$VA_TMP/delete.log" 2>&1 ||
        { cat "$VA_TMP/delete.log" >&2; va_fail "Delete-Printer of the busy $printer failed"; } ;;
    command)
      va_app delete -d "$printer" || va_fail "the delete sub-command failed on the busy $printer" ;;
  esac
  kill -0 "$VA_PID" 2> /dev/null || va_fail "the server died deleting the busy $printer"
  va_wait_for 30 gone "$printer" || va_fail "$printer is still there"
  va_wait_for 30 no_ghostscript || va_fail "Ghostscript is left after deleting $printer"
  va_wait_for 30 no_spool_files "$id" ||
    va_fail "spool files of the deleted $printer: $(spool_files "$id" | tr '\n' ' ')"
  va_log "ok   the busy $printer deleted ($how): no Ghostscript or spool file left"
}
delete_busy ras 3 ipp
delete_busy p1 1 ipp
delete_busy p2 2 command
va_wait_for 30 fds_back || va_fail "the server has $(fd_count) file descriptors open, $FDS before"
kill -0 "$VA_PID" 2> /dev/null || va_fail "the server died"
va_app printers > /dev/null || va_fail "the server does not answer after the deletions"
va_log "ok   the server goes on with $(fd_count) file descriptors open, as before the jobs"
