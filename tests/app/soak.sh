#!/bin/bash
# A bounded soak: for SECONDS (90 unless told) clients work the server at once and at random.
# Senders print every format (PDF, PostScript, JPEG, PNG, PWG raster) to four printers (three
# file:// of different models, one socket://) and cancel a third of their jobs at a random
# moment; a client holds jobs and releases them; a printer is added, sent jobs and deleted
# (over IPP and with the delete sub-command) while the others print; the web pages are loaded.
# Throughout, the server answers Get-Printer-Attributes within 10 s. Afterwards the server
# still runs, no job is left processing or queued, no Ghostscript is left, its file
# descriptors and threads are back to where they were before the load, and every printer
# stream the jobs wrote decodes whole, or stops after a whole record where a cancel ended it.
#
# Usage: soak.sh APP APP_PAGES PPD_DIR SAMPLE_PDF SAMPLE_PS DECODE [SECONDS]
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 PAGES_TOOL=$2 PPD_DIR=$3 SAMPLE=$4 SAMPLE_PS=$5 DECODE=$6 SECONDS_LEFT=${7:-90}

status_of() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$VA_PID/status"; }
fd_count() { ls "/proc/$VA_PID/fd" | wc -l; }
no_ghostscript() { ! pgrep -P "$VA_PID" -x gs > /dev/null; }
# A failure of a worker: noted, and the soak goes on; the end reports them all.
note() { printf '%s\n' "$*" >> "$VA_TMP/failures"; }
running() { [ "$(date +%s)" -lt "$DEADLINE" ]; }
pick() { local a=("$@"); echo "${a[$((RANDOM % ${#a[@]}))]}"; }
job_id_of() { sed -n 's/^ *job-id (integer) = //p' "$1" | head -n 1; }

va_begin
# The socket printer: takes every connection and writes what it gets into a file of its own.
mkdir -p "$VA_TMP/sock"
va_socket_printer read --out "$VA_TMP/sock"

va_start_server
va_add_printer s1 velquin-la31 "$VA_TMP/s1"
va_add_printer s2 velquin-rz41 "$VA_TMP/s2"
va_add_printer s3 velquin-tm10 "$VA_TMP/s3"
va_add_device_printer s4 velquin-lb44 "socket://127.0.0.1:$VA_SOCKET_PORT"
NEXT_PRINTER_ID=5

gsq() { gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=1 -r50 "$@"; }
gsq -sDEVICE=jpeggray -sOutputFile="$VA_TMP/page.jpg" "$SAMPLE" &&
  gsq -sDEVICE=pnggray -sOutputFile="$VA_TMP/page.png" "$SAMPLE" || va_fail "no images"
"$PAGES_TOOL" "$PPD_DIR/vqla31.ppd" A5 600 1 1 false one 0 "$VA_TMP/page.pwg" \
  "$VA_TMP/page.ras" > /dev/null || va_fail "cannot write the PWG page"
DOCUMENTS=("application/pdf $SAMPLE" "application/postscript $SAMPLE_PS"
  "image/jpeg $VA_TMP/page.jpg" "image/png $VA_TMP/page.png"
  "image/pwg-raster $VA_TMP/page.pwg")
sed -e '/STATUS successful-ok/d' -e '/EXPECT job-id/d' "$VA_HERE/print_format.test" \
  > "$VA_TMP/print.test"
sed -e '/ATTR mimeMediaType document-format/a\
  GROUP job-attributes-tag\
  ATTR keyword job-hold-until indefinite' "$VA_TMP/print.test" > "$VA_TMP/hold.test"
sed -e 's/Get-Job-Attributes/Release-Job/g' -e '/requested-attributes/d' \
  "$VA_HERE/job_state.test" > "$VA_TMP/release.test"

va_wait_for 30 no_ghostscript || va_fail "Ghostscript runs before any job"
FDS=$(fd_count) THREADS=$(status_of Threads)
DEADLINE=$(($(date +%s) + SECONDS_LEFT))
va_log "soak: $SECONDS_LEFT s; the server has $FDS file descriptors and $THREADS threads"

# send PRINTER FORMAT FILE [TEST]: one Print-Job (print.test, or hold.test for a held job);
# prints the job id when accepted.
send() {
  local printer=$1 format=$2 file=$3 test=${4:-print} out=$VA_TMP/send.$BASHPID status
  ipptool -T 120 -tv -d "format=$format" -f "$file" "$(va_uri "$printer")" \
    "$VA_TMP/$test.test" > "$out" 2>&1
  status=$(sed -n 's/^ *status-code = \([a-z-]*\).*/\1/p' "$out" | head -n 1)
  case $status in
    successful-ok) job_id_of "$out" ;;
    server-error-busy) ;;  # a raster job while the printer prints another
    client-error-not-found | server-error-not-accepting-jobs) ;;  # a printer being deleted
    *) note "Print-Job of $format to $printer: '$status'" ;;
  esac
}

sender() {
  local printer doc id
  while running; do
    printer=$(pick s1 s2 s3 s4)
    doc=$(pick "${DOCUMENTS[@]}")
    id=$(send "$printer" $doc)
    if [ -n "$id" ] && [ $((RANDOM % 3)) -eq 0 ]; then
      sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
      va_app cancel -d "$printer" -j "$id" > /dev/null 2>&1
      echo "$printer $id" >> "$VA_TMP/cancels"
    fi
  done
}

holder() {
  local printer id
  while running; do
    printer=$(pick s1 s2 s3)
    id=$(send "$printer" application/pdf "$SAMPLE" hold)
    [ -n "$id" ] || { note "a held job to $printer was refused"; sleep 1; continue; }
    sleep "$((RANDOM % 3)).$((RANDOM % 10))"
    ipptool -T 30 -tv -d "job_id=$id" "$(va_uri "$printer")" "$VA_TMP/release.test" \
      > "$VA_TMP/release.$BASHPID" 2>&1 ||
      note "Release-Job $id of $printer failed: $(grep -m 2 -E 'status-code|status-message|EXPECTED|timeout|Unable' "$VA_TMP/release.$BASHPID" | tr -s ' \n' ' ')"
  done
}

# Adds a printer, gives it jobs and deletes it while they print, over IPP and with the
# delete sub-command in turn.
changer() {
  local n=0 name id
  while running; do
    n=$((n + 1)) name=t$n id=$NEXT_PRINTER_ID
    NEXT_PRINTER_ID=$((NEXT_PRINTER_ID + 1))
    mkdir -p "$VA_TMP/$name"
    va_app add -d "$name" -m "$(pick velquin-la31 velquin-rz41 velquin-tm10)" \
      -v "file://$VA_TMP/$name?ext=prn" > /dev/null || { note "cannot add $name"; continue; }
    va_wait_for 60 va_printer_up "$name" || note "the printer $name did not come up"
    send "$name" application/pdf "$SAMPLE" > /dev/null
    send "$name" application/postscript "$SAMPLE_PS" > /dev/null
    sleep "$((RANDOM % 2)).$((RANDOM % 10))"
    if [ $((n % 2)) -eq 0 ]; then
      va_app delete -d "$name" || note "the delete sub-command failed on $name"
    else
      ipptool -T 120 -q -d "printer_id=$id" "ipp://localhost:$VA_PORT/ipp/system" \
        "$VA_HERE/delete_printer.test" || note "Delete-Printer of $name (id $id) failed"
    fi
  done
  echo "$n" > "$VA_TMP/added"
}

browser() {
  local pages page loads=0
  pages=$(curl -s --max-time 10 "http://localhost:$VA_PORT/" |
    sed -n 's/.*href="\(\/[^"]*\)".*/\1/p' | sort -u | head -n 20)
  while running; do
    for page in / $pages; do
      curl -s -o /dev/null --max-time 30 "http://localhost:$VA_PORT$page" ||
        note "the web page $page did not load"
      loads=$((loads + 1))
    done
  done
  echo "$loads" > "$VA_TMP/loads"
}

monitor() {
  while running; do
    kill -0 "$VA_PID" 2> /dev/null || { note "the server died"; return; }
    ipptool -q -T 10 "$(va_uri s1)" /usr/share/cups/ipptool/get-printer-attributes.test ||
      note "no answer to Get-Printer-Attributes within 10 s at $(date +%T)"
    sleep 2
  done
}

workers=""
for w in sender sender sender holder changer browser monitor; do
  $w &
  workers="$workers $!"
done
for pid in $workers; do wait "$pid"; done
kill -0 "$VA_PID" 2> /dev/null ||
  { va_dump_server "the soak"; va_fail "the server died during the soak"; }
va_log "soak: load over; $(cat "$VA_TMP/added" 2> /dev/null || echo 0) printers added and deleted, $(cat "$VA_TMP/loads" 2> /dev/null || echo 0) web page loads"

# Held jobs that a worker did not get to release are canceled; then every queue runs dry.
quiet() {
  local p
  for p in s1 s2 s3 s4; do
    ipptool -T 10 -tv "$(va_uri "$p")" /usr/share/cups/ipptool/get-printer-attributes.test \
      2> /dev/null | grep -q 'queued-job-count (integer) = 0' || return 1
  done
}
for p in s1 s2 s3; do va_app jobs -d "$p" | awk '$2 == "pending-held" { print $1 }' |
  while read -r id; do va_app cancel -d "$p" -j "$id" > /dev/null 2>&1; done; done
va_wait_for 180 quiet || va_fail "jobs are left processing or queued after the soak"
va_wait_for 60 no_ghostscript || va_fail "Ghostscript is left after the soak"
fds_back() { [ "$(fd_count)" -le "$FDS" ]; }
threads_back() { [ "$(status_of Threads)" -le "$THREADS" ]; }
va_wait_for 120 fds_back || va_fail "$(fd_count) file descriptors open after the soak, $FDS before"
va_wait_for 120 threads_back ||
  va_fail "$(status_of Threads) threads after the soak, $THREADS before"
[ -s "$VA_TMP/failures" ] && { sort "$VA_TMP/failures" | uniq -c >&2; va_fail "the soak saw failures"; }

# A job cancelled as the engine reads a page's header ends without its document end (and on
# PLATFORM_M also as it reads a page's lines): its stream stops after a whole record. Such
# streams may come only from cancelled jobs: a printer's jobs are cancelled by its deletion.
cut_by_cancel() {
  grep -qE 'stream ends (before resetCmd and the end-of-job text|before END_DOC_CMD|inside the page of START_PAGE_CMD at offset [0-9]+; expected END_PAGE_CMD)$' "$1"
}
streams=0 cut=0
for f in "$VA_TMP"/s[123]/*.prn "$VA_TMP"/t*/*.prn; do
  [ -e "$f" ] || continue
  streams=$((streams + 1))
  "$DECODE" -q "$f" > "$VA_TMP/decoded" 2>&1 && continue
  if cut_by_cancel "$VA_TMP/decoded"; then
    case ${f#$VA_TMP/} in s*) cut=$((cut + 1)) ;; esac
    continue
  fi
  tail -n 5 "$VA_TMP/decoded" >&2
  va_fail "the stream ${f#$VA_TMP/} is not whole"
done
[ "$streams" -gt 0 ] || va_fail "no job wrote a stream"
cancels=$(grep -c '^s[123] ' "$VA_TMP/cancels" 2> /dev/null)
[ "$cut" -le "${cancels:-0}" ] ||
  va_fail "$cut streams of s1 to s3 end without their document end, but only ${cancels:-0} of their jobs were cancelled"
va_log "ok   $streams streams whole or ended by a cancel ($cut of s1 to s3); the server runs with $(fd_count) file descriptors and $(status_of Threads) threads"
