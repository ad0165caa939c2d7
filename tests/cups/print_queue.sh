#!/bin/bash
# A live print queue: a private cupsd, started here in the foreground on its own socket and
# state folder, gets three queues with generated PPDs and file: devices, one with defaults
# changed by lpadmin -o. The sample is printed with lp (copies, Collate, two-sided, manual
# duplex, the queue's defaults and options over them); each job must complete, with no error
# logged by any filter, and leave the expected printer stream. Then a long manual-duplex
# job is cancelled with cancel: the filter must end by itself (not killed by a signal) and
# leave none of its spool files behind.
# The scheduler is stopped, by its process id, whatever happens.
#
# Usage: print_queue.sh FILTER PPD_DIR SAMPLE_PDF [STREAM_CHECK]
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"

vq_job_args "$@"
for tool in cupsd lpadmin lp lpstat cancel gs; do
  command -v "$tool" > /dev/null || vq_fail "$tool not found (packages cups, cups-client, ghostscript)"
done

job_timeout=${VQ_JOB_TIMEOUT:-600}

vq_begin
vq_make_serverbin "$VQ_TMP/serverbin" "$filter" || vq_fail "cannot build the filter tree"
vq_start_cupsd

# vq_add_queue NAME PPD: a queue that writes its printer stream into $VQ_TMP/NAME.prn.
vq_add_queue() {
  local i
  for i in 1 2 3; do
    lpadmin -p "$1" -E -v "file://$VQ_TMP/$1.prn" -P "$ppd_dir/$2" 2> "$VQ_TMP/lpadmin.err" && return 0
    sleep 1
  done
  cat "$VQ_TMP/lpadmin.err" >&2
  vq_fail "lpadmin could not add queue $1"
}

# vq_submit QUEUE LP_OPTIONS... FILE: prints and echoes the job id.
vq_submit() {
  local queue=$1 reply
  shift
  reply=$(lp -d "$queue" "$@") || vq_fail "lp refused the job: $*"
  reply=${reply#request id is "$queue"-}
  printf '%s\n' "${reply%% *}"
}

# vq_wait_job QUEUE ID: waits until the job has left the queue (completed, cancelled or
# aborted). A failing lpstat (a busy scheduler) counts as "not yet".
vq_wait_job() {
  local deadline=$((SECONDS + job_timeout)) active
  while :; do
    if active=$(lpstat -W not-completed -o "$1" 2> /dev/null) &&
      ! grep -q "^$1-$2 " <<< "$active"; then
      return 0
    fi
    [ "$SECONDS" -lt "$deadline" ] || vq_fail "job $2 still not done after $job_timeout s"
    sleep 1
  done
}

# vq_job_log ID: the scheduler's log lines of the job.
vq_job_log() { grep -F "[Job $1]" "$VQ_TMP/log/error_log"; }

vq_add_queue vq_c vqla31.ppd
vq_add_queue vq_z vqrz41.ppd
# A queue whose defaults the administrator changed: lpadmin -o rewrites them in the queue's
# PPD, and CUPS hands the filter only the job's own options.
vq_add_queue vq_q vqrz41.ppd
lpadmin -p vq_q -o Density=4 -o InputSlot=ManualFeed 2> "$VQ_TMP/lpadmin.err" ||
  { cat "$VQ_TMP/lpadmin.err" >&2; vq_fail "lpadmin could not set the defaults of vq_q"; }
grep -q '^\*DefaultDensity: 4' "$VQ_TMP/etc/ppd/vq_q.ppd" ||
  vq_fail "lpadmin did not write the default density: $(grep DefaultDensity "$VQ_TMP/etc/ppd/vq_q.ppd")"

# The jobs, one a line, fields separated by ";": queue; lp options (vq_q: none takes the
# queue's defaults, the job's own win over them); dialect; the page
# records of the stream (b the blank back page, / the pause for turning the stack, p any
# printed page); settings of every page record. Collated copies must come out as whole
# sets, each page asked for once; uncollated copies are made by the printer.
jobs=(
  "vq_c; -n 2 -o Collate=true;                        C; p p p p p p; copies=1"
  "vq_c; -o sides=two-sided-long-edge;                C; 1 2 3 b;     copies=1 duplexFlag=1"
  "vq_z; -o ManualDuplex=true;                        Z; 1 3 / b 2;   copies=1"
  "vq_z; -o ManualDuplex=true -o BlankBackPage=true;  Z; 1 3 / 2 b;   copies=1"
  "vq_z; -n 2 -o Duplex=DuplexNoTumble;               Z; 1 3 / b 2;   copies=2 duplexFlag=0"
  "vq_q; ;                                            Z; 1 2 3;       density=4 inputTray=1"
  "vq_q; -o Density=1 -o InputSlot=Auto;              Z; 1 2 3;       density=1 inputTray=0"
)

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

failures=0
for line in "${jobs[@]}"; do
  IFS=';' read -r queue options dialect pages fields <<< "$line"
  queue=$(trim "$queue"); options=$(trim "$options"); dialect=$(trim "$dialect")
  pages=$(trim "$pages"); fields=$(trim "$fields")

  # shellcheck disable=SC2086 # the options are words on purpose
  id=$(vq_submit "$queue" $options "$sample")
  vq_wait_job "$queue" "$id"
  stream=$VQ_TMP/job-$id.prn
  cp "$VQ_TMP/$queue.prn" "$stream" 2> /dev/null

  problem=""
  if ! vq_job_log "$id" | grep -q 'Job completed\.'; then
    problem="job did not complete: $(vq_job_log "$id" | grep -E '^E ' | tail -n 3)"
  elif errors=$(vq_job_log "$id" | grep -E '^[ECAX] ') && [ -n "$errors" ]; then
    # The scheduler logs a filter's ERROR, CRIT, ALERT and EMERG lines as E, C, A and X.
    problem="errors logged: $(tail -n 3 <<< "$errors")"
  elif [ ! -s "$stream" ]; then
    problem="empty printer stream"
  elif [ -n "$stream_check" ]; then
    # shellcheck disable=SC2086 # one word per field
    "$stream_check" "$stream" "$dialect" "$pages" $fields > "$VQ_TMP/check-$id" 2>&1 ||
      problem=$(cat "$VQ_TMP/check-$id")
  fi
  if [ -n "$problem" ]; then
    vq_log "FAIL job $id ($queue $options): $problem"
    failures=$((failures + 1))
  else
    vq_log "ok   job $id ($queue $options): $(stat -c %s "$stream") bytes $(cat "$VQ_TMP/check-$id" 2> /dev/null)"
  fi
done

# A long job, cancelled while the filter is at work. Manual duplex makes the filter keep
# spool files of the odd and the even pages; none may be left behind. The job has pages
# enough to last some seconds on a fast machine, where 120 of them once ended within the
# poll's half second.
cat > "$VQ_TMP/long.ps" << 'EOF'
%!PS
/Helvetica findfont 48 scalefont setfont
1 1 1000 {
  /n exch def
  0 1 40 { 20 mul 0.4 setgray 40 exch 780 exch sub 515 12 rectfill } for
  0 setgray 100 400 moveto (Page ) show n 4 string cvs show
  showpage
} for
EOF
tmp_before=$(ls -A "$VQ_TMP/spool/tmp")
id=$(vq_submit vq_z -o ManualDuplex=true "$VQ_TMP/long.ps")
deadline=$((SECONDS + job_timeout))
until vq_job_log "$id" | grep -q 'PAGE: 3 '; do
  if vq_job_log "$id" | grep -q -E 'Job completed|canceled|aborted'; then
    vq_fail "the long job $id ended before it could be cancelled"
  fi
  [ "$SECONDS" -lt "$deadline" ] || vq_fail "the long job $id did not reach page 3"
  sleep 0.1
done
cancel "$id" || vq_fail "cancel $id failed"
vq_wait_job vq_z "$id"

# The scheduler logs how each filter ended once the process is gone, which can be after the
# job has left the queue.
filter_end=""
deadline=$((SECONDS + 120))
while [ -z "$filter_end" ] && [ "$SECONDS" -lt "$deadline" ]; do
  filter_end=$(vq_job_log "$id" |
    grep -E 'PID [0-9]+ \([^)]*/rastertovelquin\) (exited|stopped|crashed|was terminated)')
  [ -n "$filter_end" ] || sleep 0.5
done
if ! vq_job_log "$id" | grep -q -E 'canceled|cancelled'; then
  vq_log "FAIL cancel: the job was not cancelled"
  failures=$((failures + 1))
elif ! grep -q 'exited with no errors' <<< "$filter_end"; then
  vq_log "FAIL cancel: the filter did not end cleanly: ${filter_end:-no end logged}"
  failures=$((failures + 1))
else
  vq_log "ok   cancel job $id: ${filter_end##*] }"
fi
# What the filter sent before it stopped must still be a whole printer stream, ended
# properly.
if [ -n "$stream_check" ] && ! "$stream_check" "$VQ_TMP/vq_z.prn" Z any > "$VQ_TMP/check-$id" 2>&1; then
  vq_log "FAIL cancel: the stream of the cancelled job: $(cat "$VQ_TMP/check-$id")"
  failures=$((failures + 1))
fi
# Ghostscript, stopped by the scheduler in the middle of the job, leaves its own gs_* file;
# anything else is the filter's.
leftover=$(comm -13 <(printf '%s\n' "$tmp_before" | sort) <(ls -A "$VQ_TMP/spool/tmp" | sort) |
  grep -v '^gs_')
if [ -n "$leftover" ]; then
  vq_log "FAIL cancel: files left in the job's temporary folder: $leftover"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || vq_fail "$failures checks failed"
vq_log "all print queue checks passed"
