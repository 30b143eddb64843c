#!/usr/bin/env bash
# Builds the release of the commit this script stands in, for every platform
# in the table of targets, and leaves it, and nothing else, in build/dist:
# one kind of artifact after another, each made and checked by its own file
# in dist/, and their SHA256SUMS. Every program it ships has been run, from
# the very archive, through the test driver. The same commit gives the same
# bytes wherever, whenever and under whatever umask it is built: every
# timestamp is SOURCE_DATE_EPOCH, by default the last commit's time.
#
# usage: dist/build.sh [--snapshot]
# --snapshot builds uncommitted changes too, into build/snapshot: never a
# release, and its version says so (VERSION-snapshot).
#
# It needs 2 GB free in TMPDIR, most of it for a wine prefix, and takes a
# lock in build/, so that a second run in the same tree stops at once.
set -euo pipefail
# From the physical path, so that what the compiler sees as its folder and
# what the build maps away are the same, however the tree was reached.
cd "$(dirname "$0")/.."
top=$(pwd -P)
cd "$top"
. dist/lib.sh

# The kinds of artifact, in the order they are made.
kinds=(source deb rpm tarball zip wasm npm wheel image)

usage="usage: dist/build.sh [--snapshot]"
dist=build/dist
case $*/$# in
/0) ;;
--snapshot/1) dist=build/snapshot ;;
--help/1 | -h/1) echo "$usage" && exit 0 ;;
*) die "$usage" ;;
esac

list=$(packages release)
needs $list
[ ! -e .git ] || needs git
# Debian's nodejs leaves npm to a package of its own; others bring it along.
command -v npm >/dev/null || die "npm is missing: install the Debian package npm"

if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$top" ]; then
    checkout=yes
    if [ "$dist" = build/dist ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
        die "uncommitted changes (git status): commit them, or try them with --snapshot"
    fi
    : "${SOURCE_DATE_EPOCH:=$(git log -1 --format=%ct)}"
else
    checkout=no
    [ -n "${SOURCE_DATE_EPOCH-}" ] ||
        die "not a git checkout: set SOURCE_DATE_EPOCH to the release's time"
fi
case $SOURCE_DATE_EPOCH in
'' | *[!0-9]*) die "SOURCE_DATE_EPOCH must be seconds since 1970, not '$SOURCE_DATE_EPOCH'" ;;
esac
export SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC
umask 022

mkdir -p build
exec 7>build/release.lock
flock -n 7 || die "another release is running in this tree"
room=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }')
[ "$room" -ge 2000000 ] ||
    die "TMPDIR (${TMPDIR:-/tmp}) has $((room / 1000)) MB free; the release needs 2000 MB there"

# The release is made in $out and becomes $dist only once it is whole and
# checked, so a failed run leaves nothing that could pass for a release, and
# the last good release stays until then. Everything temporary, of this
# script and of the tools it runs, is in $tmp; interrupted, it stops them
# all first, wine too, then removes it.
work=build/release out=$dist.new
rm -rf "$out" "$work"
tmp=$(mktemp -d)
descendants() { local child; for child in $(pgrep -P "$1"); do descendants "$child"; echo "$child"; done; }
stop() {
    kill -TERM $(descendants $$) 2>/dev/null || true
    WINEPREFIX=$tmp/wine wineserver -k 2>/dev/null || true
    wait
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap 'WINEPREFIX=$tmp/wine wineserver -k 2>/dev/null || true; rm -rf "$out" "$tmp"' EXIT
export TMPDIR=$tmp npm_config_cache=$tmp/npm npm_config_logs_dir=$tmp/npm-logs
mkdir -p "$out" "$work"

# The release is built from the committed files alone, copied out with the
# modes git knows (0644, or 0755 where executable), whatever the umask of the
# checkout; outside a checkout, from every file but the build folder.
src=$work/src/tree
mkdir -p "$src"
if [ $checkout = yes ]; then
    git ls-files -z
else
    find . -path ./build -prune -o -type f -printf '%P\0'
fi | tar --null -T - -cf - | tar -C "$src" -xf -
chmod -R u=rwX,go=rX "$src"

# The package's name, version, maintainer and descriptions, as the build has
# them.
step "configuring $work/facts" cmake -S "$src" -B "$work/facts" -DBUILD_TESTING=OFF
fact() { # variable of CPack's
    printf 'include("%s")\nfile(WRITE "%s" "${%s}")\n' \
        "$top/$work/facts/CPackConfig.cmake" "$tmp/fact" "$1" >"$tmp/fact.cmake"
    cmake -P "$tmp/fact.cmake" && cat "$tmp/fact"
}
name=$(fact CPACK_PACKAGE_NAME) version=$(fact CPACK_PACKAGE_VERSION)
maintainer=$(fact CPACK_DEBIAN_PACKAGE_MAINTAINER) summary=$(fact CPACK_PACKAGE_DESCRIPTION_SUMMARY)
description=$(fact CPACK_PACKAGE_DESCRIPTION)
for field in Source:$name Version:$version; do
    changelog=$(dpkg-parsechangelog -l dist/changelog -S "${field%%:*}")
    [ "$changelog" = "${field#*:}" ] ||
        die "dist/changelog's top entry has ${field%%:*} $changelog, the build ${field#*:}"
done
[ "$dist" = build/dist ] || version=$version-snapshot
pkg=$name-$version
mv "$src" "$work/src/$pkg"
src=$work/src/$pkg

for kind in "${kinds[@]}"; do
    echo "== $kind" >&2
    . "dist/$kind.sh"
done

(cd "$out" && sha256sum -- * >SHA256SUMS)
rm -rf "$dist.old"
[ ! -e "$dist" ] || mv "$dist" "$dist.old"
mv "$out" "$dist"
rm -rf "$dist.old"
cat "$dist/SHA256SUMS"
