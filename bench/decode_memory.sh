#!/bin/sh
# Decoder memory benchmark: prints a job of many nearly blank A4 pages (one line of text
# each, rendered by Ghostscript's cups device and piped through the built rastertovelquin)
# for each dialect, then lets velquin-decode check it and write every page as a PNG, and
# prints its time and peak resident memory beside the size of one page's bitmap. The
# decoder writes each picture when its page ends and drops the bitmap, so the peak stays
# near one page (the JBIG decoder's plane and its copy) whatever the number of pages.
#
#   bench/decode_memory.sh [BUILD_DIR] [PAGES]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
PAGES=${2:-100}
FILTER=$BUILD/filter/rastertovelquin
DECODE=$BUILD/tools/decode/velquin-decode
WORK=${WORK:-$(mktemp -d)}
trap 'rm -rf "$WORK"' EXIT

cat > "$WORK/pages.ps" <<PS
%!PS
/Helvetica findfont 10 scalefont setfont
1 1 $PAGES { /n exch def 72 720 moveto (Page ) show n 5 string cvs show showpage } for
PS

printf '%-10s %5s %6s %10s %8s %8s %9s\n' dialect dpi pages stream_kB decode_s rss_MB page_MB
for job in "C 600 Velquin LA31 Series" "C 1200 Velquin LA31 Series" "Z 600 Velquin RZ41 Series" \
  "M 600 Velquin TM10 Series"; do
  set -- $job
  dialect=$1 dpi=$2
  shift 2
  model="$*"
  cat > "$WORK/job.ppd" <<PPD
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "BENCH.PPD"
*Manufacturer: "Velquin"
*Product: "(bench)"
*ModelName: "$model"
*NickName: "$model"
*ShortNickName: "bench"
PPD
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=cups -dcupsColorSpace=18 -dcupsBitsPerColor=8 \
    -r$dpi -sPAPERSIZE=a4 -sOutputFile=- "$WORK/pages.ps" 2> /dev/null |
    PPD="$WORK/job.ppd" "$FILTER" 1 bench bench 1 "Resolution=${dpi}dpi" > "$WORK/job.prn" 2> /dev/null
  rm -rf "$WORK/pic"
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$DECODE" -q --png -o "$WORK/pic" "$WORK/job.prn" \
    > "$WORK/listing" || true
  # one page's bitmap: width x height of the first page's summary, at its depth
  page=$(awk '/^=== page 1[: ]/ { for (i = 1; i <= NF; i++) if ($i == "x" && !w) {
      w = $(i - 1); h = $(i + 1); b = $(i + 4) } }
    END { printf "%.1f", (w * b + 7) / 8 * h / 1048576 }' "$WORK/listing")
  printf '%-10s %5s %6s %10s %8s %8s %9s\n' "PLATFORM_$dialect" $dpi \
    "$(grep -c '^=== page' "$WORK/listing")" "$(($(wc -c < "$WORK/job.prn") / 1024))" \
    "$(awk '{print $1}' "$WORK/time")" "$(awk '{printf "%.1f", $2 / 1024}' "$WORK/time")" "$page"
done
