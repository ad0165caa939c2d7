#!/bin/sh
# Page latency benchmark: how many milliseconds after a page's last raster line the page's
# first data bytes leave the built rastertovelquin, and its last ones. PAGES (6) text or photo
# pages at 600 dpi (Ghostscript's cups device) are written into the filter's standard input by
# bench/page_latency.cpp, each page's lines spread over PAGE_MS (300, about what Ghostscript
# takes for a photo page) and a pause of PAUSE_MS (400) before the next page, with the filter
# pinned to CORES (1 and 4; taskset -c 0-N). The table gives the median and the largest
# first-byte delay over the pages, and the median last-byte delay. A benchmark, not a test: it
# asserts nothing.
#
#   bench/page_latency.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
PAGES=${PAGES:-6}
PAGE_MS=${PAGE_MS:-300}
PAUSE_MS=${PAUSE_MS:-400}
CORES=${CORES:-"1 4"}
FILTER=$(readlink -f "$BUILD/filter/rastertovelquin")
TOOL=$(readlink -f "$BUILD/bench/page_latency")
WORK=${WORK:-$(mktemp -d)}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

. bench/bench_lib.sh

printf '%-10s %-6s %5s %9s %9s %9s\n' dialect page cores first_ms max_ms last_ms
for page in text photo; do
  render_job $page "$PAGES" "$WORK/job.ras"
  for dialect in C Z M; do
    ppd "$(model $dialect)" "$WORK/$dialect.ppd"
    for cores in $CORES; do
      [ "$cores" -gt "$(nproc)" ] && continue
      PPD="$WORK/$dialect.ppd" "$TOOL" --page-ms "$PAGE_MS" --pause-ms "$PAUSE_MS" "$WORK/job.ras" \
        /usr/bin/taskset -c 0-$((cores - 1)) "$FILTER" 1 bench bench 1 "" > "$WORK/out"
      # the last page's last bytes include the document end: only its first byte counts
      awk 'NR > 1 && $1 ~ /^[0-9]+$/ && $2 != "-" {print $2}' "$WORK/out" > "$WORK/first"
      awk 'NR > 1 && $1 ~ /^[0-9]+$/ && $3 != "-" {print $3}' "$WORK/out" | sed '$d' > "$WORK/last"
      printf '%-10s %-6s %5s %9s %9s %9s\n' "PLATFORM_$dialect" $page $cores "$(median < "$WORK/first")" \
        "$(sort -g "$WORK/first" | tail -1)" "$(median < "$WORK/last")"
    done
  done
  rm -f "$WORK/job.ras"
done
echo "cores: $(nproc) on the machine; lines over ${PAGE_MS} ms a page, ${PAUSE_MS} ms between pages"
