#!/bin/bash
# The whole print chain of a PDF beside foo2zjs's: Ghostscript's cups device (8-bit gray, as
# the CUPS chain renders for the filter) piped into rastertovelquin, against Ghostscript's
# pbmraw device (1-bit, Ghostscript screens) piped into foo2zjs (the Debian driver of another
# JBIG printer family), both at 600 dpi on A4, both pipelines on the same cores (taskset -c),
# turn about. Prints the median wall time of RUNS runs and the ratio of the medians
# (rastertovelquin chain / foo2zjs chain), for a 20-page text PDF and a 5-page photo PDF.
# A benchmark, not a test: it asserts nothing.
#
#   bench/gs_chain.sh [BUILD_DIR] [RUNS] [CORES]      e.g. bench/gs_chain.sh build 7 0-3
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-5}
CORES=${3:-0-3}
FILTER=$BUILD/filter/rastertovelquin
[ -x "$FILTER" ] || { echo "gs_chain.sh: no filter in $BUILD" >&2; exit 1; }
command -v foo2zjs > /dev/null || { echo "gs_chain.sh: foo2zjs is not installed" >&2; exit 1; }
WORK=$(mktemp -d /tmp/velquin-chain.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
. bench/bench_lib.sh

ppd "$(model C)" "$WORK/c.ppd"
for doc in "text 20" "photo 5"; do
  set -- $doc
  repeat_page "$1" "$2" "$WORK/$1.ps"
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 \
    -sOutputFile="$WORK/$1$2.pdf" "$WORK/$1.ps" > /dev/null 2>&1
done

gs_args=(-q -dSAFER -dNOPAUSE -dBATCH -dNOINTERPOLATE -dFIXEDMEDIA -r600x600
  -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -sOutputFile=-)
ours() {  # pdf
  taskset -c "$CORES" sh -c '"$0" "$@" 2> /dev/null | PPD="'"$WORK/c.ppd"'" "'"$FILTER"'" 1 bench bench 1 "" > /dev/null 2>&1' \
    gs "${gs_args[@]}" -sDEVICE=cups -dcupsBitsPerColor=8 -dcupsColorOrder=0 \
    -dcupsColorSpace=18 "$1"
}
theirs() {  # pdf
  taskset -c "$CORES" sh -c '"$0" "$@" 2> /dev/null | foo2zjs -r600x600 -p9 -z0 > /dev/null 2>&1' \
    gs "${gs_args[@]}" -sDEVICE=pbmraw "$1"
}
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}

echo "cores $CORES ($(nproc) on the machine), $RUNS runs each, median seconds"
printf '%-10s %12s %12s %8s\n' document ours foo2zjs ratio
for pdf in text20 photo5; do
  : > "$WORK/ours" && : > "$WORK/theirs"
  for _ in $(seq 1 "$RUNS"); do
    seconds ours "$WORK/$pdf.pdf" >> "$WORK/ours"
    seconds theirs "$WORK/$pdf.pdf" >> "$WORK/theirs"
  done
  a=$(median < "$WORK/ours") b=$(median < "$WORK/theirs")
  printf '%-10s %12s %12s %8.2f\n' "$pdf" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')"
done
