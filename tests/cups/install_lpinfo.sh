#!/bin/bash
# The installed driver as CUPS sees it: "cmake --install" with prefix /usr into a staging
# folder must place the filter in CUPS's filter folder and one PPD per model in
# /usr/share/ppd/velquin; a private cupsd whose driver folder is the staged PPD folder must
# then list every model with lpinfo -m, and give each model's device ID its own PPD first.
#
# Usage: install_lpinfo.sh CMAKE BUILD_DIR
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/harness.sh"

[ $# -eq 2 ] || vq_fail "usage: $0 CMAKE BUILD_DIR"
cmake=$1
build=$2
for tool in cupsd lpinfo cups-config; do
  command -v "$tool" > /dev/null || vq_fail "$tool not found (packages cups, libcups2-dev)"
done

vq_begin
stage=$VQ_TMP/stage
DESTDIR=$stage "$cmake" --install "$build" --prefix /usr > "$VQ_TMP/install.log" 2>&1 ||
  { cat "$VQ_TMP/install.log" >&2; vq_fail "cmake --install failed"; }

failures=0
filter_dir=$stage$(cups-config --serverbin)/filter
if [ ! -x "$filter_dir/rastertovelquin" ]; then
  vq_log "FAIL no executable rastertovelquin in $filter_dir"
  failures=$((failures + 1))
fi
ppd_dir=$stage/usr/share/ppd/velquin
shopt -s nullglob
ppds=("$ppd_dir"/*.ppd)
built=("$build"/ppd/*.ppd)
if [ "${#ppds[@]}" -eq 0 ] || [ "${#ppds[@]}" -ne "${#built[@]}" ]; then
  vq_log "FAIL ${#ppds[@]} PPDs installed in $ppd_dir, ${#built[@]} built"
  failures=$((failures + 1))
fi
for ppd in "${built[@]}"; do
  if ! cmp -s "$ppd" "$ppd_dir/$(basename "$ppd")"; then
    vq_log "FAIL $(basename "$ppd") is not installed as built"
    failures=$((failures + 1))
  fi
done

# cups-driverd looks for PPDs in the model folder of DataDir (and in the system's PPD
# folders): a private DataDir that is the system's with model/ pointing at the staged PPDs.
data=$VQ_TMP/data
mkdir -p "$data/model"
for f in /usr/share/cups/*; do
  [ "$(basename "$f")" = model ] || ln -s "$f" "$data/"
done
ln -s "$ppd_dir" "$data/model/velquin-staged"
chmod -R a+rX "$stage" "$data"

mkdir -p "$VQ_TMP/serverbin"
vq_make_serverbin "$VQ_TMP/serverbin" "$filter_dir/rastertovelquin" ||
  vq_fail "cannot build the filter tree"
VQ_CUPS_DATADIR=$data vq_start_cupsd
lpinfo -m > "$VQ_TMP/lpinfo.txt" 2> "$VQ_TMP/lpinfo.err" ||
  { cat "$VQ_TMP/lpinfo.err" >&2; vq_fail "lpinfo -m failed"; }

# Every staged PPD must be listed, under its own name, with its NickName.
for ppd in "${ppds[@]}"; do
  file=$(basename "$ppd")
  nick=$(sed -n 's/^\*NickName: "\(.*\)"$/\1/p' "$ppd")
  if ! grep -q -x -F "velquin-staged/$file $nick" "$VQ_TMP/lpinfo.txt"; then
    vq_log "FAIL lpinfo -m does not list velquin-staged/$file \"$nick\""
    failures=$((failures + 1))
  fi
done
listed=$(grep -c '^velquin-staged/' "$VQ_TMP/lpinfo.txt")

# A printer that reports a model's IEEE-1284 device ID gets that model's PPD first: what
# CUPS's tools use to set up a printer that is plugged in.
matched=0
for ppd in "${ppds[@]}"; do
  id=$(sed -n 's/^\*1284DeviceID: "\(.*\)"$/\1/p' "$ppd")
  if [ -z "$id" ]; then
    vq_log "FAIL $(basename "$ppd") has no 1284DeviceID"
    failures=$((failures + 1))
    continue
  fi
  first=$(lpinfo --device-id "$id" -m 2> /dev/null | head -n 1 | cut -d' ' -f1)
  if [ "$first" != "velquin-staged/$(basename "$ppd")" ]; then
    vq_log "FAIL lpinfo --device-id '$id' -m lists ${first:-nothing} first"
    failures=$((failures + 1))
  else
    matched=$((matched + 1))
  fi
done

[ "$failures" -eq 0 ] || vq_fail "$failures checks failed"
vq_log "installed: rastertovelquin and ${#ppds[@]} PPDs; lpinfo -m lists $listed of them; $matched device IDs match their PPD first"
