#!/bin/bash
# print-scaling for PostScript and PDF. A document of the paper's size prints the same page
# with auto as with none, pixel for pixel. A Letter page on an A4 printer, whose frame reaches
# beyond A4's width: with none the page is put unscaled on the middle of the paper (8.5
# points further left and 25 points higher than at the A4 page's place), and the frame is
# cut at the right edge of the printable area; with fill it is scaled up by 842/792 to
# cover the paper and centred, cut at both sides; with auto (the default) and fit the page
# is scaled down and the whole frame is there.
#
# Usage: print_scaling.sh APP DECODE
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 DECODE=$2

# frame_ps FILE WIDTH HEIGHT: a page of that size (points) with a 10-point frame whose right
# side runs from 585 to 595 points, beyond the printable width of A4 (585.5 points here).
frame_ps() {
  cat > "$1" <<PS
%!PS-Adobe-3.0
%%BoundingBox: 0 0 $2 $3
%%EndComments
<< /PageSize [$2 $3] >> setpagedevice
10 setlinewidth 100 100 moveto 590 100 lineto 590 700 lineto 100 700 lineto closepath stroke
showpage
PS
}
# print NAME FILE SCALING: prints FILE with that print-scaling; the stream is NAME.prn.
print() {
  local id
  id=$(va_submit a4 "$2" -o job-name="$1" -o print-scaling="$3") || va_fail "$1: submit failed"
  [ "$(va_wait_job a4 "$id" 120)" = completed ] || va_fail "$1: the job did not complete"
  [ -s "$VA_TMP/out/$1.prn" ] || va_fail "$1: no stream"
}
# The first page's marks: its leftmost column, top row and rightmost column, and its width,
# in pixels.
bounds() {
  rm -rf "$VA_TMP/pages" && mkdir "$VA_TMP/pages"
  "$DECODE" -q --pbm -o "$VA_TMP/pages" "$VA_TMP/out/$1.prn" > /dev/null || va_fail "$1: no picture"
  python3 "$VA_SUPPORT_DIR/pbm_bounds.py" "$VA_TMP/pages/page-001.pbm" || va_fail "$1: no bounds"
}
near() { [ $(( $1 > $2 ? $1 - $2 : $2 - $1 )) -le 3 ]; }  # A B: within 3 pixels

va_begin
va_start_server
va_add_printer a4 velquin-la31 "$VA_TMP/out"
frame_ps "$VA_TMP/a4.ps" 595 842
frame_ps "$VA_TMP/letter.ps" 612 792

print a4-auto "$VA_TMP/a4.ps" auto
print a4-none "$VA_TMP/a4.ps" none
for name in a4-auto a4-none; do
  mkdir -p "$VA_TMP/$name"
  "$DECODE" -q --pbm -o "$VA_TMP/$name" "$VA_TMP/out/$name.prn" > /dev/null ||
    va_fail "$name: no picture"
done
cmp -s "$VA_TMP/a4-auto/page-001.pbm" "$VA_TMP/a4-none/page-001.pbm" ||
  va_fail "an A4 page on A4 paper prints differently with auto and with none"
read -r a4_left a4_top _ _ <<< "$(bounds a4-none)"
va_log "ok   A4 on A4: auto and none give the same page (frame from column $a4_left, row $a4_top)"

# The Letter page as PostScript and as PDF.
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$VA_TMP/letter.pdf" \
  "$VA_TMP/letter.ps" || va_fail "cannot make the PDF"
for case in "none ps" "auto ps" "fit ps" "fill ps" "none pdf" "auto pdf" "fill pdf"; do
  read -r scaling kind <<< "$case"
  print "letter-$scaling-$kind" "$VA_TMP/letter.$kind" "$scaling"
  read -r left top edge width <<< "$(bounds "letter-$scaling-$kind")"
  case $scaling in
    none) [ "$edge" -ge $((width - 2)) ] ||
      va_fail "Letter $kind with none: the frame ends at column $edge of $width, not cut"
      # 8.5 and 25 points at 600 dpi.
      near "$left" $((a4_left - 71)) && near "$top" $((a4_top - 208)) ||
        va_fail "Letter $kind with none is not on the middle of the paper: the frame starts at column $left, row $top" ;;
    fill) [ "$edge" -ge $((width - 2)) ] ||
      va_fail "Letter $kind with fill: the frame ends at column $edge of $width, not cut"
      # Scaled by 842/792 and centred: the frame's outer corner, 95 points from the left and
      # 137 from the top on the A4 page, lands 21.82 and 44.51 points further out.
      near "$left" $((a4_left - 182)) && near "$top" $((a4_top - 371)) ||
        va_fail "Letter $kind with fill does not cover the paper: the frame starts at column $left, row $top" ;;
    *) [ "$edge" -lt $((width - 20)) ] ||
      va_fail "Letter $kind with $scaling: the frame reaches column $edge of $width" ;;
  esac
  va_log "ok   Letter $kind on A4 with $scaling: frame from column $left, row $top to column $edge of $width"
done
