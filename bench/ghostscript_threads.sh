#!/bin/bash
# Ghostscript's rendering of PDF and PostScript as the Printer Application asks for it (the
# cups device, 8-bit gray, A4 with the printable area, FitPage) beside variants that could use
# more processor cores, on 1, 2 and 4 cores (taskset), the median of RUNS runs each:
#   cups          the Printer Application's command line as it is
#   cups-bands    the same with bands forced and N rendering threads (-dMaxBitmap=0
#                 -dBandHeight=256 -dNumRenderingThreads=N)
#   pgmraw        the pgmraw device (8-bit gray too), one thread
#   pgmraw-bands  pgmraw with 256-line bands and N rendering threads
#   bit-bands     the bit device with 256 gray values, 256-line bands and N threads
#   cups-split    N cups runs at once, each on its share of the pages (-dFirstPage/-dLastPage),
#                 each writing to /dev/null: what page-parallel rendering could give at best
#   cups-pipe     cups with its raster read through a pipe, as the Printer Application does
#   cups-turns    N cups runs at once, run i on pages i, i+N, i+2N... (-sPageList), read in
#                 turns page by page through pipes as a reader of the pages in order would:
#                 to be set against cups-pipe. The reader is a few lines of Python, slower
#                 than the Printer Application's; where it cannot keep up with one run,
#                 more runs gain nothing
# N is the number of cores of the run. The raster goes to /dev/null; each row gives the
# milliseconds and the ratio to cups on the same cores. Documents of PAGES pages: photo pages,
# text pages and mixed ones (text, photo and graphics pages from bench/pages/ by turns, then
# samples/sample.ps), as PostScript and as PDF. The photo page's PostScript computes its
# image pixel by pixel, so photo.ps is bound by the interpreter rather than by rendering.
# Pixels: only cups-split and cups-turns give the pages of cups byte for byte. The cups device renders in
# one thread whatever -dNumRenderingThreads says (Ghostscript's rendering threads serve only
# devices that print their pages in the background, which the cups device does not), and
# another band layout moves a few dozen pixels of fine lines. pgmraw maps some gray levels of
# images to their even neighbour; pgmraw and bit place the page on the whole sheet, so with
# the cups device's printable area on A4 (7016.67 lines at 600 dpi) they sit a third of a
# pixel off. A benchmark, not a test: it asserts nothing.
#
#   [FIRST_CPU=8] [DOCS="photo.pdf text.pdf"] bench/ghostscript_threads.sh [RUNS] [DPI] [PAGES]
# The cores are FIRST_CPU (0 unless given) and the ones after it, for a machine whose first
# cores are busy; DOCS picks some of the documents.
set -u
cd "$(dirname "$0")/.."
RUNS=${1:-3}
DPI=${2:-600}
PAGES=${3:-12}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
. bench/bench_lib.sh
command -v gs > /dev/null || { echo "ghostscript_threads.sh: gs is missing" >&2; exit 1; }

repeat_page photo "$PAGES" "$WORK/photo.ps"
repeat_page text "$PAGES" "$WORK/text.ps"
: > "$WORK/mixed.ps"
for ((i = 0; i < PAGES / 4; i++)); do
  cat bench/pages/text.ps bench/pages/photo.ps bench/pages/graphics.ps >> "$WORK/mixed.ps"
done
cat samples/sample.ps >> "$WORK/mixed.ps"
for doc in photo text mixed; do
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$WORK/$doc.pdf" \
    "$WORK/$doc.ps" > /dev/null 2>&1 || { echo "cannot make $doc.pdf" >&2; exit 1; }
done

# The Printer Application's Ghostscript command for an A4 printer at DPI with its printable
# area (12 points at the left, top and bottom, 9.5 at the right), the page fitted to it; the
# arguments of a variant follow the device's.
gs_app() {  # DEVICE [ARG...] < document > raster
  local device=$1
  shift
  gs -dQUIET -dSAFER -dNOPAUSE -dBATCH -dNOINTERPOLATE -dFitPage -dShowAcroForm -dFIXEDMEDIA \
    -sstdout=%stderr -sOutputFile=%stdout "-sDEVICE=$device" "$@" "-r${DPI}x${DPI}" \
    -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dcupsBitsPerColor=8 -dcupsColorOrder=0 \
    -dcupsColorSpace=18 -scupsPageSizeName=A4 -I/usr/share/cups/fonts \
    -c "<</.HWMargins[12 12 9.5 12] /Margins[0 0]>>setpagedevice" -f -
}

# Reads the CUPS raster streams (version 3, uncompressed, as the cups device writes it) of
# the named pipes in turns, a page from each: the order of the pages of cups-turns.
read_in_turns() {  # PIPE...
  python3 -c '
import os, struct, sys
def take(fd, n, keep):
    got = []
    while n:
        b = os.read(fd, min(n, 1 << 20))
        if not b: return None
        n -= len(b)
        if keep: got.append(b)
    return b"".join(got)
fds = [os.open(p, os.O_RDONLY) for p in sys.argv[1:]]
live = [fd for fd in fds if take(fd, 4, True)]
while live:
    for fd in list(live):
        h = take(fd, 1796, True)
        if h is None or take(fd, struct.unpack_from("<I", h, 376)[0] * struct.unpack_from("<I", h, 392)[0], False) is None:
            live.remove(fd)
' "$@"
}

pages_of() {  # FILE: its page count
  case $1 in
    *.pdf) gs -q -dNODISPLAY -dNOSAFER -c "($1) (r) file runpdfbegin pdfpagecount = quit" ;;
    *) grep -c '^showpage' "$1" ;;
  esac
}

run_variant() {  # VARIANT THREADS DOCUMENT
  local n=$2 doc=$3
  case $1 in
    cups) gs_app cups ;;
    cups-bands) gs_app cups -dMaxBitmap=0 -dBandHeight=256 "-dNumRenderingThreads=$n" ;;
    pgmraw) gs_app pgmraw ;;
    pgmraw-bands) gs_app pgmraw -dBandHeight=256 "-dNumRenderingThreads=$n" ;;
    bit-bands) gs_app bit -dGrayValues=256 -dBandHeight=256 "-dNumRenderingThreads=$n" ;;
    cups-split)
      local pages first=1 i share
      pages=$(pages_of "$doc")
      for ((i = 0; i < n; i++)); do
        share=$(((pages - first + 1 + (n - i) - 1) / (n - i)))
        [ "$share" -gt 0 ] || break
        gs_app cups "-dFirstPage=$first" "-dLastPage=$((first + share - 1))" < "$doc" &
        first=$((first + share))
      done
      wait
      return
      ;;
    cups-pipe) run_variant cups-turns 1 "$doc" ;;
    cups-turns)
      local pages i p list pipes=()
      pages=$(pages_of "$doc")
      for ((i = 1; i <= n && i <= pages; i++)); do
        list=$i
        for ((p = i + n; p <= pages; p += n)); do list+=,$p; done
        rm -f "$WORK/turn$i" && mkfifo "$WORK/turn$i"
        pipes+=("$WORK/turn$i")
        gs_app cups "-sPageList=$list" < "$doc" > "$WORK/turn$i" &
      done
      read_in_turns "${pipes[@]}"
      wait
      return
      ;;
  esac < "$doc"
}

# Milliseconds of one run of VARIANT on CORES (a taskset list such as 0-3).
time_variant() {  # VARIANT CORES THREADS DOCUMENT
  local start end
  start=$(date +%s%N)
  taskset -c "$2" bash -c 'run_variant "$@"' run "$1" "$3" "$4" > /dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

export DPI WORK
export -f gs_app read_in_turns pages_of run_variant
variants=(cups cups-bands pgmraw pgmraw-bands bit-bands cups-split cups-pipe cups-turns)
printf '%-10s %-5s %-13s' document cores ''
for v in "${variants[@]}"; do printf ' %13s' "$v"; done
echo
FIRST_CPU=${FIRST_CPU:-0}
for doc in ${DOCS:-photo.pdf photo.ps text.pdf text.ps mixed.pdf mixed.ps}; do
  for cores in "$FIRST_CPU" "$FIRST_CPU-$((FIRST_CPU + 1))" "$FIRST_CPU-$((FIRST_CPU + 3))"; do
    n=$(taskset -c "$cores" nproc)
    # The variants take turns, run after run, so that a change in the machine's load
    # falls on all of them alike.
    times=()
    for ((run = 0; run < RUNS; run++)); do
      for i in "${!variants[@]}"; do
        times[i]+=" $(time_variant "${variants[i]}" "$cores" "$n" "$WORK/$doc")"
      done
    done
    ms=()
    for i in "${!variants[@]}"; do ms[i]=$(median <<< "${times[i]# }"); done
    printf '%-10s %-5s %-13s' "$doc" "$n" "ms"
    for m in "${ms[@]}"; do printf ' %13s' "$m"; done
    printf '\n%-10s %-5s %-13s' '' '' 'cups/variant'
    for m in "${ms[@]}"; do awk -v a="${ms[0]}" -v b="$m" 'BEGIN { printf " %13.2f", a / b }'; done
    echo
  done
done
