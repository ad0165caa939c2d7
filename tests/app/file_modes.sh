#!/bin/bash
# The server's files are its owner's alone, whatever umask it was started with: the state
# file, the log and the documents in the spool folder are mode 0600, the spool folder and a
# state folder the server makes are 0700, and so is the stream a file:// printer writes. The
# systemd service file names the state and spool paths, listens on localhost only and is
# valid for systemd.
#
# Usage: file_modes.sh APP SERVICE_FILE SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SERVICE=$2 SAMPLE=$3

va_begin
umask 022
state=$VA_TMP/lib/velquin-printer-app.state
spool=$VA_TMP/spool-made
va_start_server -o state-file="$state" -o spool-directory="$spool"
va_add_printer modes velquin-la31 "$VA_TMP/out"

mode() { stat -c %a "$1"; }
expect_mode() { # FILE MODE
  [ "$(mode "$1")" = "$2" ] || va_fail "$1 has mode $(mode "$1"), not $2"
}

# A job held in the spool, then one printed.
id=$(va_submit modes "$SAMPLE" -o job-hold-until=indefinite) || va_fail "submit of the held job"
for i in $(seq 1 100); do
  [ -n "$(ls -A "$spool" 2> /dev/null)" ] && break
  sleep 0.1
done
[ -n "$(ls -A "$spool")" ] || va_fail "the held job left nothing in the spool folder"
for f in "$spool"/*; do
  expect_mode "$f" 600
done
va_app cancel -d modes -j "$id" > /dev/null || va_fail "cancel of the held job"
id=$(va_submit modes "$SAMPLE") || va_fail "submit"
[ "$(va_wait_job modes "$id" 300)" = completed ] || va_fail "job $id did not complete"
for i in $(seq 1 100); do
  [ -s "$state" ] && break
  sleep 0.1
done
[ -s "$state" ] || va_fail "no state file"
expect_mode "$spool" 700
expect_mode "$(dirname "$state")" 700
expect_mode "$state" 600
expect_mode "$VA_TMP/app.log" 600
expect_mode "$VA_TMP/out/sample.pdf.prn" 600

# The service file, as systemd runs it with no settings file.
. "$VA_HERE/../support/systemd_unit.sh"
command=$(unit_command "$SERVICE" /dev/null)
grep -q -- '-o listen-hostname=localhost' <<< "$command" &&
  grep -q -- '-o state-file=/var/lib/velquin-printer-app/velquin-printer-app.state' <<< "$command" &&
  grep -q -- '-o spool-directory=/var/spool/velquin-printer-app' <<< "$command" &&
  grep -qx 'UMask=0077' "$SERVICE" && grep -qx 'StateDirectoryMode=0700' "$SERVICE" ||
  { cat "$SERVICE" >&2; va_fail "the service file lacks its paths, localhost or its modes"; }
if command -v systemd-analyze > /dev/null; then
  unit_verify "$SERVICE" "$APP" "${SERVICE%/*}/velquin-printer-app.1" "$VA_TMP/unit" ||
    va_fail "systemd-analyze rejects the service file"
fi
va_log "ok: state, log and spool files are the owner's; the service file is in order"
