#!/usr/bin/env bash
# The Debian packages libzivozazor0, libzivozazor-dev and zivozazor-tools, built offline from a copy of the
# tree with `dpkg-buildpackage -us -uc -b` into build/packages/, then checked by lintian: any error or
# warning fails. DEB_BUILD_OPTIONS passes through (nocheck skips the build's own test run).
source "$(dirname "$0")/common.sh"
PACKAGES+=(dpkg-dev debhelper lintian fakeroot)
ensure_packages

out="$ROOT/build/packages"
version=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)
src="$out/zivozazor-$version"
rm -rf "$out"
mkdir -p "$src"
# The tree as it is, uncommitted changes included, without build trees or version-control data; the
# copy keeps dpkg-buildpackage's results and debian/'s scratch files out of the work tree.
tar -C "$ROOT" --exclude=./build --exclude='./build-*' --exclude=./.git --exclude=./debian/.debhelper \
  --exclude='./obj-*' -cf - . | tar -C "$src" -xf -

export DEB_BUILD_OPTIONS="parallel=$JOBS ${DEB_BUILD_OPTIONS:-}"
echo "package.sh: dpkg-buildpackage -us -uc -b (DEB_BUILD_OPTIONS=$DEB_BUILD_OPTIONS)"
(cd "$src" && dpkg-buildpackage -us -uc -b) > "$out/build.log" 2>&1 ||
  { tail -n 80 "$out/build.log"; echo "package.sh: the package build failed; whole log: $out/build.log" >&2; exit 1; }
grep -E '^(Total Test time|[0-9]+% tests passed)' "$out/build.log" || true

changes=$(ls "$out"/zivozazor_"$version"_*.changes)
lintian --fail-on error,warning --info "$changes"
echo "package.sh: lintian clean"
ls -1 "$out"/*.deb
