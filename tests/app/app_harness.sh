# Shared pieces of the Printer Application tests: a private server on a free loopback port
# with its state, spool and log in one temporary folder, stopped by its process id.
# Sourced by the test scripts (bash). Needs $APP (the built velquin-printer-app).

# The folder of this file, with the ipptool tests it uses, and that of the shared test tools,
# from its own path (bash's `.` sets BASH_SOURCE in the file it reads), made absolute now so
# that a script may change folders later.
VA_HARNESS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
VA_SUPPORT_DIR=$(cd "$VA_HARNESS_DIR/../support" && pwd)
. "$VA_SUPPORT_DIR/stop_by_pid.sh"

VA_PID=""
VA_PORT=""
# Processes a test runs beside the server (socket printers, a browser): va_end stops them by
# their ids, before the server.
VA_HELPER_PIDS=()

va_log() { printf '%s\n' "$*" >&2; }
va_fail() { va_log "FAIL: $*"; exit 1; }

# Creates $VA_TMP and the exit trap that stops the server and removes the folder.
va_begin() {
  VA_TMP=$(mktemp -d /tmp/velquin-app.XXXXXX) || exit 1
  chmod 755 "$VA_TMP"
  export SNAP_COMMON=$VA_TMP/state
  mkdir -p "$SNAP_COMMON"
  trap va_end EXIT
  trap 'exit 1' INT TERM HUP
}

va_end() {
  local status=$? pid
  for pid in "${VA_HELPER_PIDS[@]}"; do stop_by_pid "$pid" 10 helper; done
  va_stop_server
  if [ "$status" -ne 0 ] && [ -s "$VA_TMP/app.log" ]; then
    va_log "--- errors and warnings of the app's log (last 40) ---"
    grep -E '^[EW] ' "$VA_TMP/app.log" | tail -n 40 >&2
  fi
  if [ -n "${VA_KEEP:-}" ]; then va_log "kept $VA_TMP"; else rm -rf "$VA_TMP"; fi
  exit "$status"
}

# A loopback port nothing listens on.
va_free_port() {
  local port i
  for i in $(seq 1 50); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    if ! (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# For tests that run clients as the unprivileged user nobody: skips the test (exit 0) unless
# it runs as root.
va_need_root() {
  [ "$(id -u)" = 0 ] || { va_log "skipped: needs root to run clients as nobody"; exit 0; }
}

# as_nobody COMMAND...: runs the command as the user nobody.
as_nobody() { runuser -u nobody -- "$@"; }

# The app as a client of the private server.
va_app() { "$APP" "$@"; }

# va_answers: whether a server answers the command socket. (The status sub-command exits 0
# either way; it says "Server is not running." when none answers.)
va_answers() {
  local out
  out=$(va_app status 2>&1) && [ "$out" != "Server is not running." ]
}

# va_uri PRINTER: the printer's IPP URI on the private server.
va_uri() { echo "ipp://localhost:$VA_PORT/ipp/print/$1"; }

# Starts the server on a free port (another one if the port was taken meanwhile) and waits
# until it takes connections and answers its command socket. Extra arguments go to the server.
va_start_server() {
  local try i
  for try in 1 2 3; do
    VA_PORT=$(va_free_port) || va_fail "no free port"
    "$APP" server -o server-port="$VA_PORT" -o listen-hostname=localhost \
      -o spool-directory="$VA_TMP/spool" -o state-file="$VA_TMP/app.state" \
      -o log-file="$VA_TMP/app.log" -o log-level=debug -o tls=no "$@" \
      > "$VA_TMP/server.out" 2>&1 &
    VA_PID=$!
    for i in $(seq 1 150); do
      kill -0 "$VA_PID" 2> /dev/null || break
      if (exec 3<> "/dev/tcp/127.0.0.1/$VA_PORT") 2> /dev/null &&
        va_answers; then
        return 0
      fi
      sleep 0.1
    done
    kill -TERM "$VA_PID" 2> /dev/null
    wait "$VA_PID" 2> /dev/null
    VA_PID=""
  done
  cat "$VA_TMP/server.out" >&2
  va_fail "the server did not start"
}

# Stops the server by its process id: SIGTERM, SIGKILL after 30 seconds.
va_stop_server() {
  [ -n "$VA_PID" ] || return 0
  stop_by_pid "$VA_PID" 30 server
  VA_PID=""
}

# va_printer_up NAME: whether the printer answers with printer-up-time above 0. PAPPL
# counts it in whole seconds from the printer's start, so a printer just added says 0 for
# up to a second, which clients such as ipptool's ipp-1.1.test refuse.
va_printer_up() { ipptool -q -T 5 "$(va_uri "$1")" "$VA_HARNESS_DIR/printer_up.test"; }

# va_wait_printer_up NAME [SECONDS]: waits until the printer is up (60 s unless told).
va_wait_printer_up() {
  va_wait_for "${2:-60}" va_printer_up "$1" || va_fail "the printer $1 is not up"
}

# va_add_printer NAME DRIVER DIR: a printer whose file:// device writes one file per job into
# DIR; waits until the printer is up.
va_add_printer() {
  local name=$1 driver=$2 dir=$3
  mkdir -p "$dir"
  va_add_device_printer "$name" "$driver" "file://$dir?ext=prn"
}

# va_add_device_printer NAME DRIVER DEVICE_URI: a printer on that device; waits until it is
# up.
va_add_device_printer() {
  va_app add -d "$1" -m "$2" -v "$3" > /dev/null || va_fail "cannot add printer $1"
  va_wait_printer_up "$1"
}

# va_wait_job PRINTER JOB_ID [SECONDS]: waits until the job has ended; prints its state
# (completed, canceled, aborted).
va_wait_job() {
  local printer=$1 id=$2 limit=${3:-300} i state
  for i in $(seq 1 $((limit * 5))); do
    state=$(ipptool -T 5 -tv -d "job_id=$id" "$(va_uri "$printer")" \
      "$VA_HARNESS_DIR/job_state.test" 2> /dev/null | sed -n 's/^ *job-state (enum) = //p' |
      head -n 1)
    case $state in
      completed | canceled | aborted) echo "$state"; return 0 ;;
    esac
    sleep 0.2
  done
  echo "timeout"
  va_dump_server "job $id on $printer did not end within $limit seconds"
  return 1
}

# va_dump_server WHY: what the server is doing, on standard error: every thread's stack
# (when gdb is there and may attach), its Ghostscript processes and the end of its log, or
# the last words of a server that is gone. For a wait that ran out, so that a job that never
# ends says where it stands.
va_dump_server() {
  va_log "--- $1: the server's threads ---"
  # A server that ended is still there as a zombie until the test reaps it.
  if [ -n "$VA_PID" ] && kill -0 "$VA_PID" 2> /dev/null &&
    ! grep -q '^State:[[:space:]]*Z' "/proc/$VA_PID/status" 2> /dev/null; then
    if command -v gdb > /dev/null; then
      timeout 60 gdb -p "$VA_PID" -batch -nx -ex 'set pagination off' \
        -ex 'thread apply all bt 30' 2>&1 | grep -E '^(Thread|#)' >&2
    fi
    ps -o pid,ppid,stat,etime,time,args --ppid "$VA_PID" >&2
  else
    va_log "the server ${VA_PID:+$VA_PID }is gone; what it wrote last:"
    head -n 60 "$VA_TMP/server.out" >&2 2> /dev/null
  fi
  [ -s "$VA_TMP/app.log" ] && { va_log "--- the log's end ---"; tail -n 60 "$VA_TMP/app.log" >&2; }
}

# va_job_message PRINTER JOB_ID: the job's job-state-message.
va_job_message() {
  ipptool -T 5 -tv -d "job_id=$2" "$(va_uri "$1")" \
    "$VA_HARNESS_DIR/job_state.test" 2> /dev/null |
    sed -n 's/^ *job-state-message (textWithoutLanguage) = //p' | head -n 1
}

# va_gs_pid [LAST]: the pid of the Ghostscript of the server's newest job, from the log (one
# other than LAST); waits up to 10 seconds for it.
va_gs_pid() {
  local i pid
  for i in $(seq 1 100); do
    pid=$(sed -n 's/.*Ghostscript (process \([0-9]*\)).*/\1/p' "$VA_TMP/app.log" | tail -n 1)
    [ -n "$pid" ] && [ "$pid" != "${1:-}" ] && { echo "$pid"; return 0; }
    sleep 0.1
  done
  return 1
}

# va_submit PRINTER FILE [-o name=value ...]: submits and prints the job id.
va_submit() {
  local printer=$1 file=$2 out
  shift 2
  out=$(va_app submit -d "$printer" "$@" "$file") || return 1
  echo "${out##*-}"
}

# va_unprintable_files: documents no printer prints, $VA_TMP/hello.txt (text) and
# $VA_TMP/noise.bin (bytes of no known format).
va_unprintable_files() {
  printf 'Hello, printer.\n' > "$VA_TMP/hello.txt"
  head -c 4096 /dev/urandom | tr '\000%' '\001&' > "$VA_TMP/noise.bin"
}

# va_wait_for SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds; false when it
# has not within SECONDS.
va_wait_for() {
  local limit=$1 i
  shift
  for i in $(seq 1 $((limit * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# va_socket_printer MODE [--first BYTES] [--out DIR]: starts the socket printer of
# tests/support/socket_printer.py (read, stall or hang up; see there) on a loopback port of
# its own, which it puts in VA_SOCKET_PORT; va_end stops it by its process id.
va_socket_printer() {
  local base=$VA_TMP/socket-printer.${#VA_HELPER_PIDS[@]}
  python3 "$VA_SUPPORT_DIR/socket_printer.py" "$@" --port-file "$base.port" > "$base.log" 2>&1 &
  VA_HELPER_PIDS+=("$!")
  va_wait_for 30 test -s "$base.port" ||
    { cat "$base.log" >&2; va_fail "the socket printer did not start"; }
  VA_SOCKET_PORT=$(cat "$base.port")
}

# va_state_add_job ATTRIBUTES [NEXT_JOB_ID]: with the server stopped, adds the line
# "Job ATTRIBUTES" at the end of the first printer's part of its state file, and sets that
# printer's next job id when given: a state that a server killed at a bad moment, or an
# older server, leaves behind.
# PAPPL-PRIVATE: the state file's printer part, "<Printer ...>" to "</Printer>", with its
# "NextJobId N" and "Job name="value" ..." lines (PAPPL 1.3.1 system-loadsave.c).
va_state_add_job() {
  local state=$VA_TMP/app.state
  [ -z "$VA_PID" ] || va_fail "va_state_add_job: the server still runs"
  VA_JOB="Job $1" VA_NEXT=${2:-} awk '
    !ended && ENVIRON["VA_NEXT"] != "" && /^NextJobId / {
      $0 = "NextJobId " ENVIRON["VA_NEXT"]; next_set = 1
    }
    !ended && /^<\/Printer>$/ { print ENVIRON["VA_JOB"]; ended = 1 }
    { print }
    END { exit !(ended && (next_set || ENVIRON["VA_NEXT"] == "")) }' "$state" > "$state.new" ||
    { rm -f "$state.new"; va_fail "the state file has no printer with a next job id"; }
  cat "$state.new" > "$state" && rm -f "$state.new"
}
