#!/bin/sh
# Pipe-against-file benchmark: the built rastertovelquin on a PAGES-page (20) raster stream
# at 600 dpi (text or photo pages, rendered by Ghostscript's cups device), for each dialect,
# once given the raster as a file and once reading it from a pipe (cat into its standard
# input, as the filter before it in a CUPS chain writes), both pinned to the same CORES
# (4; taskset -c 0-N). The two runs are made side by side, alternating, RUNS times (5); the
# table gives the median of each and the median of the ratios pipe / file of the pairs, and
# the peak resident memory of the pipe run beside one gray page at 600 dpi. With OLD set to
# another build's filter, that filter's pipe run is timed in the same pairs as well, and
# its ratio to this build's file run is given. A benchmark, not a test: it asserts nothing.
#
#   bench/pipe_input.sh [BUILD_DIR] [RUNS]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-5}
PAGES=${PAGES:-20}
CORES=${CORES:-4}
FILTER=$(readlink -f "$BUILD/filter/rastertovelquin")
OLD=${OLD:-}
WORK=${WORK:-$(mktemp -d)}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
[ "$CORES" -gt "$(nproc)" ] && CORES=$(nproc)
PIN="taskset -c 0-$((CORES - 1))"

. bench/bench_lib.sh

# One timed run: prints "wall rss_kb".
run() {  # file|pipe filter
  if [ "$1" = file ]; then
    /usr/bin/time -f "%e %M" -o "$WORK/time" $PIN "$2" 1 bench bench 1 "" "$WORK/job.ras" \
      > /dev/null 2> /dev/null || true
  else
    /usr/bin/time -f "%e %M" -o "$WORK/time" $PIN sh -c 'cat "$1" | "$2" 1 bench bench 1 ""' \
      sh "$WORK/job.ras" "$2" > /dev/null 2> /dev/null || true
  fi
  cat "$WORK/time"
}

printf '%-10s %-6s %5s %8s %8s %10s %7s' dialect page cores file_s pipe_s pipe/file rss/gr
[ -n "$OLD" ] && printf ' %8s %14s' old_pipe old_pipe/file
echo
for page in text photo; do
  render_job $page "$PAGES" "$WORK/job.ras"
  for dialect in C Z M; do
    ppd "$(model $dialect)" "$WORK/$dialect.ppd"
    export PPD="$WORK/$dialect.ppd"
    : > "$WORK/file" ; : > "$WORK/pipe"; : > "$WORK/ratio"; : > "$WORK/old"; : > "$WORK/oldratio"
    rss=0
    i=0
    while [ $i -lt "$RUNS" ]; do
      set -- $(run file "$FILTER"); f=$1
      set -- $(run pipe "$FILTER"); p=$1; rss=$2
      echo "$f" >> "$WORK/file"; echo "$p" >> "$WORK/pipe"
      echo "$p $f" | awk '{printf "%.4f\n", $1 / $2}' >> "$WORK/ratio"
      if [ -n "$OLD" ]; then
        set -- $(run pipe "$OLD"); o=$1
        echo "$o" >> "$WORK/old"
        echo "$o $f" | awk '{printf "%.4f\n", $1 / $2}' >> "$WORK/oldratio"
      fi
      i=$((i + 1))
    done
    # one gray page: the printable width x height at 600 dpi
    gray_kb=$(awk -v d=$dialect 'BEGIN {w = (d == "C") ? 4800 : 4736; print w * 6780 / 1024}')
    printf '%-10s %-6s %5s %8s %8s %10s %7s' "PLATFORM_$dialect" $page "$CORES" \
      "$(median < "$WORK/file")" "$(median < "$WORK/pipe")" "$(median < "$WORK/ratio")" \
      "$(echo "$rss $gray_kb" | awk '{printf "%.2f", $1 / $2}')"
    [ -n "$OLD" ] && printf ' %8s %14s' "$(median < "$WORK/old")" "$(median < "$WORK/oldratio")"
    echo
  done
  rm -f "$WORK/job.ras" "$WORK/job.ps"
done
echo "cores: $(nproc) on the machine, $CORES used ($PIN); pipe: cat | filter; medians of $RUNS pairs"
