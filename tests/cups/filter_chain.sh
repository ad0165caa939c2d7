#!/bin/bash
# The CUPS filter chain without a scheduler: cupsfilter prints the sample document through
# the system's filters (pdftopdf, gstoraster) and the build's rastertovelquin, with the
# build's PPDs, for models of each dialect with copies and two-sided options, and checks
# the printer stream. No filter of the chain may log an error on these normal jobs (an
# administrator reads an ERROR line as a failed job).
#
# Usage: filter_chain.sh FILTER PPD_DIR SAMPLE_PDF [STREAM_CHECK]
# STREAM_CHECK is velquin-stream-check (built on the project's decoder); without it only
# the start of each stream is checked.
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"

vq_job_args "$@"
command -v cupsfilter > /dev/null || vq_fail "cupsfilter not found (package cups)"

vq_begin
vq_make_serverbin "$VQ_TMP/serverbin" "$filter" || vq_fail "cannot build the filter tree"
cat > "$VQ_TMP/cups-files.conf" << EOF
ServerBin $VQ_TMP/serverbin
DataDir /usr/share/cups
EOF

# One case a line, fields separated by ";": name; PPD; cupsfilter options; dialect; the
# page records the stream holds, in order (b is the blank back page, / the pause for the
# operator to turn the stack); settings every page record carries (fields of
# velquin-stream-check). The sample has three A4 pages.
cases=(
  "c1-copies-duplex;  vqla31.ppd;  -n 2 -o Duplex=DuplexNoTumble;
     C; 1 2 3 b;   copies=2 paperSize=1 hResolution=60 vResolution=60 width=4800 height=6780
     duplexFlag=1"
  "c2-1200dpi-letter; vqlb44.ppd;  -o Resolution=1200dpi -o DPI1200=true -o PageSize=Letter;
     C; 1 2 3;     copies=1 paperSize=0 hResolution=120 vResolution=120 width=9824 height=12728"
  "z-copies-tumble;   vqrz41.ppd;  -n 2 -o Duplex=DuplexTumble;
     Z; 1 3 / b 2; copies=2 paperSize=1 hResolution=60 width=4736 height=6780 duplexFlag=0"
  "z-platform-entry;  vqrz90p.ppd; -o ManualDuplex=true -o BlankBackPage=true -o PageSize=A5;
     Z; 1 3 / 2 b; copies=1 paperSize=11 width=3264 height=4736"
  "m-copies-manual;   vqtm10.ppd;  -n 3 -o ManualDuplex=true -o DPI1200=true;
     M; p p / b p; copies=3 paperSize=9 hResolution=600 bits=2 height=6784"
  "m-tray-density;    vqtp30.ppd;  -o InputSlot=ManualFeed -o Density=4 -o TonerMode=true;
     M; p p p;     copies=1 paperSize=9 inputTray=1 density=0 bits=1 width=4736 height=6784"
)

# The first bytes of the stream of each dialect.
declare -A stream_start=(
  [C]=1bff2d313233343558
  [Z]=1b252d31323334355840504a4c0d0a
  [M]=1b252d3132333435584a5a4a5a
)

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

failures=0
for line in "${cases[@]}"; do
  IFS=';' read -r -d '' name ppd options dialect pages fields <<< "$line"
  name=$(trim "$name"); ppd=$(trim "$ppd"); options=$(trim "$options")
  dialect=$(trim "$dialect"); pages=$(trim "$pages"); fields=$(trim "$fields")
  stream=$VQ_TMP/$name.prn
  log=$VQ_TMP/$name.log

  # shellcheck disable=SC2086 # the options are words on purpose
  timeout 600 cupsfilter -c "$VQ_TMP/cups-files.conf" -p "$ppd_dir/$ppd" -m printer/velquin \
    $options -e "$sample" > "$stream" 2> "$log"
  status=$?
  problem=""
  if [ "$status" -ne 0 ]; then
    problem="cupsfilter exited with status $status"
  elif [ ! -s "$stream" ]; then
    problem="empty printer stream"
  else
    want=${stream_start[$dialect]}
    got=$(head -c $((${#want} / 2)) "$stream" | od -An -tx1 | tr -d ' \n')
    [ "$got" = "$want" ] || problem="stream starts with $got, not $want"
  fi

  if [ -z "$problem" ]; then
    errors=$(grep -E '^(ERROR|CRIT|ALERT|EMERG):' "$log")
    [ -z "$errors" ] || problem="a filter logged: $errors"
  fi

  if [ -z "$problem" ] && [ -n "$stream_check" ]; then
    # shellcheck disable=SC2086 # one word per field
    if ! "$stream_check" "$stream" "$dialect" "$pages" $fields > "$VQ_TMP/$name.check" 2>&1; then
      problem=$(cat "$VQ_TMP/$name.check")
    fi
  fi

  if [ -n "$problem" ]; then
    vq_log "FAIL $name ($ppd $options): $problem"
    grep -E '^(ERROR|WARNING|INFO: .*(exited|failed|crashed))' "$log" | tail -n 10 >&2
    failures=$((failures + 1))
  else
    vq_log "ok   $name ($ppd $options): $(stat -c %s "$stream") bytes $(cat "$VQ_TMP/$name.check" 2> /dev/null)"
  fi
done

[ "$failures" -eq 0 ] || vq_fail "$failures of ${#cases[@]} cases failed"
vq_log "all ${#cases[@]} cases passed"
