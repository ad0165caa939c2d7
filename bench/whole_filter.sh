#!/bin/sh
# Whole-filter benchmark: runs the built rastertovelquin on real raster pages (text, vector
# graphics, a photograph; A4, rendered by Ghostscript's cups device) for each dialect at 600
# and 1200 dpi, and prints per page the wall and CPU time and the peak resident memory beside
# the JBIG-only baseline (JBIG-KIT's pbmtojbg encoding the same bitmap with the dialect's
# settings) and the size of the gray page.
#
# Then multi-page jobs: PAGES (20) text or photo pages in one raster stream at 600 dpi, for
# each dialect, with the filter on 1, 2 and 4 cores (taskset -c 0, 0-1, 0-3; counts above
# the machine's are left out). Two baselines encode the same 1-bit pages, taken from the
# filter's own output by velquin-decode --pbm, on one core: foo2zjs (the Debian driver of
# another printer family, which also JBIG-encodes PBM pages) on the whole page stream, and
# JBIG-KIT's pbmtojbg page by page with the dialect's settings. The table gives the times,
# the ratios filter / foo2zjs and filter / JBIG-KIT, and the job's peak resident memory
# beside one gray page at 600 dpi.
#
#   bench/whole_filter.sh [BUILD_DIR] [RUNS]
#
# The single pages run on one core (taskset -c 0) unless CORES=all is set; the best of RUNS
# runs counts. PAGES=0 leaves out the multi-page jobs, SINGLE=no the single pages.
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-3}
PAGES=${PAGES:-20}
FILTER=$BUILD/filter/rastertovelquin
DECODE=$BUILD/tools/decode/velquin-decode
WORK=${WORK:-$(mktemp -d)}
trap 'rm -rf "$WORK"' EXIT
PIN="taskset -c 0"
[ "${CORES:-one}" = all ] && PIN=""

. bench/bench_lib.sh

settings() {  # dialect dpi: sets model and jbig (pbmtojbg's options for the dialect)
  case $1 in
    C) model="Velquin LA31 Series"; stripe=$([ "$2" = 600 ] && echo 768 || echo 384)
       jbig="-s $stripe -m 8 -o 0 -p 8" ;;
    Z) model="Velquin RZ41 Series"; jbig="-s 256 -m 0 -o 3 -p 88" ;;
    M) model="Velquin TM10 Series"; jbig="-s 256 -m 0 -o 3 -p 92" ;;
  esac
}

gray_mb() {  # dialect dpi: the gray page the filter holds, printable width x height
  awk -v d="$1" -v r="$2" 'BEGIN {
    w = (d == "C") ? 4800 : 4736; h = 6780;
    if (d == "C" && r == 1200) { w *= 2; h *= 2 }
    printf "%.1f", w * h / 1048576 }'
}

ratio() {  # a b: a / b with two decimals
  echo "$1 $2" | awk '{printf "%.2f", $1 / $2}'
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

single_pages() {
  printf '%-10s %5s %-9s %9s %9s %9s %9s %7s %9s %7s\n' dialect dpi page filter_s cpu_s jbig_s \
    ratio rss_MB gray_MB rss/gr
  for dpi in 600 1200; do
    for page in text graphics photo; do
      gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=cups -dcupsColorSpace=18 -dcupsBitsPerColor=8 \
        -r$dpi -sPAPERSIZE=a4 -sOutputFile="$WORK/$page-$dpi.ras" "bench/pages/$page.ps" > /dev/null 2>&1
      for dialect in C Z M; do
        settings $dialect $dpi
        ppd "$model" "$WORK/$dialect.ppd"
        set -- $(PPD="$WORK/$dialect.ppd" best $PIN "$FILTER" 1 bench bench 1 "" "$WORK/$page-$dpi.ras")
        wall=$1 cpu=$2 rss=$3
        PPD="$WORK/$dialect.ppd" "$FILTER" 1 bench bench 1 "" "$WORK/$page-$dpi.ras" > "$WORK/job.prn" 2> /dev/null
        rm -rf "$WORK/pic" && mkdir -p "$WORK/pic"
        "$DECODE" -q --pbm -o "$WORK/pic" "$WORK/job.prn" > /dev/null
        set -- $(best $PIN pbmtojbg -q $jbig "$WORK/pic/page-001.pbm" "$WORK/page.jbg")
        jwall=$1
        gray=$(gray_mb $dialect $dpi)
        printf '%-10s %5s %-9s %9s %9s %9s %9s %7.1f %9s %7s\n' "PLATFORM_$dialect" $dpi $page $wall $cpu \
          $jwall "$(ratio $wall $jwall)" "$(echo "$rss" | awk '{print $1 / 1024}')" $gray \
          "$(ratio $rss $(echo $gray | awk '{print $1 * 1024}'))"
      done
    done
  done
  echo "cores: $(nproc), filter on ${PIN:-all cores}"
}

multi_pages() {
  echo
  echo "$PAGES-page jobs at 600 dpi; baselines on one core on the same 1-bit pages"
  printf '%-10s %-6s %5s %9s %9s %9s %8s %8s %7s %7s\n' dialect page cores filter_s foo2zjs_s \
    jbig_s /foo2zjs /jbig rss_MB rss/gr
  for page in text photo; do
    # one raster stream of PAGES pages: the page's PostScript PAGES times over
    render_job $page "$PAGES" "$WORK/job.ras"
    for dialect in C Z M; do
      settings $dialect 600
      ppd "$model" "$WORK/$dialect.ppd"
      # the baselines' pages: the filter's own bitmaps as PBM, one file per page and one stream
      PPD="$WORK/$dialect.ppd" "$FILTER" 1 bench bench 1 "" "$WORK/job.ras" > "$WORK/job.prn" 2> /dev/null
      rm -rf "$WORK/pic" && mkdir -p "$WORK/pic"
      "$DECODE" -q --pbm -o "$WORK/pic" "$WORK/job.prn" > /dev/null
      cat "$WORK/pic"/page-*.pbm > "$WORK/pages.pbm"
      size=$(sed -n 2p "$WORK/pic/page-001.pbm" | awk '{print $1 "x" $2}')
      set -- $(best taskset -c 0 sh -c 'exec foo2zjs -r600x600 -g"$1" -p9 < "$2"' foo2zjs "$size" \
        "$WORK/pages.pbm")
      fwall=$1
      set -- $(best taskset -c 0 sh -c 'for f in "$1"/page-*.pbm; do pbmtojbg -q $2 "$f" "$3"; done' \
        pbmtojbg "$WORK/pic" "$jbig" "$WORK/page.jbg")
      jwall=$1
      gray=$(gray_mb $dialect 600)
      for cores in 1 2 4; do
        [ $cores -gt "$(nproc)" ] && continue
        set -- $(PPD="$WORK/$dialect.ppd" best taskset -c 0-$((cores - 1)) "$FILTER" 1 bench bench 1 "" \
          "$WORK/job.ras")
        wall=$1 rss=$3
        printf '%-10s %-6s %5s %9s %9s %9s %8s %8s %7.1f %7s\n' "PLATFORM_$dialect" $page $cores \
          $wall $fwall $jwall "$(ratio $wall $fwall)" "$(ratio $wall $jwall)" \
          "$(echo "$rss" | awk '{print $1 / 1024}')" "$(ratio $rss $(echo $gray | awk '{print $1 * 1024}'))"
      done
    done
    rm -f "$WORK/job.ras" "$WORK/job.ps" "$WORK/pages.pbm"
  done
  echo "cores: $(nproc); rss/gr: peak resident memory of the job / one gray page at 600 dpi"
}

[ "${SINGLE:-yes}" = no ] || single_pages
[ "$PAGES" -gt 0 ] && multi_pages
exit 0
