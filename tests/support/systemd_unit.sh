# Reading a systemd unit without systemd as PID 1. Sourced by the tests (bash).

# unit_command UNIT SETTINGS: the unit's ExecStart as systemd runs it, on one line: each
# ${NAME} replaced by the unit's Environment= value, or by the settings file's (an
# EnvironmentFile=, which wins).
unit_command() {
  local joined
  joined=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$1")
  (
    set -f
    local line pair command
    while read -r line; do
      for pair in ${line#Environment=}; do export "${pair?}"; done
    done < <(grep '^Environment=' <<< "$joined")
    set -a
    # shellcheck disable=SC1090
    . "$2"
    set +a
    command=$(sed -n 's/^ExecStart=//p' <<< "$joined")
    eval "echo $command"
  )
}

# unit_exposure UNIT: the overall exposure level systemd-analyze gives the unit, offline.
unit_exposure() {
  systemd-analyze security --offline=true --no-pager "$1" 2>&1 |
    sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p'
}

# unit_verify UNIT APP MANPAGE DIR: systemd-analyze verify on a copy of UNIT in DIR whose
# ExecStart runs APP, with MANPAGE where its Documentation= looks; true when it has nothing
# to say. Its complaints go to standard error.
unit_verify() {
  local unit=$1 app page=$3 dir=$4 exec_path out
  app=$(realpath "$2")
  exec_path=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$unit")
  mkdir -p "$dir/man/man1"
  sed "s#^ExecStart=$exec_path#ExecStart=$app#" "$unit" > "$dir/${unit##*/}"
  cp "$page" "$dir/man/man1/"
  out=$(MANPATH=$dir/man systemd-analyze verify "$dir/${unit##*/}" 2>&1)
  local status=$?
  [ -n "$out" ] && printf '%s\n' "$out" >&2
  [ "$status" -eq 0 ] && [ -z "$out" ]
}
