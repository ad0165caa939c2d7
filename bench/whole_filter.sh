#!/bin/sh
# Whole-filter benchmark: runs the built rastertovelquin on real raster pages (text, vector
# graphics, a photograph; A4, rendered by Ghostscript's cups device) for each dialect at 600
# and 1200 dpi, and prints per page the wall and CPU time and the peak resident memory beside
# the JBIG-only baseline (JBIG-KIT's pbmtojbg encoding the same bitmap with the dialect's
# settings) and the size of the gray page.
#
#   bench/whole_filter.sh [BUILD_DIR] [RUNS]
#
# The filter runs on one core (taskset -c 0) unless CORES=all is set; the best of RUNS runs
# counts.
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-3}
FILTER=$BUILD/filter/rastertovelquin
DECODE=$BUILD/tools/decode/velquin-decode
WORK=${WORK:-$(mktemp -d)}
trap 'rm -rf "$WORK"' EXIT
PIN="taskset -c 0"
[ "${CORES:-one}" = all ] && PIN=""

ppd() {  # model file
  cat > "$2" <<PPD
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "BENCH.PPD"
*Manufacturer: "Velquin"
*Product: "(bench)"
*ModelName: "$1"
*NickName: "$1"
*ShortNickName: "bench"
PPD
}

best() {  # command...: prints "wall cpu rss_kb" of the fastest run
  bestline=""
  i=0
  while [ $i -lt "$RUNS" ]; do
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" > "$WORK/out" 2> /dev/null || true
    line=$(awk '{printf "%.3f %.3f %d", $1, $2 + $3, $4}' "$WORK/time")
    if [ -z "$bestline" ] || [ "$(echo "$line $bestline" | awk '{print ($1 < $4)}')" = 1 ]; then
      bestline=$line
    fi
    i=$((i + 1))
  done
  echo "$bestline"
}

printf '%-10s %5s %-9s %9s %9s %9s %9s %7s %9s %7s\n' dialect dpi page filter_s cpu_s jbig_s \
  ratio rss_MB gray_MB rss/gr
for dpi in 600 1200; do
  for page in text graphics photo; do
    gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=cups -dcupsColorSpace=18 -dcupsBitsPerColor=8 \
      -r$dpi -sPAPERSIZE=a4 -sOutputFile="$WORK/$page-$dpi.ras" "bench/pages/$page.ps" > /dev/null 2>&1
    for dialect in C Z M; do
      case $dialect in
        C) model="Velquin LA31 Series"; stripe=$([ $dpi = 600 ] && echo 768 || echo 384)
           jbig="-s $stripe -m 8 -o 0 -p 8" ;;
        Z) model="Velquin RZ41 Series"; jbig="-s 256 -m 0 -o 3 -p 88" ;;
        M) model="Velquin TM10 Series"; jbig="-s 256 -m 0 -o 3 -p 92" ;;
      esac
      ppd "$model" "$WORK/$dialect.ppd"
      set -- $(PPD="$WORK/$dialect.ppd" best $PIN "$FILTER" 1 bench bench 1 "" "$WORK/$page-$dpi.ras")
      wall=$1 cpu=$2 rss=$3
      PPD="$WORK/$dialect.ppd" "$FILTER" 1 bench bench 1 "" "$WORK/$page-$dpi.ras" > "$WORK/job.prn" 2> /dev/null
      rm -rf "$WORK/pic" && mkdir -p "$WORK/pic"
      "$DECODE" -q --pbm -o "$WORK/pic" "$WORK/job.prn" > /dev/null
      set -- $(best $PIN pbmtojbg -q $jbig "$WORK/pic/page-001.pbm" "$WORK/page.jbg")
      jwall=$1
      # the gray page the filter holds: printable width x height of the page at this resolution
      gray=$(awk -v d=$dialect -v r=$dpi 'BEGIN {
        w = (d == "C") ? 4800 : 4736; h = 6780;
        if (d == "C" && r == 1200) { w *= 2; h *= 2 }
        printf "%.1f", w * h / 1048576 }')
      printf '%-10s %5s %-9s %9s %9s %9s %9s %7.1f %9s %7s\n' "PLATFORM_$dialect" $dpi $page $wall $cpu \
        $jwall "$(echo "$wall $jwall" | awk '{printf "%.2f", $1 / $2}')" \
        "$(echo "$rss" | awk '{print $1 / 1024}')" $gray \
        "$(echo "$rss $gray" | awk '{printf "%.2f", $1 / 1024 / $2}')"
    done
  done
done
echo "cores: $(nproc), filter on ${PIN:-all cores}"
