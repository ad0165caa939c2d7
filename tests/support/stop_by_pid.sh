# stop_by_pid PID SECONDS NAME: stops a server a test started, by its process id: SIGTERM,
# then SIGKILL when it is still there after SECONDS; reaps it. Sourced by the test harnesses
# (bash).
stop_by_pid() {
  local pid=$1 tenths=$(($2 * 10)) i
  kill -TERM "$pid" 2> /dev/null
  for i in $(seq 1 "$tenths"); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2> /dev/null; then
    printf '%s %s did not stop, killing it\n' "$3" "$pid" >&2
    kill -KILL "$pid" 2> /dev/null
  fi
  wait "$pid" 2> /dev/null
}
