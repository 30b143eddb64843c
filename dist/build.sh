#!/usr/bin/env bash
# Builds the release from the tree this script stands in and leaves it, and
# nothing else, in build/dist: Debian packages for amd64 and i386, static musl
# programs for Linux and Windows programs in archives, and their SHA256SUMS.
# The same commit gives the same bytes wherever and whenever it is built:
# every timestamp is SOURCE_DATE_EPOCH, by default the last commit's time.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
name=numbered-lines version=1.0.0

die() { echo "dist/build.sh: $*" >&2; exit 1; }

# What each build needs, as a command or a file, and the Debian package
# that brings it.
while read -r need package; do
    case $need in
    /*) [ -e "$need" ] ;;
    *) command -v "$need" >/dev/null ;;
    esac || die "$need is missing: install the Debian package $package"
done <<'END'
cmake cmake
g++ g++
gzip gzip
tar tar
zip zip
sha256sum coreutils
dpkg-shlibdeps dpkg-dev
file file
lintian lintian
i686-linux-gnu-g++ g++-i686-linux-gnu
/lib/i386-linux-gnu/libc.so.6 libc6:i386
/usr/lib/x86_64-linux-musl/musl-gcc.specs musl-tools
/usr/lib/i386-linux-musl/musl-gcc.specs musl-dev:i386
/usr/include/c++/v1/cstdio libc++-dev
i686-w64-mingw32-g++ g++-mingw-w64-i686
x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64
END

if [ -z "${SOURCE_DATE_EPOCH-}" ]; then
    [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$top" ] ||
        die "not a git checkout: set SOURCE_DATE_EPOCH to the release's time"
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
case $SOURCE_DATE_EPOCH in
'' | *[!0-9]*) die "SOURCE_DATE_EPOCH must be seconds since 1970, not '$SOURCE_DATE_EPOCH'" ;;
esac
export SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC
# The packages' modes come from the files made here.
umask 022

# The release is made in build/dist.new and becomes build/dist only once
# it is whole, so a failed run leaves no build/dist at all.
dist=build/dist work=build/release
rm -rf "$dist" "$dist.new" "$work"
trap 'rm -rf "$dist.new"' EXIT
mkdir -p "$dist.new"

for preset in default i686-linux x86_64-musl i686-musl windows-i686 windows-x86_64; do
    cmake --preset "$preset" -B "$work/$preset" -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$work/$preset" >/dev/null
done

for preset in default i686-linux; do
    (cd "$work/$preset" && cpack -B "$top/$work/$preset/deb" >/dev/null)
    mv "$work/$preset"/deb/*.deb "$dist.new"
done
lintian --fail-on error,warning "$dist.new"/*.deb 2>/dev/null ||
    die "lintian finds fault with the packages (above)"

# Each archive holds one folder named like it, with the stripped program,
# the README and the licence, all owned by root and dated SOURCE_DATE_EPOCH.
folder() { # preset archive-name files-beyond-the-program...
    local preset=$1 folder=$work/archive/$2
    shift 2
    cmake --install "$work/$preset" --strip --prefix "$work/$preset/install" >/dev/null
    mkdir -p "$folder"
    cp "$work/$preset"/install/bin/* "$@" README.md LICENSE "$folder"
    chmod -R u=rwX,go=rX "$folder"
    find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}
for arch in x86_64 i686; do
    archive=$name-$version-linux-$arch
    folder "$arch-musl" "$archive" x.1
    tar -C "$work/archive" --sort=name --owner=0 --group=0 --numeric-owner \
        --format=ustar -cf - "$archive" | gzip -9n >"$dist.new/$archive.tar.gz"
done
for arch in i686 x86_64; do
    archive=$name-$version-windows-$arch
    folder "windows-$arch" "$archive"
    (cd "$work/archive" && find "$archive" | sort | zip -X -q -@ "$top/$dist.new/$archive.zip")
done

(cd "$dist.new" && sha256sum -- * >SHA256SUMS)
mv "$dist.new" "$dist"
cat "$dist/SHA256SUMS"
