#!/bin/bash
# What the Printer Application adds to Ghostscript: a 20-page text PDF and a 5-page photo PDF
# (bench/pages/text.ps and photo.ps made into PDF), each printed through velquin-printer-app
# to a file:// printer (the submit sub-command's Print-Job to the job's completed state,
# Get-Job-Attributes polled every 20 ms), beside Ghostscript alone rendering the same document
# as the app has it render (cups device, 8-bit gray, 600 dpi, A4, one thread) to /dev/null.
# The server and Ghostscript run on the cores CORES (taskset -c). Several builds are measured
# turn about, one server each, so that the load of a shared machine falls on all of them
# alike. Prints the best and the median of RUNS runs and the ratio of the medians
# (app / Ghostscript alone). A benchmark, not a test: it asserts nothing.
#
#   bench/app_overhead.sh RUNS CORES BUILD_DIR...     e.g. bench/app_overhead.sh 7 2,3 build
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:?runs}
CORES=${2:?cores}
shift 2
[ $# -gt 0 ] || { echo "app_overhead.sh: name at least one build folder" >&2; exit 1; }
MODEL=${MODEL:-rz41}
builds=()
for b in "$@"; do
  case $b in /*) ;; *) b=$root/$b ;; esac
  [ -x "$b/app/velquin-printer-app" ] || { echo "app_overhead.sh: $b has no app" >&2; exit 1; }
  builds+=("$b")
done

VA_HERE=$root/tests/app
. "$VA_HERE/app_harness.sh"
va_begin
# One server per build, each with its own state; the harness knows one at a time.
pids=()
ports=()
stop_all() {
  local p
  for p in "${pids[@]}"; do stop_by_pid "$p" 30 server; done
}
trap 'stop_all; va_end' EXIT
for i in "${!builds[@]}"; do
  APP=${builds[$i]}/app/velquin-printer-app
  export SNAP_COMMON=$VA_TMP/state$i
  mkdir -p "$SNAP_COMMON"
  VA_TMP_BASE=$VA_TMP
  VA_TMP=$VA_TMP_BASE/server$i
  mkdir -p "$VA_TMP"
  taskset -c "$CORES" true || va_fail "taskset cannot use cores $CORES"
  # The server and everything it starts (Ghostscript) run on the given cores.
  APP_REAL=$APP
  APP=$VA_TMP/app
  printf '#!/bin/sh\nexec taskset -c %s %s "$@"\n' "$CORES" "$APP_REAL" > "$APP"
  chmod +x "$APP"
  va_start_server -o log-level=warn
  va_add_printer bench "velquin-$MODEL" "$VA_TMP/out"
  pids+=("$VA_PID")
  ports+=("$VA_PORT")
  VA_PID=""
  VA_TMP=$VA_TMP_BASE
done

now() { date +%s.%N; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
stats() { sort -n | awk '{ v[NR] = $1 } END { printf "%d %d", v[1], v[int((NR + 1) / 2)] }'; }

# The documents.
make_pdf() { # PAGE COUNT OUT
  local i
  : > "$VA_TMP/doc.ps"
  for i in $(seq 1 "$2"); do cat "$root/bench/pages/$1.ps" >> "$VA_TMP/doc.ps"; done
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$3" \
    "$VA_TMP/doc.ps" > /dev/null 2>&1 || va_fail "cannot make $3"
}
make_pdf text 20 "$VA_TMP/text20.pdf"
make_pdf photo 5 "$VA_TMP/photo5.pdf"

gs_alone() { # PDF
  taskset -c "$CORES" gs -q -dSAFER -dNOPAUSE -dBATCH -dNOINTERPOLATE -dFIXEDMEDIA \
    -sDEVICE=cups -r600x600 -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 \
    -dcupsBitsPerColor=8 -dcupsColorOrder=0 -dcupsColorSpace=18 -dNumRenderingThreads=1 \
    -sOutputFile=/dev/null "$1" > /dev/null 2>&1
}

# The processor time of server I so far in ms: its own threads, and its reaped children
# (Ghostscript): "OWN CHILDREN".
cpu_of() {
  local tick
  tick=$(getconf CLK_TCK)
  awk -v t="$tick" '{ sub(/^.*\) /, ""); printf "%d %d", ($12 + $13) * 1000 / t, ($14 + $15) * 1000 / t }' \
    "/proc/${pids[$1]}/stat"
}

print_once() { # SERVER PDF: milliseconds from the submission to the completed job, and the
  # server's processor time for the job (its own, Ghostscript's): "WALL OWN GS"
  local i=$1 pdf=$2 t0 t1 id state own0 gs0 own1 gs1
  APP=${builds[$i]}/app/velquin-printer-app
  VA_PORT=${ports[$i]}
  export SNAP_COMMON=$VA_TMP/state$i
  rm -f "$VA_TMP/server$i/out"/*.prn
  read -r own0 gs0 < <(cpu_of "$i")
  t0=$(now)
  id=$(va_submit bench "$pdf") || va_fail "submit failed"
  while :; do
    state=$(ipptool -T 5 -tv -d "job_id=$id" "$(va_uri bench)" "$VA_HERE/job_state.test" \
      2> /dev/null | sed -n 's/^ *job-state (enum) = //p' | head -n 1)
    case $state in completed | aborted | canceled) break ;; esac
    sleep 0.02
  done
  t1=$(now)
  [ "$state" = completed ] || va_fail "job $id ended $state"
  read -r own1 gs1 < <(cpu_of "$i")
  echo "$(ms "$t0" "$t1") $((own1 - own0)) $((gs1 - gs0))"
}

echo "cores $CORES, model velquin-$MODEL, $RUNS runs, times in ms as best / median"
echo "(app cpu: the server's own processor time for the job; gs cpu: its Ghostscript's)"
printf '%-8s %-32s %13s %13s %6s %13s %13s\n' document build app "gs alone" ratio "app cpu" \
  "gs cpu"
for doc in text20 photo5; do
  pdf=$VA_TMP/$doc.pdf
  for i in "${!builds[@]}"; do : > "$VA_TMP/app.$doc.$i"; done
  : > "$VA_TMP/gs.$doc"
  for run in $(seq 1 "$RUNS"); do
    t0=$(now)
    gs_alone "$pdf"
    ms "$t0" "$(now)" >> "$VA_TMP/gs.$doc"
    echo >> "$VA_TMP/gs.$doc"
    for i in "${!builds[@]}"; do
      print_once "$i" "$pdf" >> "$VA_TMP/app.$doc.$i"
    done
  done
  read -r gs_best gs_med < <(stats < "$VA_TMP/gs.$doc")
  for i in "${!builds[@]}"; do
    f=$VA_TMP/app.$doc.$i
    read -r best med < <(awk 'NF { print $1 }' "$f" | stats)
    read -r cbest cmed < <(awk 'NF { print $2 }' "$f" | stats)
    read -r gbest gmed < <(awk 'NF { print $3 }' "$f" | stats)
    ratio=$(awk -v a="$med" -v b="$gs_med" 'BEGIN { printf "%.2f", a / b }')
    printf '%-8s %-32s %13s %13s %6s %13s %13s\n' "$doc" "$(basename "$(dirname "${builds[$i]}")")/$(basename "${builds[$i]}")" "$best / $med" \
      "$gs_best / $gs_med" "$ratio" "$cbest / $cmed" "$gbest / $gmed"
  done
done
