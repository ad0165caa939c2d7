#!/bin/sh
# What a long options text costs: a job of 40 small pages (A6, rendered by Ghostscript) run
# through the built filter with no options and with 230 options of 250 escaped quotes each
# (about 115 KB, which any user can submit through CUPS). The text is parsed once per job,
# so the two times should differ by a fraction of a second.
#   bench/options_cost.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
FILTER=$BUILD/filter/rastertovelquin
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cat > "$WORK/pages.ps" <<'PS'
%!PS
/Helvetica findfont 24 scalefont setfont
1 1 40 { 20 380 moveto (Page ) show 3 string cvs show showpage } for
PS
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=cups -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r600 \
   -dDEVICEWIDTHPOINTS=298 -dDEVICEHEIGHTPOINTS=420 -dFIXEDMEDIA \
   -sOutputFile="$WORK/job.ras" "$WORK/pages.ps" > /dev/null 2>&1
cat > "$WORK/bench.ppd" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "BENCH.PPD"
*Manufacturer: "Velquin"
*Product: "(bench)"
*ModelName: "Velquin RZ41 Series"
*NickName: "Velquin RZ41 Series"
*ShortNickName: "bench"
PPD
long=$(awk 'BEGIN { for (i = 0; i < 230; i++) { printf " filler%d=", i;
                    for (q = 0; q < 250; q++) printf "\\\""; } }')

run() {  # label options
  start=$(date +%s.%N)
  PPD="$WORK/bench.ppd" TMPDIR="$WORK" "$FILTER" 1 user title 1 "$2" "$WORK/job.ras" \
      > /dev/null 2> "$WORK/err" || { echo "filter failed:"; tail -3 "$WORK/err"; exit 1; }
  end=$(date +%s.%N)
  printf '%-28s %8.3f s\n' "$1" "$(echo "$end - $start" | bc)"
}
echo "40 A6 pages, PLATFORM_Z"
run "no options" ""
run "$(printf '%s' "$long" | wc -c) bytes of options" "$long"
