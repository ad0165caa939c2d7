#!/bin/sh
# Installs what the driver needs to build, test and run, when it is missing; with package
# names as arguments, those instead (scripts/package.sh gives the packaging tools).
# Safe to run again: packages already present are left alone.
#   scripts/setup.sh [PACKAGE ...]
set -eu

PACKAGES="build-essential cmake pkg-config libcups2-dev libjbig-dev libpam0g-dev jbigkit-bin \
libpng-dev libgtest-dev libgmock-dev libbenchmark-dev cups cups-client cups-ppdc \
cups-filters ghostscript poppler-utils clang libclang-rt-14-dev time util-linux \
printer-driver-foo2zjs libpappl-dev cups-ipp-utils chromium man-db curl systemd python3"
if [ $# -gt 0 ]; then PACKAGES="$*"; fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
else
  echo "setup: all packages present"
fi
