#!/bin/bash
# Prints a document the way CUPS would for a Velquin printer and shows what the printer
# would receive: cupsfilter runs the system's filters (pdftopdf, gstoraster, ...) and the
# build's rastertovelquin with the model's generated PPD into a printer stream, and
# velquin-decode checks that stream and draws every page as a PNG picture.
#
# Run scripts/setup.sh and scripts/build.sh first; this script sets nothing up and writes
# only into the output folder.
#
# Usage: scripts/print-sample.sh [-m MODEL] [-n COPIES] [-o NAME=VALUE]... [-d DIR] [FILE]
#   -m MODEL  the printer model, as its PPD names it ("Velquin TM10 Series"), or a PPD
#             file name from build/ppd (vqtm10.ppd); default "Velquin RZ41 Series"
#   -n COPIES number of copies
#   -o OPTION a job option, as for lp -o; may be repeated, e.g. -o Duplex=DuplexNoTumble
#             -o ManualDuplex=true -o PageSize=Letter -o Resolution=1200dpi
#   -d DIR    output folder (default: out in the source folder)
#   FILE      the document to print (PDF, PostScript, text, pictures); default: the
#             bundled sample of text, a gray-scale picture and a gray ramp
# The printer stream is DIR/NAME.prn and the pictures DIR/NAME/page-001.png, ..., NAME
# being the document's file name without its extension. BUILD_DIR (default build) names
# the build folder.
set -eu

caller=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
# Paths given on the command line are taken from where the script was started.
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s' "$caller/$1" ;; esac; }

model="Velquin RZ41 Series"
outdir=$root/out
options=()
usage() { sed -n 's/^# \{0,1\}//; /^Usage:/,/^The printer stream/p' "$0" | sed '$d' >&2; exit 2; }
while getopts "m:n:o:d:h" opt; do
  case $opt in
    m) model=$OPTARG ;;
    n) options+=(-n "$OPTARG") ;;
    o) options+=(-o "$OPTARG") ;;
    d) outdir=$(absolute "$OPTARG") ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || usage

filter=$build/filter/rastertovelquin
decoder=$build/tools/decode/velquin-decode
for f in "$filter" "$decoder"; do
  [ -x "$f" ] || { echo "print-sample: $f is missing; run scripts/build.sh first" >&2; exit 1; }
done
command -v cupsfilter > /dev/null ||
  { echo "print-sample: cupsfilter is missing; run scripts/setup.sh first" >&2; exit 1; }

# The document: the user's file, else the sample (the build makes a PDF of it; CUPS can
# also take the PostScript original).
if [ $# -eq 1 ]; then
  input=$(absolute "$1")
elif [ -f "$build/samples/sample.pdf" ]; then
  input=$build/samples/sample.pdf
else
  input=$root/samples/sample.ps
fi
[ -f "$input" ] || { echo "print-sample: no file $input" >&2; exit 1; }

# The PPD: a file of build/ppd, or the one whose ModelName is the model.
ppd=""
if [ -f "$build/ppd/$model" ]; then
  ppd=$build/ppd/$model
else
  for f in "$build"/ppd/*.ppd; do
    if grep -q -x -F "*ModelName: \"$model\"" "$f"; then
      ppd=$f
      break
    fi
  done
fi
if [ -z "$ppd" ]; then
  echo "print-sample: no PPD for \"$model\" in $build/ppd; the models are:" >&2
  sed -n 's/^\*ModelName: "\(.*\)"$/  \1/p' "$build"/ppd/*.ppd >&2
  exit 1
fi

# cupsfilter finds its filters in <ServerBin>/filter: a temporary tree with the system's
# filters and the build's rastertovelquin.
work=$(mktemp -d "${TMPDIR:-/tmp}/velquin-sample.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/filter"
for f in "$(cups-config --serverbin 2> /dev/null || echo /usr/lib/cups)"/filter/*; do
  ln -s "$f" "$work/filter/"
done
ln -sf "$filter" "$work/filter/rastertovelquin"
printf 'ServerBin %s\nDataDir /usr/share/cups\n' "$work" > "$work/cups-files.conf"

name=$(basename "$input")
name=${name%.*}
mkdir -p "$outdir"
stream=$outdir/$name.prn
pictures=$outdir/$name

echo "Printing $input for \"$(sed -n 's/^\*ModelName: "\(.*\)"$/\1/p' "$ppd")\" ($(basename "$ppd"))${options[*]:+ with ${options[*]}}"
if ! cupsfilter -c "$work/cups-files.conf" -p "$ppd" -m printer/velquin "${options[@]}" \
    -e "$input" > "$stream" 2> "$work/chain.log"; then
  echo "print-sample: the filter chain failed:" >&2
  grep -E '^(ERROR|WARNING)' "$work/chain.log" >&2 || tail -n 20 "$work/chain.log" >&2
  exit 1
fi
echo "Printer stream: $stream ($(stat -c %s "$stream") bytes)"

mkdir -p "$pictures"
rm -f "$pictures"/page-*.png "$pictures"/page-*.pbm "$pictures"/page-*.pgm
status=0
"$decoder" -q --png -o "$pictures" "$stream" || status=$?
echo "Pictures: $pictures/page-*.png"
exit "$status"
