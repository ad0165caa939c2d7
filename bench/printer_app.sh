#!/bin/bash
# Printer Application benchmark: the bundled sample PDF (three A4 pages, build/samples/
# sample.pdf) printed through velquin-printer-app to a file:// printer, from the submission
# (the app's submit sub-command) to the last byte of the printer stream on the device (the
# stream file's modification time) and to the job's completed state (Get-Job-Attributes
# polled every 20 ms); beside it the CUPS chain for the same document and model: cupsfilter
# running the system's filters (pdftopdf, Ghostscript's gstoraster) and the build's
# rastertovelquin with the model's PPD, the whole run timed. One model per dialect, 600 dpi,
# the best and the median of RUNS runs. A benchmark, not a test: it asserts nothing.
#
#   bench/printer_app.sh [BUILD_DIR] [RUNS]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$root/$BUILD ;; esac
RUNS=${2:-5}
APP=$BUILD/app/velquin-printer-app
FILTER=$BUILD/filter/rastertovelquin
DECODE=$BUILD/tools/decode/velquin-decode
SAMPLE=$BUILD/samples/sample.pdf
PPD_DIR=$BUILD/ppd
for f in "$APP" "$FILTER" "$DECODE" "$SAMPLE"; do
  [ -e "$f" ] || { echo "printer_app.sh: $f is missing; run scripts/build.sh first" >&2; exit 1; }
done
command -v cupsfilter > /dev/null || { echo "printer_app.sh: cupsfilter is missing" >&2; exit 1; }

VA_HERE=$root/tests/app
. "$VA_HERE/app_harness.sh"
va_begin
va_start_server -o log-level=warn

# The filter tree cupsfilter takes its filters from, as scripts/print-sample.sh makes it.
mkdir -p "$VA_TMP/serverbin/filter"
for f in "$(cups-config --serverbin 2> /dev/null || echo /usr/lib/cups)"/filter/*; do
  ln -s "$f" "$VA_TMP/serverbin/filter/"
done
ln -sf "$FILTER" "$VA_TMP/serverbin/filter/rastertovelquin"
printf 'ServerBin %s\nDataDir /usr/share/cups\n' "$VA_TMP/serverbin" > "$VA_TMP/cups-files.conf"

now() { date +%s.%N; }
# Seconds between two time stamps, in milliseconds.
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
# The best and the median of the numbers on standard input: "BEST MEDIAN".
stats() { sort -n | awk '{ v[NR] = $1 } END { printf "%d %d", v[1], v[int((NR + 1) / 2)] }'; }

state_of() { # PRINTER JOB
  ipptool -T 5 -tv -d "job_id=$2" "ipp://localhost:$VA_PORT/ipp/print/$1" \
    "$VA_HERE/job_state.test" 2> /dev/null | sed -n 's/^ *job-state (enum) = //p' | head -n 1
}

rows=()
for m in "C la31" "Z rz41" "M tm10"; do
  read -r dialect model <<< "$m"
  ppd=$PPD_DIR/vq$model.ppd
  out=$VA_TMP/out-$model
  va_add_printer "$model" "velquin-$model" "$out"
  : > "$VA_TMP/last.$model"
  : > "$VA_TMP/done.$model"
  : > "$VA_TMP/chain.$model"
  for run in $(seq 1 "$RUNS"); do
    rm -f "$out"/*.prn
    t0=$(now)
    id=$(va_submit "$model" "$SAMPLE") || va_fail "submit failed"
    while :; do
      state=$(state_of "$model" "$id")
      case $state in completed | aborted | canceled) break ;; esac
      sleep 0.02
    done
    t1=$(now)
    [ "$state" = completed ] || va_fail "job $id on $model ended $state"
    stream=$out/sample.pdf.prn
    ms "$t0" "$(stat -c %.9Y "$stream")" >> "$VA_TMP/last.$model"
    echo >> "$VA_TMP/last.$model"
    ms "$t0" "$t1" >> "$VA_TMP/done.$model"
    echo >> "$VA_TMP/done.$model"
    app_bytes=$(stat -c %s "$stream")
    "$DECODE" -q "$stream" > /dev/null 2>&1 || va_fail "the app's stream for $model does not decode"

    t0=$(now)
    cupsfilter -c "$VA_TMP/cups-files.conf" -p "$ppd" -m printer/velquin -e "$SAMPLE" \
      > "$VA_TMP/chain.prn" 2> "$VA_TMP/chain.log" || va_fail "cupsfilter failed for $model"
    t1=$(now)
    ms "$t0" "$t1" >> "$VA_TMP/chain.$model"
    echo >> "$VA_TMP/chain.$model"
    chain_bytes=$(stat -c %s "$VA_TMP/chain.prn")
    "$DECODE" -q "$VA_TMP/chain.prn" > /dev/null 2>&1 || va_fail "the chain's stream for $model does not decode"
  done
  read -r last_best last_med < <(stats < "$VA_TMP/last.$model")
  read -r done_best done_med < <(stats < "$VA_TMP/done.$model")
  read -r chain_best chain_med < <(stats < "$VA_TMP/chain.$model")
  ratio=$(awk -v a="$last_med" -v b="$chain_med" 'BEGIN { printf "%.2f", a / b }')
  rows+=("$(printf '%-8s %-10s %13s %13s %13s %7s %9s %9s' "$dialect" "velquin-$model" \
    "$last_best / $last_med" "$done_best / $done_med" "$chain_best / $chain_med" "$ratio" \
    "$app_bytes" "$chain_bytes")")
done

echo "Sample PDF (3 A4 pages, 600 dpi), $RUNS runs each, times in ms as best / median"
printf '%-8s %-10s %13s %13s %13s %7s %9s %9s\n' dialect driver "app last byte" \
  "app completed" cupsfilter "app/cf" "app bytes" "cf bytes"
for r in "${rows[@]}"; do echo "$r"; done
