#!/bin/bash
# The Printer Application prints what the CUPS filter prints: for PWG raster documents of
# each dialect (two-sided, manual two-sided, collated copies, paper sources, vendor options)
# the stream of the app's file:// device equals the stream of rastertovelquin run with the
# model's PPD on the equivalent CUPS raster (the job time of PLATFORM_Z masked, and the
# 00 00 keep-alive fillers of a job that ran past 10 seconds left out); the sample PDF
# printed on a printer of each dialect decodes to its three pages.
#
# Usage: print_dialects.sh APP FILTER PPD_DIR APP_PAGES STREAM_CHECK SAMPLE_PDF DECODE
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 FILTER=$2 PPD_DIR=$3 PAGES_TOOL=$4 STREAM_CHECK=$5 SAMPLE=$6 DECODE=$7

va_begin
va_start_server

# One case a line, fields separated by ";": name; driver; PPD; page size; dpi; pages;
# copies; collate; sides; InputSlot position; the app's job options; the options CUPS gives
# the filter for the same job (PPD keywords); how the PWG document is written.
cases=(
  "c-duplex-collated; velquin-la31; vqla31.ppd; A4; 600; 3; 2; true; long; 0;
     -o sides=two-sided-long-edge -o copies=2 -o multiple-document-handling=separate-documents-collated-copies;
     Duplex=DuplexNoTumble Collate=true; gray8"
  "c-1200-letter-tray; velquin-lb44; vqlb44.ppd; Letter; 1200; 2; 1; false; short; 1;
     -o sides=two-sided-short-edge -o media-source=manual -o print-darkness=100 -o fine-halftone=true;
     Duplex=DuplexTumble InputSlot=ManualFeed Density=4 DPI1200=true; gray8"
  "z-manual-duplex-copies; velquin-rz41; vqrz41.ppd; A4; 600; 3; 2; false; long; 0;
     -o sides=two-sided-long-edge -o copies=2 -o multiple-document-handling=separate-documents-uncollated-copies;
     Duplex=DuplexNoTumble; gray8"
  "z-rz10-collated-a5; velquin-rz10; vqrz10.ppd; A5; 600; 3; 2; true; one; 2;
     -o copies=2 -o multiple-document-handling=separate-documents-collated-copies -o media-source=tray-1 -o toner-save=true -o fine-mode=true;
     Collate=true InputSlot=AutoFeed TonerMode=true FineMode=true; gray8"
  "m-manual-duplex-collated; velquin-tm10; vqtm10.ppd; A4; 600; 3; 2; true; one; 0;
     -o copies=2 -o multiple-document-handling=separate-documents-collated-copies -o manual-duplex=true -o blank-back-page=after-even-pages -o high-resolution-mode=true;
     Collate=true ManualDuplex=true outputorder=true DPI1200=true; gray8"
  "m-sides-as-manual-duplex; velquin-tm10; vqtm10.ppd; A4; 600; 3; 1; false; one; 0;
     -o sides=two-sided-long-edge;
     ManualDuplex=true; gray8"
  "z-duplex-unit; velquin-rz41; vqrz41.ppd+unit; A4; 600; 3; 1; false; long; 0;
     -o sides=two-sided-long-edge -o duplex-unit-installed=true;
     Duplex=DuplexNoTumble; gray8"
  "m-rotated-negative; velquin-tp30; vqtp30.ppd; A4; 600; 1; 1; false; one; 0;
     -o rotate-180=true -o negative-print=true -o print-darkness=-100;
     ImageRotation=true NegativePrint=true Density=0; gray8"
)

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }
# The stream with the job time of the PLATFORM_Z prologue masked.
masked() { LC_ALL=C sed -E '0,/@PJL JOBTIME=[0-9:]+/s//@PJL JOBTIME=masked/' "$1"; }
# same_but_fillers APP_STREAM FILTER_STREAM DIR DIALECT_LETTER: true when the two streams of
# a PLATFORM_C or PLATFORM_Z job differ only in their 00 00 separators. A job that computes
# for more than 10 seconds (a slow, loaded or sanitized build) sends the keep-alive filler,
# 00 00, wherever it is at that moment, in the app's stream and in the filter's alike.
same_but_fillers() {
  local dir=$3 s
  case $4 in c | z) ;; *) return 1 ;; esac
  for s in app:"$1" filter:"$2"; do
    "$DECODE" -q "${s#*:}" > /dev/null 2>&1 || return 1
    "$DECODE" "${s#*:}" > "$dir/${s%%:*}.list" 2> /dev/null &&
      python3 "$VA_SUPPORT_DIR/without_fillers.py" "${s#*:}" "$dir/${s%%:*}.list" \
        "$dir/${s%%:*}.bare" || return 1
  done
  cmp -s <(masked "$dir/app.bare") <(masked "$dir/filter.bare") || return 1
  va_log "note $(basename "$dir"): the streams differ only in 00 00 separators (keep-alive fillers)"
}

failures=0
for line in "${cases[@]}"; do
  IFS=';' read -r -d '' name driver ppd size dpi pages copies collate sides slot appopts filteropts kind <<< "$line"
  name=$(trim "$name"); driver=$(trim "$driver"); ppd=$(trim "$ppd"); size=$(trim "$size")
  dpi=$(trim "$dpi"); pages=$(trim "$pages"); copies=$(trim "$copies"); collate=$(trim "$collate")
  sides=$(trim "$sides"); slot=$(trim "$slot"); appopts=$(trim "$appopts")
  filteropts=$(trim "$filteropts"); kind=$(trim "$kind")
  dir=$VA_TMP/$name
  mkdir -p "$dir"
  # NAME.ppd+unit: the model's PPD with the duplex unit installed (what lpadmin -o
  # OptionDuplexUnit=Installed makes of the queue's PPD).
  ppdpath=$PPD_DIR/$ppd
  if [ "${ppd%+unit}" != "$ppd" ]; then
    ppdpath=$dir/${ppd%+unit}
    sed 's/^\*DefaultOptionDuplexUnit: NotInstalled/*DefaultOptionDuplexUnit: Installed/' \
      "$PPD_DIR/${ppd%+unit}" > "$ppdpath"
  fi
  black=""
  [ "$kind" = black1 ] && black=black1
  "$PAGES_TOOL" "$ppdpath" "$size" "$dpi" "$pages" "$copies" "$collate" "$sides" "$slot" \
    "$dir/$name.pwg" "$dir/$name.ras" $black || va_fail "$name: cannot write the pages"

  va_add_printer "$name" "$driver" "$dir/out"
  # shellcheck disable=SC2086 # the options are words on purpose
  id=$(va_submit "$name" "$dir/$name.pwg" $appopts) || va_fail "$name: submit failed"
  state=$(va_wait_job "$name" "$id" 300)
  problem=""
  app_stream=$(ls "$dir"/out/*.prn 2> /dev/null | head -n 1)
  if [ "$state" != completed ]; then
    problem="job $id ended $state"
  elif [ -z "$app_stream" ]; then
    problem="no stream from the app"
  else
    PPD=$ppdpath timeout 300 "$FILTER" "$id" root "$name.pwg" "$copies" "$filteropts" \
      "$dir/$name.ras" > "$dir/filter.prn" 2> "$dir/filter.log"
    if ! cmp -s <(masked "$app_stream") <(masked "$dir/filter.prn") &&
      ! same_but_fillers "$app_stream" "$dir/filter.prn" "$dir" "${name:0:1}"; then
      problem="the app's stream ($(stat -c %s "$app_stream") bytes) differs from the filter's ($(stat -c %s "$dir/filter.prn") bytes): $(cmp <(masked "$app_stream") <(masked "$dir/filter.prn") 2>&1 | head -n 1)"
    elif ! "$STREAM_CHECK" "$app_stream" "$(printf '%s' "${name:0:1}" | tr a-z A-Z)" any > "$dir/check.out" 2>&1; then
      problem="the stream does not decode: $(head -n 3 "$dir/check.out")"
    fi
  fi
  if [ -n "$problem" ]; then
    va_log "FAIL $name: $problem"
    failures=$((failures + 1))
  else
    va_log "ok   $name ($(stat -c %s "$app_stream") bytes)"
  fi
done

# The sample PDF on a printer of each dialect: three A4 pages, in order.
for p in "c-duplex-collated C 1 2 3" "z-manual-duplex-copies Z 1 2 3" "m-manual-duplex-collated M p p p"; do
  read -r name dialect want <<< "$p"
  rm -f "$VA_TMP/$name"/out/*.prn
  id=$(va_submit "$name" "$SAMPLE") || va_fail "$name: submit of the PDF failed"
  state=$(va_wait_job "$name" "$id" 300)
  stream=$(ls "$VA_TMP/$name"/out/*.prn 2> /dev/null | head -n 1)
  if [ "$state" != completed ] || [ -z "$stream" ]; then
    va_log "FAIL pdf on $name: job ended $state"
    failures=$((failures + 1))
  elif ! "$STREAM_CHECK" "$stream" "$dialect" "$want" width=4800 > "$VA_TMP/pdf.check" 2>&1 &&
    ! "$STREAM_CHECK" "$stream" "$dialect" "$want" > "$VA_TMP/pdf.check" 2>&1; then
    va_log "FAIL pdf on $name: $(head -n 3 "$VA_TMP/pdf.check")"
    failures=$((failures + 1))
  else
    va_log "ok   pdf on $name"
  fi
done

[ "$failures" -eq 0 ] || va_fail "$failures case(s) failed"
va_log "all cases passed"
