#!/bin/bash
# The Debian packages as a user gets them: built and checked by lintian (scripts/package.sh),
# installed with apt-get, used, and purged, after which none of their files is left.
#  - the driver package carries its README and suggests system-config-printer-udev;
#  - a private cupsd (own folders, a socket in a temporary folder, stopped by its process id)
#    lists each of the 48 models once from the packaged PPDs, matches a device ID to its
#    PPD, and prints the sample PDF through a queue on a packaged PPD and the installed
#    filter; the installed velquin-decode reads the stream back; the cups package's own
#    ppd-updater logic gives a queue of an older release the packaged PPD;
#  - the app package recommends avahi-daemon, is Multi-Arch: foreign and keeps its settings
#    file /etc/default/velquin-printer-app as a conffile; its spool folder and the link to
#    the command socket are made on installation;
#  - the installed app runs from its systemd unit's command line, with the port set in the
#    installed settings file and private state, takes a printer and prints the sample PDF
#    and its test page; systemd-analyze verify has nothing to say about the installed unit
#    and rates its exposure at most 2.5;
#  - purging removes every packaged file and the app's state and spool folders.
# Run by .ci/run as root; it refuses to run where the packages are already installed, so that
# it leaves the machine as it found it.
#   tests/packaging/package_test.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tests/cups/harness.sh"
. "$root/tests/support/stop_by_pid.sh"
. "$root/tests/support/systemd_unit.sh"

ours="printer-driver-velquin velquin-printer-app velquin-tools"
[ "$(id -u)" -eq 0 ] || vq_fail "run as root: the test installs and purges packages"
for p in $ours; do
  if dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'installed'; then
    vq_fail "$p is installed already; the test would not leave the machine as it found it"
  fi
done

"$root/scripts/package.sh" > /tmp/velquin-package-test.log 2>&1 ||
  { tail -n 40 /tmp/velquin-package-test.log >&2; vq_fail "scripts/package.sh failed"; }
vq_log "ok   packages built, lintian clean: $(cd "$root/dist" && echo *.deb)"
# No path of the build machine in any packaged file.
unpacked=$(mktemp -d /tmp/velquin-unpacked.XXXXXX)
for deb in "$root"/dist/*.deb; do dpkg-deb -x "$deb" "$unpacked"; done
leaks=$(grep -rl -e "$root" -e /tmp/velquin-package "$unpacked")
rm -rf "$unpacked"
[ -z "$leaks" ] || vq_fail "build paths in the packages: $leaks"

APP_PID=""
installed=no
pt_end() {
  local status=$?
  if [ -n "$APP_PID" ]; then stop_by_pid "$APP_PID" 30 app; fi
  vq_stop_cupsd
  if [ "$installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y $ours > /dev/null 2>&1
  fi
  if [ "$status" -ne 0 ] && [ -s "$VQ_TMP/log/error_log" ]; then
    grep -E '^[EW] ' "$VQ_TMP/log/error_log" | tail -n 20 >&2
  fi
  rm -rf "$VQ_TMP"
  exit "$status"
}
VQ_TMP=$(mktemp -d /tmp/velquin-packages.XXXXXX) || exit 1
chmod 755 "$VQ_TMP"
trap pt_end EXIT
trap 'exit 1' INT TERM HUP

installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y "$root"/dist/*.deb > "$VQ_TMP/install.log" 2>&1 ||
  { cat "$VQ_TMP/install.log" >&2; vq_fail "apt-get install failed"; }
files=$(dpkg -L $ours | sort -u)

# What a user reads and what brings USB queues: the driver's README, and the Suggests of
# system-config-printer-udev.
readme=/usr/share/doc/printer-driver-velquin/README
grep -q -x -F "$readme" <<< "$files" || vq_fail "the driver package has no $readme"
for topic in 'lpinfo --device-id' 'lpadmin -p' 'Density=' 'TonerMode=' 'reportbug'; do
  grep -q -F -- "$topic" "$readme" || vq_fail "$readme does not tell about $topic"
done
suggests=$(dpkg-query -W -f='${Suggests}' printer-driver-velquin)
grep -q -w 'system-config-printer-udev' <<< "$suggests" ||
  vq_fail "printer-driver-velquin does not suggest system-config-printer-udev: $suggests"
vq_log "ok   the driver's README and its Suggests: $suggests"

# ---- CUPS ---------------------------------------------------------------------------------
vq_make_serverbin "$VQ_TMP/serverbin" /usr/lib/cups/filter/rastertovelquin ||
  vq_fail "cannot build the filter tree"
vq_start_cupsd
lpinfo -m > "$VQ_TMP/models.txt" 2> /dev/null || vq_fail "lpinfo -m failed"
models=$(grep -c 'Velquin ' "$VQ_TMP/models.txt")
distinct=$(grep 'Velquin ' "$VQ_TMP/models.txt" | cut -d' ' -f2- | sort -u | wc -l)
[ "$models" -eq 48 ] && [ "$distinct" -eq 48 ] ||
  vq_fail "lpinfo -m lists $models Velquin entries, $distinct distinct models; 48 expected once each"
first=$(lpinfo --device-id 'MFG:Velquin;MDL:RZ41 Series;CMD:PJL,PL;' -m 2> /dev/null | head -n 1)
rz41=${first%% *}
case $rz41 in
  */velquin/vqrz41.ppd) ;;  # cups-driverd names PPDs of /usr/share/ppd "lsb/usr/..."
  *) vq_fail "the RZ41 device ID gives ${first:-nothing} first" ;;
esac
vq_log "ok   lpinfo: 48 models once each; the RZ41 device ID gives its PPD first"

lpadmin -p packaged -E -v "file://$VQ_TMP/packaged.prn" -m "$rz41" ||
  vq_fail "lpadmin -m $rz41 failed"
sample=$root/build/samples/sample.pdf
[ -s "$sample" ] || vq_fail "no $sample (build the tree first)"
reply=$(lp -d packaged "$sample") || vq_fail "lp refused the sample"
id=${reply#request id is packaged-}
id=${id%% *}
deadline=$((SECONDS + 300))
while lpstat -W not-completed -o packaged 2> /dev/null | grep -q "^packaged-$id "; do
  [ "$SECONDS" -lt "$deadline" ] || vq_fail "job $id did not end"
  sleep 1
done
/usr/bin/velquin-decode -q "$VQ_TMP/packaged.prn" > "$VQ_TMP/decoded.txt" 2>&1 ||
  { tail -n 5 "$VQ_TMP/decoded.txt" >&2; vq_fail "the queue's stream does not decode"; }
pages=$(grep -c '^=== page' "$VQ_TMP/decoded.txt")
[ "$pages" -ge 1 ] || vq_fail "the queue's stream has no page"
vq_log "ok   the sample PDF through the packaged PPD and filter: $pages pages, decoded"

# Queues follow upgrades: the cups package's trigger runs its postinst's ppd_updater with the
# variables of each file in /usr/share/cups/ppd-updaters. That function, as the installed
# cups package has it and pointed at the private scheduler, must give a queue made with an
# older release's PPD (defaults changed by its administrator) the packaged PPD, defaults kept.
updater=/usr/share/cups/ppd-updaters/printer-driver-velquin.ppd-updater
grep -q -x -F "$updater" <<< "$files" || vq_fail "the driver package has no $updater"
sed -n '/^ppd_updater () {/,/^}/p' /var/lib/dpkg/info/cups.postinst |
  sed -e "s#/etc/cups/ppd#$VQ_TMP/etc/ppd#g" -e "s#/run/cups/cups.sock#$CUPS_SERVER#g" \
    > "$VQ_TMP/ppd_updater.sh"
[ -s "$VQ_TMP/ppd_updater.sh" ] || vq_fail "the cups package's postinst has no ppd_updater"
packaged_ppd=/usr/share/ppd/velquin/vqrz41.ppd
new_nick=$(sed -n 's/^\*NickName: "\(.*\)"$/\1/p' "$packaged_ppd")
sed -e 's/^\(\*NickName: "Velquin RZ41 Series, \).*"$/\10.9.0"/' \
  -e 's/^\*FileVersion: .*/*FileVersion: "0.9.0"/' "$packaged_ppd" > "$VQ_TMP/old-rz41.ppd"
lpadmin -p upgraded -E -v "file://$VQ_TMP/upgraded.prn" -P "$VQ_TMP/old-rz41.ppd" \
  -o Density=4 || vq_fail "lpadmin could not add the queue of the older PPD"
(
  . "$VQ_TMP/ppd_updater.sh"
  . "$updater"
  tempfiles=""
  tmpfile0=$VQ_TMP/models.txt
  ppd_updater "$DRIVER_REGEXP" "$GENNICKNAME_REGEXP"
) > "$VQ_TMP/updater.out" 2>&1
queue_ppd=$VQ_TMP/etc/ppd/upgraded.ppd
grep -q -x -F "*NickName: \"$new_nick\"" "$queue_ppd" ||
  vq_fail "the updater left the queue at $(grep '^\*NickName' "$queue_ppd"): $(cat "$VQ_TMP/updater.out")"
grep -q '^\*DefaultDensity: 4' "$queue_ppd" ||
  vq_fail "the updated queue lost its default density: $(grep '^\*DefaultDensity' "$queue_ppd")"
vq_log "ok   ppd-updater: a queue of \"Velquin RZ41 Series, 0.9.0\" now has \"$new_nick\", defaults kept"
vq_stop_cupsd
unset CUPS_SERVER

# ---- the Printer Application --------------------------------------------------------------
unit=/lib/systemd/system/velquin-printer-app.service
settings=/etc/default/velquin-printer-app
[ -f "$unit" ] || vq_fail "no $unit"
[ -f "$settings" ] || vq_fail "no $settings"
fields=$(dpkg-query -W -f='${Recommends}|${Multi-Arch}|${Conffiles}' velquin-printer-app)
case $fields in
  *avahi-daemon*\|foreign\|*" $settings "*) ;;
  *) vq_fail "velquin-printer-app: Recommends|Multi-Arch|Conffiles are $fields" ;;
esac
[ "$(stat -c %a /var/spool/velquin-printer-app 2> /dev/null)" = 700 ] &&
  [ "$(readlink /run/velquin-printer-app.sock)" = velquin-printer-app/velquin-printer-app.sock ] ||
  vq_fail "no spool folder or socket link after installation"
vq_log "ok   the app package: Recommends avahi-daemon, Multi-Arch foreign, $settings a conffile"
command -v systemd-analyze > /dev/null || vq_fail "no systemd-analyze"
verify=$(systemd-analyze verify "$unit" 2>&1)
[ $? -eq 0 ] && [ -z "$verify" ] || { printf '%s\n' "$verify" >&2; vq_fail "systemd-analyze verify on $unit"; }
exposure=$(unit_exposure "$unit")
[ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' ||
  vq_fail "the installed unit's exposure is ${exposure:-?}"
vq_log "ok   the installed unit: verify has nothing to say, exposure $exposure"
# The unit's command line with another port set in the installed settings file, as an
# administrator would, and this test's files in place of the service's.
port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
sed -i "s/^VELQUIN_PORT=.*/VELQUIN_PORT=$port/" "$settings"
cmdline=$(unit_command "$unit" "$settings")
case $cmdline in
  *" -o server-port=$port "*) ;;
  *) vq_fail "the settings file's port is not in the command line: $cmdline" ;;
esac
cmdline=$(sed -e "s#state-file=[^ ]*#state-file=$VQ_TMP/app.state#" \
  -e "s#spool-directory=[^ ]*#spool-directory=$VQ_TMP/app-spool#" \
  -e "s#log-file=[^ ]*#log-file=$VQ_TMP/app.log#" <<< "$cmdline")
case $cmdline in
  /usr/bin/velquin-printer-app\ server\ *listen-hostname=localhost*) ;;
  *) vq_fail "unexpected ExecStart: $cmdline" ;;
esac
export SNAP_COMMON=$VQ_TMP/app-run
mkdir -p "$SNAP_COMMON"
# shellcheck disable=SC2086
$cmdline -o tls=no > "$VQ_TMP/app.out" 2>&1 &
APP_PID=$!
for i in $(seq 1 100); do
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && velquin-printer-app status > /dev/null 2>&1 &&
    break
  kill -0 "$APP_PID" 2> /dev/null || { cat "$VQ_TMP/app.out" >&2; vq_fail "the app exited"; }
  sleep 0.2
done
mkdir -p "$VQ_TMP/app-out"
velquin-printer-app add -d office -m velquin-tm10 -v "file://$VQ_TMP/app-out?ext=prn" > /dev/null ||
  vq_fail "the app did not add a printer"
# PAPPL counts printer-up-time in whole seconds from the printer's start: a printer just
# added answers 0 for up to a second. Wait until it is up, as the app tests do.
up=""
for i in $(seq 1 300); do
  ipptool -q -T 5 "ipp://localhost:$port/ipp/print/office" "$root/tests/app/printer_up.test" &&
    { up=1; break; }
  sleep 0.2
done
[ -n "$up" ] || vq_fail "the app's printer did not come up"
velquin-printer-app submit -d office "$sample" > /dev/null || vq_fail "the app refused the sample"
deadline=$((SECONDS + 300))
until velquin-printer-app jobs -d office 2> /dev/null | grep -q -E ' (completed|canceled|aborted) '; do
  [ "$SECONDS" -lt "$deadline" ] || vq_fail "the app's job did not end"
  sleep 0.5
done
velquin-printer-app jobs -d office | grep -q ' completed ' ||
  vq_fail "the app's job did not complete: $(velquin-printer-app jobs -d office)"
stream=$(ls "$VQ_TMP"/app-out/*.prn | head -n 1)
/usr/bin/velquin-decode -q "$stream" > "$VQ_TMP/app-decoded.txt" 2>&1 ||
  { tail -n 5 "$VQ_TMP/app-decoded.txt" >&2; vq_fail "the app's stream does not decode"; }
vq_log "ok   the installed app from its unit's command line printed $(grep -c '^=== page' "$VQ_TMP/app-decoded.txt") pages"
# Its test page, from the printer's web page as a browser asks for it.
rm -f "$VQ_TMP"/app-out/*.prn
jar=$VQ_TMP/cookies
curl -s -f -c "$jar" -b "$jar" -o "$VQ_TMP/office.html" "http://localhost:$port/office" ||
  vq_fail "cannot fetch the printer's web page"
token=$(grep -B 1 'name="action" value="print-test-page"' "$VQ_TMP/office.html" |
  sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' | head -n 1)
[ -n "$token" ] || vq_fail "the printer's web page has no Print Test Page form"
curl -s -f -c "$jar" -b "$jar" --data-urlencode "session=$token" \
  --data-urlencode "action=print-test-page" "http://localhost:$port/office/" > /dev/null ||
  vq_fail "posting the test page form failed"
deadline=$((SECONDS + 120))
until [ "$(velquin-printer-app jobs -d office 2> /dev/null | grep -c ' completed ')" -ge 2 ]; do
  [ "$SECONDS" -lt "$deadline" ] || vq_fail "the test page did not complete"
  sleep 0.5
done
/usr/bin/velquin-decode -q "$VQ_TMP"/app-out/*.prn > "$VQ_TMP/testpage.txt" 2>&1 ||
  { tail -n 5 "$VQ_TMP/testpage.txt" >&2; vq_fail "the test page's stream does not decode"; }
vq_log "ok   the installed app printed its test page"
stop_by_pid "$APP_PID" 30 app
APP_PID=""

# ---- purge --------------------------------------------------------------------------------
# As if the service had run: its state and spool folders with something in them.
mkdir -p /var/lib/velquin-printer-app /var/spool/velquin-printer-app
touch /var/lib/velquin-printer-app/velquin-printer-app.state /var/spool/velquin-printer-app/job
DEBIAN_FRONTEND=noninteractive apt-get purge -y $ours > "$VQ_TMP/purge.log" 2>&1 ||
  { cat "$VQ_TMP/purge.log" >&2; vq_fail "apt-get purge failed"; }
installed=no
left=""
for f in $files; do
  [ -e "$f" ] && [ ! -d "$f" ] && left="$left $f"
done
for d in /var/lib/velquin-printer-app /var/spool/velquin-printer-app /usr/share/ppd/velquin \
  /run/velquin-printer-app.sock; do
  { [ -e "$d" ] || [ -L "$d" ]; } && left="$left $d"
done
[ -z "$left" ] || vq_fail "left after purge:$left"
vq_log "ok   purged: no file of the packages is left"
