#!/bin/sh
# Runs the test suite with every filter run done twice, by this build's filter and by another
# build's (OLD), on the same arguments, environment and input, and lists the runs whose
# standard output, standard error or exit status differ. For changes that must keep the wire
# and the status lines as they are.
#   scripts/compare-builds.sh OLD_FILTER [ctest -R regex]
# Tests that need a live filter (signals, slow or closed pipes, timing) fail during the run;
# their runs are still compared. PLATFORM_Z job times are masked (the clock moves).
set -eu
cd "$(dirname "$0")/.."
OLD=$(readlink -f "$1")
REGEX=${2:-.}
BUILD_DIR=${BUILD_DIR:-build}
FILTER="$BUILD_DIR/filter/rastertovelquin"
WORK=$(mktemp -d /tmp/velquin-compare.XXXXXX)
cp "$FILTER" "$WORK/new-filter"
restore() { cp "$WORK/new-filter" "$FILTER"; }
trap restore EXIT INT TERM

cat > "$FILTER" <<WRAP
#!/bin/sh
run=\$(mktemp -d "$WORK/run.XXXXXX")
cat > "\$run/in"
printf '%s\n' "\$@" > "\$run/args"
"$WORK/new-filter" "\$@" < "\$run/in" > "\$run/new.out" 2> "\$run/new.err"; echo \$? > "\$run/new.status"
"$OLD" "\$@" < "\$run/in" > "\$run/old.out" 2> "\$run/old.err"; echo \$? > "\$run/old.status"
cat "\$run/new.out"; cat "\$run/new.err" >&2
exit \$(cat "\$run/new.status")
WRAP
chmod +x "$FILTER"
ctest --test-dir "$BUILD_DIR" -R "$REGEX" -j "$(( $(nproc) * 4 ))" > "$WORK/ctest.log" 2>&1 || true
restore

mask() { sed -e 's/@PJL JOBTIME=[0-9:]*/@PJL JOBTIME=X/' "$1"; }
runs=0; differ=0
for run in "$WORK"/run.*; do
    [ -d "$run" ] || continue
    runs=$((runs + 1))
    same=yes
    for part in out err status; do
        if ! mask "$run/new.$part" | cmp -s - "$(mask "$run/old.$part" > "$run/old.$part.m"; echo "$run/old.$part.m")"; then
            same=no
        fi
    done
    if [ $same = no ]; then
        differ=$((differ + 1))
        echo "differs: $run ($(tr '\n' ' ' < "$run/args" | cut -c1-120))"
    fi
done
echo "$runs filter runs compared, $differ differ (work folder $WORK)"
