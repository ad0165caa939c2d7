#!/bin/bash
# The systemd unit the build writes, checked without systemd as PID 1: an exposure of at
# most 2.5 in systemd-analyze's offline security review, nothing to say in its verify; the
# sandbox leaves the app the paths its command line names (state, spool, command socket),
# the capabilities Ghostscript's user change needs, USB devices and its socket families;
# the settings file and the unit's defaults agree; and a server started from the unit's
# ExecStart with another port in the settings file listens on that port. That server runs
# with the unit's capability bounding set, NoNewPrivileges and UMask (what can be had
# without systemd as PID 1): it prints a PDF through Ghostscript as lp, gives its command
# socket to the admin group, and a cancel ends a looping Ghostscript.
#
# Usage: service_unit.sh APP SERVICE_FILE SETTINGS_FILE TMPFILES_FILE MAN_PAGE SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
. "$VA_HERE/../support/systemd_unit.sh"
APP=$1 SERVICE=$2 SETTINGS=$3 TMPFILES=$4 MANPAGE=$5 SAMPLE=$6
command -v systemd-analyze > /dev/null || va_fail "no systemd-analyze (scripts/setup.sh installs systemd)"

va_begin
exposure=$(unit_exposure "$SERVICE")
[ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' ||
  { systemd-analyze security --offline=true --no-pager "$SERVICE" >&2; va_fail "exposure ${exposure:-?}"; }
unit_verify "$SERVICE" "$APP" "$MANPAGE" "$VA_TMP/unit" || va_fail "systemd-analyze verify complains"
va_log "ok   exposure $exposure, systemd-analyze verify has nothing to say"

# What the app does, against what the sandbox leaves it.
defaults=$(unit_command "$SERVICE" /dev/null)
setting() { sed -n "s/^$1=//p" "$SERVICE" | tr '\n' ' '; }
option() { sed -n "s/.* -o $1=\([^ ]*\).*/\1/p" <<< "$defaults"; }
state=$(option state-file) spool=$(option spool-directory)
runtime=$(sed -n "s/^RuntimeDirectory=//p" "$SERVICE")
while IFS='|' read -r what have want; do
  case " $have " in
    *" $want "*) ;;
    *) va_fail "$what: '$have' lacks $want" ;;
  esac
done << CHECKS
state-folder|/var/lib/$(setting StateDirectory)|${state%/*}
spool-writable|$(setting ReadWritePaths)|$spool
socket-folder|$(setting Environment)|SNAP_COMMON=%t/$runtime
spool-made|$(grep '^d ' "$TMPFILES" | cut -d' ' -f2)|$spool
socket-link|$(grep '^L /run/velquin-printer-app.sock ' "$TMPFILES" | cut -d' ' -f7)|$runtime/velquin-printer-app.sock
capabilities|$(setting CapabilityBoundingSet)|CAP_SETUID
capabilities|$(setting CapabilityBoundingSet)|CAP_SETGID
capabilities|$(setting CapabilityBoundingSet)|CAP_KILL
capabilities|$(setting CapabilityBoundingSet)|CAP_CHOWN
usb|$(setting DeviceAllow)|char-usb_device
families|$(setting RestrictAddressFamilies)|AF_INET6
families|$(setting RestrictAddressFamilies)|AF_UNIX
families|$(setting RestrictAddressFamilies)|AF_NETLINK
CHECKS
va_log "ok   the sandbox leaves the state, spool and socket paths, capabilities, USB, families"

[ "$(unit_command "$SERVICE" "$SETTINGS")" = "$defaults" ] ||
  va_fail "the settings file and the unit's defaults differ"
case $defaults in
  *" -o listen-hostname=localhost -o server-port=8000 "*) ;;
  *) va_fail "the default is not localhost:8000: $defaults" ;;
esac
va_log "ok   the settings file and the unit's defaults agree: localhost:8000"

# Another port (and the debug log) in the settings file, the private files of a test in
# place of the service's. A port another test took meanwhile gives way to another one.
# The unit's capabilities, as setpriv names them (CAP_SETUID -> +setuid).
caps=$(setting CapabilityBoundingSet | tr 'A-Z' 'a-z' | sed -e 's/cap_/+/g' -e 's/ *$//' -e 's/ /,/g')
[ "$(setting NoNewPrivileges)" = "yes " ] && [ "$(setting UMask)" = "0077 " ] ||
  va_fail "NoNewPrivileges or UMask changed: update this test"
privileged=""
[ "$(id -u)" -eq 0 ] && privileged="setpriv --no-new-privs --inh-caps=-all --bounding-set=-all,$caps"
for attempt in 1 2 3 4 5; do
  VA_PORT=$(va_free_port) || va_fail "no free port"
  sed -e "s/^VELQUIN_PORT=.*/VELQUIN_PORT=$VA_PORT/" -e "s/^VELQUIN_LOG_LEVEL=.*/VELQUIN_LOG_LEVEL=debug/" \
    "$SETTINGS" > "$VA_TMP/settings"
  cmdline=$(unit_command "$SERVICE" "$VA_TMP/settings" |
    sed -e "s#^[^ ]*#$APP#" -e "s#state-file=[^ ]*#state-file=$VA_TMP/app.state#" \
      -e "s#spool-directory=[^ ]*#spool-directory=$VA_TMP/spool#" \
      -e "s#log-file=[^ ]*#log-file=$VA_TMP/app.log#")
  # shellcheck disable=SC2086
  (umask 077 && exec $privileged $cmdline -o tls=no > "$VA_TMP/server.out" 2>&1) &
  VA_PID=$!
  for i in $(seq 1 150); do
    kill -0 "$VA_PID" 2> /dev/null || break
    (exec 3<> "/dev/tcp/127.0.0.1/$VA_PORT") 2> /dev/null && va_app printers > /dev/null 2>&1 && break
    sleep 0.1
  done
  kill -0 "$VA_PID" 2> /dev/null && break
  wait "$VA_PID"
  VA_PID=""
  grep -q "already in use" "$VA_TMP/server.out" || { cat "$VA_TMP/server.out" >&2; va_fail "the server exited"; }
done
[ -n "$VA_PID" ] || va_fail "every port tried was taken"
(exec 3<> "/dev/tcp/127.0.0.1/$VA_PORT") 2> /dev/null && va_app printers > /dev/null ||
  va_fail "the server does not listen on port $VA_PORT"
va_log "ok   a server from the unit's ExecStart listens on the settings file's port $VA_PORT"

[ -n "$privileged" ] || { va_log "SKIP the capability checks: not root"; exit 0; }
grep -q '^CapEff:.*' "/proc/$VA_PID/status" &&
  [ "$(sed -n 's/^CapBnd:\t//p' "/proc/$VA_PID/status")" != "$(sed -n 's/^CapBnd:\t//p' /proc/self/status)" ] ||
  va_fail "the server does not run with the unit's bounding set"
va_add_printer office velquin-rz41 "$VA_TMP/out"
id=$(va_submit office "$SAMPLE") || va_fail "submit failed"
[ "$(va_wait_job office "$id" 180)" = completed ] || va_fail "the PDF did not print: $(va_job_message office "$id")"
group=$(stat -c %G "$SNAP_COMMON/velquin-printer-app.sock")
[ "$group" = "$(option admin-group)" ] || ! getent group "$(option admin-group)" > /dev/null ||
  va_fail "the command socket's group is $group"
printf '%%!PS\n{ } loop\n' > "$VA_TMP/loop.ps"
last=$(va_gs_pid)
id=$(va_submit office "$VA_TMP/loop.ps") || va_fail "submit of the loop failed"
pid=$(va_gs_pid "$last") || va_fail "Ghostscript did not start"
va_app cancel -d office -j "$id" > /dev/null || va_fail "cancel failed"
[ "$(va_wait_job office "$id" 30)" = canceled ] || va_fail "the looping job did not end"
for i in $(seq 1 50); do
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.1
done
! kill -0 "$pid" 2> /dev/null || va_fail "Ghostscript $pid outlived its cancelled job"
va_log "ok   with the unit's capabilities ($caps): a PDF printed, the socket is the admin group's, a cancel ended Ghostscript"
