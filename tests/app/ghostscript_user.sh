#!/bin/bash
# Whom Ghostscript runs as. A server started by root runs each Ghostscript as lp:lp, or as
# the user and group of -o gs-user=, with no supplementary groups, a fresh environment and no
# descriptor of the server but its own document on standard input and its two pipes; that
# user cannot read the state file nor the spool folder, and the PDF still prints. Each run
# has a folder of its own for its temporary files, gone when the job ends. A server
# started by an ordinary user runs it as that user. A Ghostscript user that is unknown, or
# root, keeps the server from starting. Needs root (CI runs the tests as root).
#
# Usage: ghostscript_user.sh APP SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 SAMPLE=$2
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root"; exit 77; }

va_begin
printf '%%!PS\n{ } loop\n' > "$VA_TMP/loop.ps"
chmod 644 "$VA_TMP/loop.ps"

# As USER:GROUP (numbers), the state file and the spool folder are out of reach.
unreadable_for() {
  local who=$1 uid=${1%%:*} gid=${1##*:}
  setpriv --reuid="$uid" --regid="$gid" --clear-groups cat "$VA_TMP/app.state" > /dev/null 2>&1 &&
    va_fail "$who can read the state file"
  setpriv --reuid="$uid" --regid="$gid" --clear-groups ls "$VA_TMP/spool" > /dev/null 2>&1 &&
    va_fail "$who can list the spool folder"
  return 0
}

# check_ghostscript LABEL UID GID: a looping job's Ghostscript runs as UID:GID with no
# supplementary groups, the fresh environment and only its own descriptors, its temporary
# files in a folder of its own that only UID may enter; the job is cancelled, and the sample
# PDF prints; no run leaves its folder behind.
check_ghostscript() {
  local label=$1 uid=$2 gid=$3 last id pid status fd target env tmpdir folder
  last=$(va_gs_pid)
  id=$(va_submit office "$VA_TMP/loop.ps") || va_fail "$label: submit failed"
  pid=$(va_gs_pid "$last") || va_fail "$label: Ghostscript did not start"
  status=$(cat "/proc/$pid/status") || va_fail "$label: Ghostscript $pid is gone"
  grep -q -P "^Uid:\t$uid\t$uid\t$uid\t$uid$" <<< "$status" &&
    grep -q -P "^Gid:\t$gid\t$gid\t$gid\t$gid$" <<< "$status" &&
    grep -q -P '^Groups:\s*$' <<< "$status" ||
    va_fail "$label: Ghostscript runs as $(grep -E '^(Uid|Gid|Groups):' <<< "$status" | tr '\n\t' '  ')"
  env=$(tr '\0' '\n' < "/proc/$pid/environ" | cut -d= -f1 | sort | tr '\n' ' ')
  [ "$env" = "LC_ALL PATH TMPDIR " ] || va_fail "$label: Ghostscript's environment has $env"
  tmpdir=$(tr '\0' '\n' < "/proc/$pid/environ" | sed -n 's/^TMPDIR=//p')
  case $tmpdir in
    */velquin-gs-*) ;;
    *) va_fail "$label: Ghostscript's TMPDIR is $tmpdir" ;;
  esac
  [ "$(stat -c '%u %a' "$tmpdir")" = "$uid 700" ] ||
    va_fail "$label: Ghostscript's folder $tmpdir is $(stat -c '%U %a' "$tmpdir")"
  for fd in /proc/"$pid"/fd/*; do
    target=$(readlink "$fd") || continue
    case ${fd##*/}:$target in
      0:"$VA_TMP"/spool/*) ;;
      1:pipe:* | 2:pipe:*) ;;
      # Ghostscript's own scratch files, in the TMPDIR it was given.
      *:"$VA_TMP"/tmp/velquin-gs-*/gs_*) ;;
      *:"$VA_TMP"/* | *:socket:*) va_fail "$label: Ghostscript holds ${fd##*/} -> $target" ;;
    esac
  done
  va_app cancel -d office -j "$id" > /dev/null || va_fail "$label: cancel failed"
  [ "$(va_wait_job office "$id" 30)" = canceled ] || va_fail "$label: the looping job did not end"
  [ ! -e "$tmpdir" ] || va_fail "$label: the cancelled job left $tmpdir"
  id=$(va_submit office "$SAMPLE") || va_fail "$label: submit of the PDF failed"
  [ "$(va_wait_job office "$id" 300)" = completed ] || va_fail "$label: the PDF did not print"
  for folder in $(sed -n "s/.*Ghostscript's temporary files go to \(.*\)\.$/\1/p" "$VA_TMP/app.log"); do
    [ ! -e "$folder" ] || va_fail "$label: a finished job left $folder"
  done
  va_log "ok   $label: Ghostscript runs as $uid:$gid, no groups, fresh environment; the PDF printed"
}

wait_for_state() {
  local i
  for i in $(seq 1 100); do
    [ -s "$VA_TMP/app.state" ] && return 0
    sleep 0.1
  done
  va_fail "no state file"
}

nobody=$(id -u nobody) nogroup=$(id -g nobody)
lp=$(id -u lp) lpgroup=$(getent group lp | cut -d: -f3)
# LABEL, the server's -o gs-user= ("" for none), the expected uid and gid.
while read -r label option uid gid; do
  [ "$option" = - ] && option="" || option="-o gs-user=$option"
  # shellcheck disable=SC2086
  va_start_server -o gs-idle-limit=60 $option
  va_add_printer office velquin-rz41 "$VA_TMP/out"
  wait_for_state
  check_ghostscript "$label" "$uid" "$gid"
  unreadable_for "$uid:$gid"
  va_stop_server
  rm -rf "$VA_TMP/app.state" "$VA_TMP/spool" "$VA_TMP/out"
done << CASES
default - $lp $lpgroup
names nobody:nogroup $nobody $nogroup
numbers $nobody:$lp $nobody $lpgroup
user-alone nobody $nobody $nogroup
CASES

# Refused: no server starts, and the reason is said.
while read -r user_group reason; do
  port=$(va_free_port) || va_fail "no free port"
  timeout 30 "$APP" server -o server-port="$port" -o listen-hostname=localhost \
    -o spool-directory="$VA_TMP/spool" -o state-file="$VA_TMP/app.state" \
    -o log-file="$VA_TMP/app.log" -o tls=no -o gs-user="$user_group" > "$VA_TMP/refused.out" 2>&1
  status=$?
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] && grep -q "$reason" "$VA_TMP/refused.out" ||
    va_fail "gs-user=$user_group: status $status, $(cat "$VA_TMP/refused.out")"
  va_log "ok   gs-user=$user_group refused: $(head -n 1 "$VA_TMP/refused.out")"
done << CASES
no-such-user-here unknown Ghostscript user
lp:no-such-group-here unknown Ghostscript group
root does not run as root
CASES

# A server of an ordinary user (nobody): Ghostscript runs as nobody too.
mkdir -p "$VA_TMP/tmp" "$VA_TMP/out"
chown -R nobody "$VA_TMP"
cat > "$VA_TMP/as-nobody" << WRAPPER
#!/bin/sh
exec setpriv --reuid=$nobody --regid=$nogroup --clear-groups env HOME=$VA_TMP TMPDIR=$VA_TMP/tmp "$APP" "\$@"
WRAPPER
chmod 755 "$VA_TMP/as-nobody"
APP=$VA_TMP/as-nobody
va_start_server -o gs-idle-limit=60
va_add_printer office velquin-rz41 "$VA_TMP/out"
check_ghostscript "server of nobody" "$nobody" "$nogroup"
