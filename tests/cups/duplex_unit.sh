#!/bin/bash
# A PLATFORM_Z printer with its duplex unit installed: on a private cupsd, a queue gets a
# generated PLATFORM_Z PPD and is set up with lpadmin -o OptionDuplexUnit=Installed, which
# rewrites the default in the queue's PPD. A two-sided job must then go to the printer's
# duplex unit: the job flags ask for two-sided printing, the pages come in their own order
# with the blank back page of the odd last page, there is no pause for turning the stack,
# and the filter reports "-------SupportManualDuplex is 0". No filter may log an error.
# The scheduler is stopped, by its process id, whatever happens.
#
# Usage: duplex_unit.sh FILTER PPD_DIR SAMPLE_PDF [STREAM_CHECK]
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"

vq_job_args "$@"
for tool in cupsd lpadmin lp lpstat gs; do
  command -v "$tool" > /dev/null || vq_fail "$tool not found (packages cups, cups-client, ghostscript)"
done

job_timeout=${VQ_JOB_TIMEOUT:-600}
queue=vq_zd

vq_begin
vq_make_serverbin "$VQ_TMP/serverbin" "$filter" || vq_fail "cannot build the filter tree"
vq_start_cupsd

added=""
for _ in 1 2 3; do
  if lpadmin -p "$queue" -E -v "file://$VQ_TMP/$queue.prn" -P "$ppd_dir/vqrz41.ppd" \
    2> "$VQ_TMP/lpadmin.err"; then
    added=1
    break
  fi
  sleep 1
done
[ -n "$added" ] || { cat "$VQ_TMP/lpadmin.err" >&2; vq_fail "lpadmin could not add $queue"; }
lpadmin -p "$queue" -o OptionDuplexUnit=Installed 2> "$VQ_TMP/lpadmin.err" ||
  { cat "$VQ_TMP/lpadmin.err" >&2; vq_fail "lpadmin could not set OptionDuplexUnit"; }
grep -q '^\*DefaultOptionDuplexUnit: Installed' "$VQ_TMP/etc/ppd/$queue.ppd" ||
  vq_fail "the queue's PPD does not say the duplex unit is installed: $(grep -i DuplexUnit "$VQ_TMP/etc/ppd/$queue.ppd")"

reply=$(lp -d "$queue" -o sides=two-sided-long-edge "$sample") || vq_fail "lp refused the job"
reply=${reply#request id is "$queue"-}
id=${reply%% *}

deadline=$((SECONDS + job_timeout))
until active=$(lpstat -W not-completed -o "$queue" 2> /dev/null) && ! grep -q "^$queue-$id " <<< "$active"; do
  [ "$SECONDS" -lt "$deadline" ] || vq_fail "job $id still not done after $job_timeout s"
  sleep 1
done
job_log=$(grep -F "[Job $id]" "$VQ_TMP/log/error_log")

failures=0
check() { vq_log "FAIL $*"; failures=$((failures + 1)); }

grep -q 'Job completed\.' <<< "$job_log" || check "job $id did not complete"
errors=$(grep -E '^[ECAX] ' <<< "$job_log")
[ -z "$errors" ] || check "errors logged: $(tail -n 3 <<< "$errors")"
grep -q -- '-------SupportManualDuplex is 0' <<< "$job_log" ||
  check "the filter did not report SupportManualDuplex 0: $(grep -o -- '-------SupportManualDuplex is .*' <<< "$job_log" | sort -u)"
stream=$VQ_TMP/$queue.prn
if [ ! -s "$stream" ]; then
  check "empty printer stream"
elif [ -n "$stream_check" ]; then
  # The sample's three pages, then the blank back of page 3; no "/": no manual duplex.
  "$stream_check" "$stream" Z "1 2 3 b" copies=1 duplexFlag=1 > "$VQ_TMP/check" 2>&1 ||
    check "$(cat "$VQ_TMP/check")"
fi

[ "$failures" -eq 0 ] || vq_fail "$failures checks failed"
vq_log "ok   job $id ($queue, duplex unit installed, two-sided): $(cat "$VQ_TMP/check" 2> /dev/null)"
