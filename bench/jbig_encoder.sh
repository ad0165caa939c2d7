#!/bin/sh
# Our JBIG encoder beside JBIG-KIT's on the text and photo pages of the whole-filter
# benchmark (A4 at 600 dpi, rendered by Ghostscript and screened by the filter), per
# dialect: the encoders alone on the same 1-bit page, the best of RUNS runs, on one core.
#   bench/jbig_encoder.sh [BUILD_DIR] [RUNS]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-7}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores"
for page in text photo; do
    gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=cups -dcupsColorSpace=18 -dcupsBitsPerColor=8 \
        -r600 -sPAPERSIZE=a4 -sOutputFile="$WORK/$page.ras" "bench/pages/$page.ps" > /dev/null 2>&1
    for dialect in C Z M; do
        case $dialect in
            C) model="Velquin LA31 Series" ;;
            Z) model="Velquin RZ41 Series" ;;
            M) model="Velquin TM10 Series" ;;
        esac
        printf '*PPD-Adobe: "4.3"\n*ModelName: "%s"\n*NickName: "%s"\n' "$model" "$model" \
            > "$WORK/bench.ppd"
        PPD="$WORK/bench.ppd" "$BUILD/filter/rastertovelquin" 1 bench bench 1 "" \
            "$WORK/$page.ras" > "$WORK/job.prn" 2> /dev/null
        rm -rf "$WORK/pic"
        "$BUILD/tools/decode/velquin-decode" -q --pbm -o "$WORK/pic" "$WORK/job.prn" > /dev/null
        echo "== $page page, PLATFORM_$dialect"
        taskset -c 0 "$BUILD/bench/jbig_encoder_bench" "$WORK/pic/page-001.pbm" "$dialect" "$RUNS"
    done
done
