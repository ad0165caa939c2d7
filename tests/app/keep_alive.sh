#!/bin/bash
# The keep-alive of a job whose document arrives slowly: a PWG raster document (streamed by
# PAPPL, not spooled) sent by a client that pauses for 15 seconds in the middle of the first
# page. On PLATFORM_C and PLATFORM_Z the printer hears 00 00 filler pairs from the job's timer
# between the page start and the page data, more than the same document sent at once gives,
# and the stream still decodes to its pages; on PLATFORM_M no filler is sent at all.
#
# Usage: keep_alive.sh APP APP_PAGES PPD_DIR SLOW_CLIENT DECODE STREAM_CHECK
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 PAGES_TOOL=$2 PPD_DIR=$3 SLOW_CLIENT=$4 DECODE=$5 STREAM_CHECK=$6
PAUSE=15

va_begin
va_start_server

# printer name, driver, PPD, dialect
printers=("c velquin-la31 vqla31.ppd C" "z velquin-rz41 vqrz41.ppd Z" "m velquin-tm20 vqtm20.ppd M")

# The 00 00 pairs of a stream between the start of page 1 (cmdPageSpec) and its data
# (cmdRasterImage); on PLATFORM_M, all of them.
pairs() {
  local stream=$1 dialect=$2
  "$DECODE" "$stream" > "$stream.decoded" 2>&1 || { echo "undecodable"; return; }
  if [ "$dialect" = M ]; then
    grep -c '^ *[0-9]* *00 00$' "$stream.decoded"
  else
    sed -n '/cmdPageSpec .* page=1$/,/cmdRasterImage/p' "$stream.decoded" |
      grep -c '^ *[0-9]* *00 00$'
  fi
}

# The same two pages once at the speed of the file, then slowly.
for p in "${printers[@]}"; do
  read -r name driver ppd dialect <<< "$p"
  va_add_printer "$name" "$driver" "$VA_TMP/$name"
  "$PAGES_TOOL" "$PPD_DIR/$ppd" A4 600 2 1 false one 0 "$VA_TMP/$name.pwg" "$VA_TMP/$name.ras" ||
    va_fail "cannot write the pages"
  id=$(va_submit "$name" "$VA_TMP/$name.pwg") || va_fail "$name: submit failed"
  [ "$(va_wait_job "$name" "$id" 300)" = completed ] || va_fail "$name: the fast job"
done
# The three slow jobs at once, each on its own printer.
clients=()
for p in "${printers[@]}"; do
  read -r name driver ppd dialect <<< "$p"
  size=$(stat -c %s "$VA_TMP/$name.pwg")
  "$SLOW_CLIENT" "ipp://localhost:$VA_PORT/ipp/print/$name" "$VA_TMP/$name.pwg" $((size / 4)) \
    "$PAUSE" slow > "$VA_TMP/$name.id" 2> "$VA_TMP/$name.client" &
  clients+=($!)
done
for pid in "${clients[@]}"; do
  wait "$pid" || va_fail "a slow client failed: $(cat "$VA_TMP"/*.client)"
done

failures=0
for p in "${printers[@]}"; do
  read -r name driver ppd dialect <<< "$p"
  state=$(va_wait_job "$name" "$(cat "$VA_TMP/$name.id")" 300)
  [ "$state" = completed ] || va_fail "$name: the slow job ended $state"
  fast=$(pairs "$VA_TMP/$name/$name.pwg.prn" "$dialect")
  slow=$(pairs "$VA_TMP/$name/slow.prn" "$dialect")
  want="1 2"
  [ "$dialect" = M ] && want="p p"
  if ! "$STREAM_CHECK" "$VA_TMP/$name/slow.prn" "$dialect" "$want" > "$VA_TMP/$name.check" 2>&1; then
    va_log "FAIL $name: the slow job's stream: $(head -n 3 "$VA_TMP/$name.check")"
    failures=$((failures + 1))
  elif [ "$dialect" = M ] && [ "$slow" != "$fast" ]; then
    va_log "FAIL $name: $slow filler pairs in the slow job, $fast in the fast one"
    failures=$((failures + 1))
  elif [ "$dialect" != M ] && ! [ "$slow" -gt "$fast" ] 2> /dev/null; then
    va_log "FAIL $name: no keep-alive between page start and data ($slow pairs, $fast at full speed)"
    failures=$((failures + 1))
  else
    va_log "ok   $name: $slow filler pairs after the pause, $fast at full speed"
  fi
done
[ "$failures" -eq 0 ] || va_fail "$failures printer(s) failed"
va_log "ok: keep-alive from the job's timer while the document arrives"
