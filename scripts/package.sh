#!/bin/sh
# Builds the Debian packages (printer-driver-velquin, velquin-printer-app, velquin-tools) into
# dist/ and checks them with lintian. Installs what the build needs with apt-get, through the
# setup script. The packages are built in a copy of the tree, so the work tree stays clean.
#   scripts/package.sh
# Then: sudo apt-get install ./dist/*.deb
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/setup.sh build-essential debhelper dpkg-dev fakeroot lintian cmake pkg-config \
  cups-ppdc libcups2-dev libjbig-dev libpappl-dev libpng-dev

# The package's version is the project's.
project=$(sed -n 's/^project(velquin-driver VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -S Version)
if [ "$project" != "$changelog" ]; then
  echo "package: debian/changelog says $changelog, CMakeLists.txt $project" >&2
  exit 1
fi

work=$(mktemp -d /tmp/velquin-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
src=$work/velquin-$project
mkdir "$src"
# The sources only: no build folders, no earlier packages, no version control.
tar -C "$root" --exclude='./build*' --exclude=./dist --exclude=./.git -cf - . | tar -C "$src" -xf -
# The debug symbols are left out: dist/ holds what a user installs.
(cd "$src" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} noautodbgsym" dpkg-buildpackage -us -uc -b)

mkdir -p dist
rm -f dist/*.deb dist/*.buildinfo dist/*.changes
cp "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes dist/
ls -l dist/*.deb
# No error and no warning; an override needs its reason beside it in debian/*.lintian-overrides.
lintian --fail-on error,warning dist/*.changes
echo "package: lintian passed"
