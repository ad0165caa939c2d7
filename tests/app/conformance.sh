#!/bin/bash
# CUPS's IPP Everywhere conformance suite (ipp-everywhere.test with ipp-2.0.test and
# ipp-1.1.test) run with ipptool against one printer of the app, with the documents the
# suite names made here (Ghostscript, libcups). Every test must pass except those PAPPL 1.3.1
# itself fails; they are listed below with the reason.
#
# Usage: conformance.sh APP APP_PAGES PPD_DIR SAMPLE_PS
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 PAGES_TOOL=$2 PPD_DIR=$3 SAMPLE_PS=$4

# Failures of PAPPL 1.3.1 itself, by test name.
declare -A known=(
  # The Print-Job response lacks job-state-reasons when the job is held.
  ["Print-Job with job-hold-until"]=1
  # PAPPL reports neither overrides-supported nor preferred-attributes-supported, nor
  # print-rendering-intent-default/-supported, nor supplies for a driver without any.
  ["PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes"]=1
)

va_begin
docs=$VA_TMP/docs
mkdir -p "$docs"
cp /usr/share/cups/ipptool/ipp-everywhere.test /usr/share/cups/ipptool/ipp-2.0.test \
  /usr/share/cups/ipptool/ipp-1.1.test "$docs/" || va_fail "no ipptool suites (cups-ipp-utils)"

# The documents: two pages of the sample in A4 and US Letter as PDF and PostScript, a
# color and a gray JPEG, and PWG raster at 600 dpi in 8-bit gray (the one type the printers
# take); the suite skips the others.
gsq() { gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=2 "$@"; }
gsq -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA -sOutputFile="$docs/document-a4.pdf" "$SAMPLE_PS" &&
  gsq -sDEVICE=pdfwrite -sPAPERSIZE=letter -dFIXEDMEDIA -sOutputFile="$docs/document-letter.pdf" "$SAMPLE_PS" &&
  gsq -sDEVICE=ps2write -sPAPERSIZE=a4 -dFIXEDMEDIA -sOutputFile="$docs/document-a4.ps" "$SAMPLE_PS" &&
  gsq -sDEVICE=ps2write -sPAPERSIZE=letter -dFIXEDMEDIA -sOutputFile="$docs/document-letter.ps" "$SAMPLE_PS" &&
  gsq -dLastPage=1 -sDEVICE=jpeg -r50 -dDEVICEWIDTHPOINTS=432 -dDEVICEHEIGHTPOINTS=288 -dFIXEDMEDIA \
    -dPDFFitPage -sOutputFile="$docs/color.jpg" "$docs/document-a4.pdf" &&
  gsq -dLastPage=1 -sDEVICE=jpeggray -r50 -dDEVICEWIDTHPOINTS=432 -dDEVICEHEIGHTPOINTS=288 -dFIXEDMEDIA \
    -dPDFFitPage -sOutputFile="$docs/gray.jpg" "$docs/document-a4.pdf" ||
  va_fail "cannot make the documents"
pwgdir=$docs/pwg-raster-samples-600dpi/sgray-8
mkdir -p "$pwgdir"
pwg() { # NAME PAPER PAGES: a PWG raster at 600 dpi from the PDF of that paper
  gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage="$3" -sDEVICE=pwgraster -dcupsColorSpace=18 \
    -dcupsBitsPerColor=8 -r600 -sPAPERSIZE="$2" -dFIXEDMEDIA \
    -sOutputFile="$pwgdir/$1-sgray-8-600dpi.pwg" "$docs/document-$2.pdf"
}
pwg document-a4 a4 2 && pwg document-letter letter 2 && pwg onepage-a4 a4 1 &&
  pwg onepage-letter letter 1 || va_fail "cannot make the PWG raster samples"
for j in color gray; do
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 \
    -r600 -dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432 -dFIXEDMEDIA -dPDFFitPage \
    -sOutputFile="$pwgdir/$j.jpg-4x6-sgray-8-600dpi.pwg" "$docs/document-a4.pdf" ||
    va_fail "cannot make the 4x6 samples"
done

# ipptool gives up on the whole file when a FILE it names is missing, even in a test it
# skips: the raster types and resolutions the printers do not take get empty stand-ins.
grep -ho 'FILE pwg-raster-samples[^ ]*' "$docs/ipp-everywhere.test" | sed 's/^FILE //' |
  while read -r f; do
    [ -e "$docs/$f" ] || { mkdir -p "$docs/$(dirname "$f")" && : > "$docs/$f"; }
  done

va_start_server
va_add_printer everywhere velquin-rz41 "$VA_TMP/out"

cd "$docs" || exit 1
timeout 900 ipptool -t -I -V 2.0 -f document-a4.pdf \
  "ipp://localhost:$VA_PORT/ipp/print/everywhere" ipp-everywhere.test > "$VA_TMP/report.txt" 2>&1
grep -E '\[(PASS|FAIL|SKIP)\]' "$VA_TMP/report.txt" > "$VA_TMP/results.txt"
passed=$(grep -c '\[PASS\]' "$VA_TMP/results.txt")
unexpected=0
while IFS= read -r line; do
  name=$(printf '%s' "$line" | sed -E 's/^[[:space:]]*//; s/[[:space:]]*\[FAIL\].*$//')
  if [ -n "${known[$name]:-}" ]; then
    va_log "known PAPPL failure: $name"
  else
    va_log "FAIL: $name"
    unexpected=$((unexpected + 1))
  fi
done < <(grep '\[FAIL\]' "$VA_TMP/results.txt")
va_log "$passed tests passed"
[ "$passed" -gt 30 ] || { cat "$VA_TMP/report.txt" >&2; va_fail "the suite did not run"; }
if [ "$unexpected" -ne 0 ]; then
  grep -B2 -A12 '\[FAIL\]' "$VA_TMP/report.txt" | head -n 200 >&2
  va_fail "$unexpected unexpected failure(s)"
fi
