#!/bin/bash
# JPEG and PNG documents on a model with 600 and 1200 dpi print at the resolution a PDF of
# the same print quality prints at: 600 dpi for draft and normal, 1200 dpi for high, and
# the printer's default quality where the job gives none. PAPPL itself renders images for
# "normal" at 1200 dpi on such a model; the driver halves those pages.
#
# Usage: image_resolution.sh APP DECODE SAMPLE_PDF
set -u
VA_HERE=$(cd "$(dirname "$0")" && pwd)
. "$VA_HERE/app_harness.sh"
APP=$1 DECODE=$2 SAMPLE=$3

va_begin
va_start_server
va_add_printer la velquin-la31 "$VA_TMP/out"
gsq() { gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=1 -r72 "$@"; }
gsq -sDEVICE=jpeggray -sOutputFile="$VA_TMP/page.jpg" "$SAMPLE" &&
  gsq -sDEVICE=pnggray -sOutputFile="$VA_TMP/page.png" "$SAMPLE" || va_fail "no images"
cp "$SAMPLE" "$VA_TMP/page.pdf"

# geometry NAME: "WIDTHxHEIGHT@RES" of the first page of the job's stream.
geometry() {
  "$DECODE" "$VA_TMP/out/$1.prn" 2> /dev/null |
    sed -n 's/^=== page 1 .*, \([0-9]*\) x \([0-9]*\) dots .*resolution \([0-9]*\)\/.*/\1x\2@\3/p'
}
# print NAME FILE [OPTION...]: prints FILE as job NAME and prints its page geometry.
print() {
  local name=$1 file=$2 id
  shift 2
  id=$(va_submit la "$VA_TMP/$file" -o job-name="$name" "$@") || va_fail "submit of $name"
  [ "$(va_wait_job la "$id" 300)" = completed ] || va_fail "$name did not complete"
  geometry "$name"
}

pdf600=$(print pdf-normal page.pdf -o print-quality=normal)
pdf1200=$(print pdf-high page.pdf -o print-quality=high)
case $pdf600 in *@60) ;; *) va_fail "the PDF at normal quality is $pdf600" ;; esac
case $pdf1200 in *@120) ;; *) va_fail "the PDF at high quality is $pdf1200" ;; esac
for file in page.jpg page.png; do
  for quality in draft normal high; do
    want=$pdf600
    [ "$quality" = high ] && want=$pdf1200
    got=$(print "$file-$quality" "$file" -o print-quality=$quality)
    [ "$got" = "$want" ] || va_fail "$file at $quality quality is $got, not $want like the PDF"
  done
  va_log "ok   $file: $pdf600 at draft and normal, $pdf1200 at high"
done
# The printer's default quality counts where the job gives none.
va_app modify -d la -o print-quality=high > /dev/null || va_fail "modify"
for file in page.pdf page.jpg; do
  got=$(print "$file-default" "$file")
  [ "$got" = "$pdf1200" ] || va_fail "$file with the printer's default high is $got, not $pdf1200"
done
va_log "ok   the printer's default quality high gives $pdf1200"
