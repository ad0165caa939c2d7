#!/bin/bash
# Prints the same documents through this build's Printer Application and through another
# build's (OLD), each on a private server, and lists the jobs whose printer stream, end
# (state and message) or Ghostscript command differ. For changes that must keep the app's
# streams and messages as they are. PLATFORM_Z job times are masked (the clock moves).
#   scripts/compare-app-builds.sh OLD_APP
# The documents: pages of the paper's size, larger, smaller and of two sizes, with each
# print-scaling and print quality; a PDF, a PostScript file with copies, a document that
# fails and one without pages; JPEG and PNG images (halved from 1200 to 600 dpi).
set -u
cd "$(dirname "$0")/.." || exit 1
ROOT=$(pwd)

# print_all APP OUT: the documents through APP, streams and job ends into OUT.
print_all() (
  VA_HERE=$ROOT/tests/app
  . "$VA_HERE/app_harness.sh"
  # shellcheck disable=SC2034  # the harness's va_* functions run $APP
  APP=$1
  local out=$2 doc s
  mkdir -p "$out"
  va_begin
  va_start_server
  va_add_printer p velquin-la31 "$VA_TMP/out"
  frame() {
    cat > "$VA_TMP/$1.ps" <<PS
%!PS-Adobe-3.0
%%BoundingBox: 0 0 $2 $3
%%EndComments
<< /PageSize [$2 $3] >> setpagedevice
10 setlinewidth 100 100 moveto 590 100 lineto 590 700 lineto 100 700 lineto closepath stroke
/Helvetica findfont 30 scalefont setfont 120 400 moveto (Velquin) show
showpage
PS
  }
  frame a4 595 842
  frame letter 612 792
  frame a5 420 595
  { cat "$VA_TMP/a5.ps"; sed 1,3d "$VA_TMP/a4.ps"; } > "$VA_TMP/mixed.ps"
  printf '%%!PS\n1 0 div\n' > "$VA_TMP/bad.ps"
  printf '%%!PS\n%% no page\n' > "$VA_TMP/empty.ps"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r100 -sOutputFile="$VA_TMP/img.jpg" \
    "$VA_TMP/a4.ps" || va_fail "no JPEG"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r150 -sOutputFile="$VA_TMP/img.png" \
    "$VA_TMP/letter.ps" || va_fail "no PNG"
  job() {  # job NAME FILE OPTION...
    local name=$1 file=$2 id
    shift 2
    id=$(va_submit p "$file" -o job-name="$name" "$@") || va_fail "$name: submit failed"
    echo "$name $(va_wait_job p "$id" 300) $(va_job_message p "$id")" >> "$out/jobs"
  }
  for doc in a4 letter a5 mixed; do
    for s in auto fit fill none; do
      job "$doc-$s" "$VA_TMP/$doc.ps" -o print-scaling=$s
      job "$doc-$s-high" "$VA_TMP/$doc.ps" -o print-scaling=$s -o print-quality=5
    done
    job "$doc-letter-fill" "$VA_TMP/$doc.ps" -o print-scaling=fill -o media=na_letter_8.5x11in
    job "$doc-a5-none" "$VA_TMP/$doc.ps" -o print-scaling=none -o media=iso_a5_148x210mm
  done
  job pdf "$ROOT/build/samples/sample.pdf"
  job pdf-fill-duplex "$ROOT/build/samples/sample.pdf" -o print-scaling=fill \
    -o sides=two-sided-long-edge
  job ps-copies "$ROOT/samples/sample.ps" -o copies=2
  job bad "$VA_TMP/bad.ps"
  job empty "$VA_TMP/empty.ps"
  job jpeg "$VA_TMP/img.jpg"
  job jpeg-high "$VA_TMP/img.jpg" -o print-quality=5
  job png "$VA_TMP/img.png"
  job png-fill "$VA_TMP/img.png" -o print-scaling=fill
  cp "$VA_TMP"/out/*.prn "$out/"
  sed -n 's/.*Ghostscript (process [0-9]*): /Ghostscript: /p' "$VA_TMP/app.log" > "$out/gs"
)

OLD=$(readlink -f "$1")
NEW=$(readlink -f "${BUILD_DIR:-build}/app/velquin-printer-app")
WORK=$(mktemp -d /tmp/velquin-compare-app.XXXXXX)
# Both under the same program name, which the server uses for its files.
mkdir "$WORK/old-bin" "$WORK/new-bin"
cp "$OLD" "$WORK/old-bin/velquin-printer-app"
cp "$NEW" "$WORK/new-bin/velquin-printer-app"
print_all "$WORK/old-bin/velquin-printer-app" "$WORK/old" || exit 1
print_all "$WORK/new-bin/velquin-printer-app" "$WORK/new" || exit 1

mask() { sed -e 's/@PJL JOBTIME=[0-9:]*/@PJL JOBTIME=X/' "$1"; }
streams=0
differ=0
for f in "$WORK"/old/*.prn; do
  streams=$((streams + 1))
  name=$(basename "$f")
  if [ ! -f "$WORK/new/$name" ] || ! mask "$f" | cmp -s - <(mask "$WORK/new/$name"); then
    differ=$((differ + 1))
    echo "differs: $name"
  fi
done
[ "$(ls "$WORK"/new/*.prn | wc -l)" = "$streams" ] || { echo "differs: the streams made"; differ=$((differ + 1)); }
for part in jobs gs; do
  diff "$WORK/old/$part" "$WORK/new/$part" || { echo "differs: $part"; differ=$((differ + 1)); }
done
echo "$streams streams, $(wc -l < "$WORK/old/jobs") jobs: $differ differences (work folder $WORK)"
[ "$differ" = 0 ]
