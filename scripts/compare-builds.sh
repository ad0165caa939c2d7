#!/bin/sh
# Runs the test suite with every filter run done twice, by this build's filter and by another
# build's (OLD), on the same arguments, environment and input, and lists the runs whose
# standard output, standard error or exit status differ. For changes that must keep the wire
# and the status lines as they are.
#   scripts/compare-builds.sh OLD_FILTER [ctest -R regex] [ctest -E regex]
# Tests that need a live filter (signals, slow or closed pipes, timing) fail during the run;
# their runs are still compared. PLATFORM_Z job times are masked (the clock moves), and
# streams that differ only in their keep-alive fillers are counted apart.
# A private scheduler runs the filter as user lp: the work folder and both filters must be
# open to it.
set -eu
cd "$(dirname "$0")/.."
OLD=$(readlink -f "$1")
REGEX=${2:-.}
EXCLUDE=${3:-}
BUILD_DIR=${BUILD_DIR:-build}
FILTER="$BUILD_DIR/filter/rastertovelquin"
WORK=$(mktemp -d /tmp/velquin-compare.XXXXXX)
chmod 755 "$WORK"
mkdir -m 1777 "$WORK/runs"
cp "$FILTER" "$WORK/new-filter"
cp "$OLD" "$WORK/old-filter"
chmod 755 "$WORK/new-filter" "$WORK/old-filter"
restore() { cp "$WORK/new-filter" "$FILTER"; }
trap restore EXIT INT TERM

cat > "$FILTER" <<WRAP
#!/bin/sh
run=\$(mktemp -d "$WORK/runs/run.XXXXXX") || exit 1
chmod 755 "\$run"
# With a sixth argument the filter reads that file and never its standard input, which the
# scheduler then leaves open: only a filter without one gets its input copied.
if [ \$# -ge 6 ]; then : > "\$run/in"; else cat > "\$run/in"; fi
printf '%s\n' "\$@" > "\$run/args"
"$WORK/new-filter" "\$@" < "\$run/in" > "\$run/new.out" 2> "\$run/new.err"; echo \$? > "\$run/new.status"
"$WORK/old-filter" "\$@" < "\$run/in" > "\$run/old.out" 2> "\$run/old.err"; echo \$? > "\$run/old.status"
cat "\$run/new.out"; cat "\$run/new.err" >&2
exit \$(cat "\$run/new.status")
WRAP
chmod +x "$FILTER"
ctest --test-dir "$BUILD_DIR" -R "$REGEX" ${EXCLUDE:+-E "$EXCLUDE"} -j "$(( $(nproc) * 4 ))" > "$WORK/ctest.log" 2>&1 || true
restore

# The clock moves, and spool files get new names.
mask() { sed -e 's/@PJL JOBTIME=[0-9:]*/@PJL JOBTIME=X/' -e 's/[0-9a-f]\{13\}/SPOOL/g' "$1"; }
# A job that computes for more than 10 seconds sends the 00 00 keep-alive filler wherever it
# is at that moment: two streams that are equal without their 00 00 separators differ only in
# where the clock put the fillers.
DECODE="$BUILD_DIR/tools/decode/velquin-decode"
same_but_fillers() {
    [ -x "$DECODE" ] || return 1
    for side in new old; do
        "$DECODE" "$1/$side.out" > "$1/$side.list" 2> /dev/null || return 1
        python3 tests/support/without_fillers.py "$1/$side.out" "$1/$side.list" \
            "$1/$side.bare" || return 1
        mask "$1/$side.bare" > "$1/$side.bare.m"
    done
    cmp -s "$1/new.bare.m" "$1/old.bare.m"
}
runs=0; differ=0; cut=0; fillers=0
for run in "$WORK"/runs/run.*; do
    [ -d "$run" ] || continue
    runs=$((runs + 1))
    complete=yes
    for f in new.out new.err new.status old.out old.err old.status; do
        [ -f "$run/$f" ] || complete=no
    done
    # A run the test stopped (a signal, a closed pipe, a timeout) cannot be compared.
    if [ $complete = no ]; then cut=$((cut + 1)); continue; fi
    same=yes
    for part in err status; do
        mask "$run/old.$part" > "$run/old.$part.m"
        mask "$run/new.$part" | cmp -s - "$run/old.$part.m" || same=no
    done
    mask "$run/old.out" > "$run/old.out.m"
    if ! mask "$run/new.out" | cmp -s - "$run/old.out.m"; then
        if [ $same = yes ] && same_but_fillers "$run"; then
            fillers=$((fillers + 1))
        else
            same=no
        fi
    fi
    if [ $same = no ]; then
        differ=$((differ + 1))
        echo "differs: $run ($(tr '\n' ' ' < "$run/args" | cut -c1-120))"
    fi
done
echo "$runs filter runs, $cut stopped by their tests, $differ of the others differ, $fillers equal but for the keep-alive fillers (work folder $WORK)"
