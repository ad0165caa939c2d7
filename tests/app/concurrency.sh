#!/bin/bash
# Many clients at once. Rounds of six PWG raster Print-Jobs sent at the same moment to one
# printer: PAPPL prints one of them as it streams and answers the others server-error-busy
# (it streams raster straight to the printer and has no queue for it). Then 40 jobs of mixed
# formats at once to four printers. After every round the server answers
# Get-Printer-Attributes within 10 s, every accepted job completes and every other one was
# refused busy. A state save while a busy answer was being made used to hang the server.
#
# Usage: concurrency.sh APP APP_PAGES PPD_DIR SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 PAGES_TOOL=$2 PPD_DIR=$3 SAMPLE=$4

va_begin
va_start_server
printers="p1:velquin-la31 p2:velquin-rz41 p3:velquin-tm10 p4:velquin-lb44"
for entry in $printers; do
  va_add_printer "${entry%%:*}" "${entry#*:}" "$VA_TMP/${entry%%:*}"
done
"$PAGES_TOOL" "$PPD_DIR/vqla31.ppd" A5 600 1 1 false one 0 "$VA_TMP/small.pwg" \
  "$VA_TMP/small.ras" > /dev/null || va_fail "cannot write the PWG page"
cat > "$VA_TMP/small.ps" <<'PS'
%!PS
/Helvetica findfont 24 scalefont setfont 72 700 moveto (Concurrent) show showpage
PS

answers() {
  ipptool -q -T 10 "$(va_uri p1)" /usr/share/cups/ipptool/get-printer-attributes.test ||
    va_fail "round $1: the server does not answer Get-Printer-Attributes"
}

# send ROUND PRINTER FORMAT FILE: one Print-Job; its reply goes to $VA_TMP/reply.ROUND.N.
n=0
senders=""
send() {
  n=$((n + 1))
  ipptool -T 120 -tv -d "format=$3" -f "$4" "$(va_uri "$2")" "$VA_TMP/print.test" \
    > "$VA_TMP/reply.$1.$n" 2>&1 &
  senders="$senders $!"
}
# Waits for the clients (a plain wait would wait for the server too).
wait_senders() {
  local pid
  for pid in $senders; do wait "$pid"; done
  senders=""
}
sed -e '/STATUS successful-ok/d' -e '/EXPECT job-id/d' "$VA_HERE/print_format.test" \
  > "$VA_TMP/print.test"

# check ROUND: every reply is an accepted job that completes, or a busy refusal.
check() {
  local f status id printer state done=0 busy=0
  for f in "$VA_TMP"/reply."$1".*; do
    status=$(sed -n 's/^ *status-code = \([a-z-]*\).*/\1/p' "$f" | head -n 1)
    case $status in
      successful-ok)
        id=$(sed -n 's/^ *job-id (integer) = //p' "$f" | head -n 1)
        printer=$(sed -n 's|^ *job-uri (uri) = .*/ipp/print/\([^/]*\)/.*|\1|p' "$f" | head -n 1)
        [ -n "$id" ] && [ -n "$printer" ] || { cat "$f" >&2; va_fail "round $1: no job in $f"; }
        state=$(va_wait_job "$printer" "$id" 300)
        [ "$state" = completed ] || {
          ipptool -tv -d "job_id=$id" "$(va_uri "$printer")" "$VA_HERE/job_state.test" >&2
          va_fail "round $1: job $id of $printer ended $state"
        }
        done=$((done + 1)) ;;
      server-error-busy) busy=$((busy + 1)) ;;
      *) cat "$f" >&2; va_fail "round $1: a Print-Job got '$status'" ;;
    esac
  done
  echo "$done completed, $busy busy"
}

for round in $(seq 1 25); do
  for i in 1 2 3 4 5 6; do send "$round" p1 image/pwg-raster "$VA_TMP/small.pwg"; done
  wait_senders
  answers "$round"
  result=$(check "$round") || exit 1
  [ "$round" -eq 1 ] || [ "$round" -eq 25 ] && va_log "round $round of PWG jobs: $result"
done

formats=("application/pdf $SAMPLE" "application/postscript $VA_TMP/small.ps"
  "image/pwg-raster $VA_TMP/small.pwg" "application/octet-stream $SAMPLE")
for i in $(seq 0 39); do
  set -- ${formats[$((i % 4))]}
  send mixed "p$((i % 4 + 1))" "$1" "$2"
done
wait_senders
answers mixed
va_log "40 mixed jobs to four printers: $(check mixed)" || exit 1
va_log "ok: the server answered after every round; every job completed or was refused busy"
