# Shared pieces of the CUPS tests: a private filter directory tree and a private cupsd.
# Sourced by the test scripts (bash); every function works inside the directory $VQ_TMP,
# which vq_begin creates and the exit trap removes after stopping what was started.

VQ_CUPS_SERVERBIN=${VQ_CUPS_SERVERBIN:-$(cups-config --serverbin 2> /dev/null || echo /usr/lib/cups)}
VQ_CUPSD_PID=""
. "$(dirname "${BASH_SOURCE[0]}")/../support/stop_by_pid.sh"

vq_log() { printf '%s\n' "$*" >&2; }
vq_fail() { vq_log "FAIL: $*"; exit 1; }

# The arguments of the chain and queue tests: FILTER PPD_DIR SAMPLE_PDF [STREAM_CHECK], into
# $filter, $ppd_dir, $sample and $stream_check.
vq_job_args() {
    [ $# -ge 3 ] || vq_fail "usage: $0 FILTER PPD_DIR SAMPLE_PDF [STREAM_CHECK]"
    filter=$1
    ppd_dir=$2
    sample=$3
    stream_check=${4:-}
    [ -x "$filter" ] || vq_fail "no filter at $filter"
    [ -f "$sample" ] || vq_fail "no sample document at $sample"
}

# Creates $VQ_TMP and arranges for vq_end to run on exit. It lives in /tmp whatever TMPDIR
# says: the scheduler's socket path must stay short (108 bytes at most).
vq_begin() {
  VQ_TMP=$(mktemp -d /tmp/velquin-cups.XXXXXX) || exit 1
  # cupsd runs the filters as user lp when it is started by root: they must reach this tree.
  chmod 755 "$VQ_TMP"
  trap vq_end EXIT
  trap 'exit 1' INT TERM HUP
}

vq_end() {
  local status=$?
  vq_stop_cupsd
  if [ "$status" -ne 0 ] && [ -s "$VQ_TMP/log/error_log" ]; then
    vq_log "--- errors and warnings of the scheduler's log (last 30) ---"
    grep -E '^[EW] ' "$VQ_TMP/log/error_log" | tail -n 30 >&2
  fi
  if [ -n "${VQ_KEEP:-}" ]; then
    vq_log "kept $VQ_TMP"
  else
    rm -rf "$VQ_TMP"
  fi
  exit "$status"
}

# vq_make_serverbin DIR FILTER: a CUPS ServerBin tree whose filter/ holds links to the
# system's filters plus a copy of FILTER as rastertovelquin, and links to the system's
# backends and helper programs. A copy rather than a link: the scheduler insists that
# every filter and its folder belong to root and be writable by nobody else, and user lp
# must be able to run it, wherever the build tree lives.
vq_make_serverbin() {
  local dir=$1 filter=$2 f
  mkdir -p "$dir/filter" || return 1
  for f in "$VQ_CUPS_SERVERBIN"/*; do
    [ "$(basename "$f")" = filter ] || ln -s "$f" "$dir/"
  done
  for f in "$VQ_CUPS_SERVERBIN"/filter/*; do
    ln -s "$f" "$dir/filter/"
  done
  rm -f "$dir/filter/rastertovelquin"
  cp "$filter" "$dir/filter/rastertovelquin" && chmod 755 "$dir/filter/rastertovelquin"
  chmod 755 "$dir" "$dir/filter"
}

# vq_start_cupsd: starts a scheduler in the foreground (in the background of this shell)
# on the socket $VQ_TMP/cups.sock with all its state under $VQ_TMP, with the filter tree
# $VQ_TMP/serverbin. Sets CUPS_SERVER for the client programs and waits until the
# scheduler answers.
vq_start_cupsd() {
  local t=$VQ_TMP i
  mkdir -p "$t/etc" "$t/spool/tmp" "$t/cache" "$t/state" "$t/log" || return 1
  # The filters' temporary files (the copies and duplex spools) go to TempDir, which must
  # exist before the scheduler reads its configuration; started by root, the scheduler
  # runs the filters as lp, who must be able to write there.
  if [ "$(id -u)" -eq 0 ]; then
    chgrp lp "$t/spool/tmp" && chmod 1770 "$t/spool/tmp"
  fi
  cat > "$t/etc/cups-files.conf" <<CONF
ServerRoot $t/etc
ServerBin $t/serverbin
DataDir ${VQ_CUPS_DATADIR:-/usr/share/cups}
RequestRoot $t/spool
CacheDir $t/cache
StateDir $t/state
TempDir $t/spool/tmp
AccessLog $t/log/access_log
ErrorLog $t/log/error_log
PageLog $t/log/page_log
Printcap $t/printcap
FileDevice Yes
CONF
  cat > "$t/etc/cupsd.conf" <<CONF
LogLevel debug
# The tests read a job's whole log, which a long job makes larger than the 1 MB at which
# cupsd would rotate it.
MaxLogSize 0
Listen $t/cups.sock
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
DefaultAuthType None
MaxJobs 0
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cupsd -f -c "$t/etc/cupsd.conf" -s "$t/etc/cups-files.conf" > "$t/log/cupsd.out" 2>&1 &
  VQ_CUPSD_PID=$!
  export CUPS_SERVER=$t/cups.sock
  for i in $(seq 1 120); do
    if [ -S "$t/cups.sock" ] && lpstat -r 2> /dev/null | grep -q 'scheduler is running'; then
      return 0
    fi
    if ! kill -0 "$VQ_CUPSD_PID" 2> /dev/null; then
      # It says nothing when it dislikes its configuration; its test mode does.
      cat "$t/log/cupsd.out" >&2
      cupsd -t -c "$t/etc/cupsd.conf" -s "$t/etc/cups-files.conf" >&2
      VQ_CUPSD_PID=""
      vq_fail "cupsd exited at start"
    fi
    sleep 0.5
  done
  vq_fail "cupsd did not answer on $t/cups.sock"
}

# Stops the scheduler this script started, by its process id: SIGTERM, then SIGKILL after
# a grace period.
vq_stop_cupsd() {
  [ -n "$VQ_CUPSD_PID" ] || return 0
  stop_by_pid "$VQ_CUPSD_PID" 30 cupsd
  VQ_CUPSD_PID=""
}
