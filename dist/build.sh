#!/usr/bin/env bash
# Builds the release of the commit this script stands in, for every platform
# in the table of targets, and leaves it, and nothing else, in build/dist:
# the source tarball, a Debian package for each Debian architecture, a static
# program for each Linux CPU and a container image of them, the Windows
# programs, the WebAssembly module and its npm package, and their SHA256SUMS.
# Every program it ships has been run, from the very archive, through the
# test driver. The same commit gives the same bytes wherever, whenever and
# under whatever umask it is built: every timestamp is SOURCE_DATE_EPOCH, by
# default the last commit's time.
#
# usage: dist/build.sh [--snapshot]
# --snapshot builds uncommitted changes too, into build/snapshot: never a
# release.
set -euo pipefail
# From the physical path, so that what the compiler sees as its folder and
# what the build maps away are the same, however the tree was reached.
cd "$(dirname "$0")/.."
top=$(pwd -P)
cd "$top"
name=numbered-lines
dist=build/dist

die() { echo "dist/build.sh: $*" >&2; exit 1; }

case ${1-} in
'') ;;
--snapshot) dist=build/snapshot ;;
*) die "usage: dist/build.sh [--snapshot]" ;;
esac

# A failed run leaves nothing that could pass for a release: the release is
# made in $dist.new and becomes $dist only once it is whole and checked.
work=build/release
rm -rf "$dist" "$dist.new" "$work"
tmp=$(mktemp -d)
trap 'rm -rf "$dist.new" "$tmp"' EXIT

# Every target's line of the table, comments dropped.
targets() { grep -v '^#' targets | grep .; }

needs=(cmake g++ make gzip tar zip unzip coreutils dpkg-dev file lintian bsdutils libc++-dev
    buildah skopeo)
[ ! -e .git ] || needs+=(git)
while read -r _ _ _ _ _ _ packages _; do
    IFS=, read -ra more <<<"$packages"
    needs+=("${more[@]}")
done < <(targets)
for package in "${needs[@]}"; do
    dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed ||
        die "$package is missing: install the Debian package $package"
done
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

version=$(sed -n 's/^project(x VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "CMakeLists.txt gives no project(x VERSION ...)"
changelog=$(dpkg-parsechangelog -l dist/changelog -S Version)
[ "$changelog" = "$version" ] ||
    die "dist/changelog's top entry is $changelog, CMakeLists.txt's version $version"
pkg=$name-$version

# The Debian packages depend on what their architecture's own symbols files
# name, read from the .debs of the C library and of GCC's runtime (which the
# ARM programs need to unwind); the foreign programs run on those libraries.
libs() { echo "build/libs/$1"; }
while read -r _ _ deb _; do
    [ "$deb" = - ] || [ -d "$(libs "$deb")" ] && continue
    (cd "$tmp" && apt-get download "libc6:$deb" "libgcc-s1:$deb" >"$tmp/apt.log" 2>&1) || {
        cat "$tmp/apt.log" >&2
        die "libc6:$deb can't be fetched: dpkg --add-architecture $deb, then apt-get update"
    }
    mkdir -p "$tmp/$deb/DEBIAN"
    for package in "$tmp"/*_"$deb".deb; do
        dpkg-deb -x "$package" "$tmp/$deb"
        dpkg-deb -e "$package" "$tmp/control"
        cat "$tmp/control/symbols" >>"$tmp/$deb/DEBIAN/symbols"
        rm -r "$package" "$tmp/control"
    done
    # qemu finds the libraries under the root, but not through a link that
    # leads out of it: ppc64el's and mips64el's loaders are such links.
    find "$tmp/$deb" -type l -lname '/*' -exec sh -c \
        'ln -sfr "$1$(readlink "$2")" "$2"' sh "$tmp/$deb" {} \;
    mkdir -p build/libs
    mv "$tmp/$deb" "$(libs "$deb")"
done < <(targets)

# The release is built from the committed files alone, copied out with the
# modes git knows (0644, or 0755 where executable), whatever the umask of the
# checkout; outside a checkout, from every file but the build folder.
src=$work/src/$pkg
mkdir -p "$src"
if [ $checkout = yes ]; then
    git ls-files -z
else
    find . -path ./build -prune -o -type f -printf '%P\0'
fi | tar --null -T - -cf - | tar -C "$src" -xf -
chmod -R u=rwX,go=rX "$src"
# Packs the folder $3 of $1 into the archive $2, with fixed order, owners
# and times.
pack() {
    find "$1/$3" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    tar -C "$1" --sort=name --owner=0 --group=0 --numeric-owner --format=ustar \
        -cf - "$3" | gzip -9n >"$2"
}
mkdir -p "$dist.new"
pack "$work/src" "$dist.new/$pkg.tar.gz" "$pkg"

# The notices the table lists, a line each: the file, and its name in an
# archive (LICENSE.PACKAGE for a Debian package's copyright file).
notices() {
    tr , '\n' <<<"$1" | while read -r file; do
        case $file in
        /usr/share/doc/*/copyright) package=${file#/usr/share/doc/} && as=LICENSE.${package%/copyright} ;;
        *) as=${file##*/} ;;
        esac
        echo "$file $as"
    done
}

# Configures and builds $src for the target $2 in $1 with the toolchain file
# $3 and any further cache settings.
build() {
    local dir=$1 triple=$2 toolchain=$3
    shift 3
    cmake -S "$src" -B "$dir" --toolchain "$top/$src/cmake/$toolchain.cmake" \
        -DX_TARGET="$triple" -DBUILD_TESTING=OFF "$@" >"$tmp/log" 2>&1 &&
        cmake --build "$dir" >>"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; die "$dir does not build"; }
}

# Debian's own build flags, hardening included, for the Debian packages. The
# build maps its own paths away, spaces and all, so not Debian's map of this
# folder, which a space would split.
flags() { # architecture triple flag-kind
    CC=$2-gcc DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath" \
        dpkg-architecture -a "$1" -c dpkg-buildflags --get "$3"
}

while read -r target triple deb runtime _ _ _ notices _ <&9; do
    if [ "$deb" != - ]; then
        dir=$work/deb-$deb
        build "$dir" "$triple" gnu-cross -DCMAKE_BUILD_TYPE=None \
            -DCMAKE_CXX_FLAGS="$(flags "$deb" "$triple" CPPFLAGS) $(flags "$deb" "$triple" CXXFLAGS)" \
            -DCMAKE_EXE_LINKER_FLAGS="$(flags "$deb" "$triple" LDFLAGS)"
        root=$top/$(libs "$deb")
        multiarch=$(dpkg-architecture -a "$deb" -qDEB_HOST_MULTIARCH 2>/dev/null)
        mkdir -p "$tmp/shlibs/debian"
        : >"$tmp/shlibs/debian/control"
        depends=$(cd "$tmp/shlibs" && CC=$triple-gcc dpkg-architecture -a "$deb" -c \
            dpkg-shlibdeps -O -l"$root/lib/$multiarch" -S"$root" "$top/$dir/x" 2>"$tmp/log" |
            sed -n 's/^shlibs:Depends=//p') || true
        [ -n "$depends" ] || { cat "$tmp/log" >&2; die "dpkg-shlibdeps finds no Depends for $deb"; }
        (cd "$dir" && cpack -B "$top/$dir/deb" -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE="$deb" \
            -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF -D CPACK_DEBIAN_PACKAGE_DEPENDS="$depends" \
            >"$tmp/log" 2>&1) || { cat "$tmp/log" >&2; die "cpack fails for $deb"; }
        mv "$dir"/deb/*.deb "$dist.new"
    fi

    dir=$work/$target
    case $runtime in
    glibc) build "$dir" "$triple" gnu-cross -DCMAKE_BUILD_TYPE=Release -DX_STATIC=ON ;;
    mingw | wasi) build "$dir" "$triple" "$runtime" -DCMAKE_BUILD_TYPE=Release ;;
    *) build "$dir" "$triple" musl -DCMAKE_BUILD_TYPE=Release ;;
    esac
    # One folder named like the archive, with the stripped program, the
    # README for users, our licence and those of the code linked in.
    cmake --install "$dir" --strip --prefix "$dir/install" >/dev/null
    folder=$work/archive/$pkg-$target
    mkdir -p "$folder"
    cp "$dir"/install/bin/* "$src/LICENSE" "$folder"
    sed "s/@VERSION@/$version/g" "$src/dist/README.txt" >"$folder/README.txt"
    case $runtime in
    mingw) ;;
    wasi) cp "$src/wasm/x.mjs" "$folder" ;;
    *) cp "$src/x.1" "$folder" ;;
    esac
    notices "$notices" | while read -r file as; do cp "$file" "$folder/$as"; done
    chmod -R u=rwX,go=rX "$folder"
    case $runtime in
    mingw | wasi)
        find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
        (cd "$work/archive" && find "${folder##*/}" | sort |
            zip -X -q -@ "$top/$dist.new/$pkg-$target.zip")
        ;;
    *) pack "$work/archive" "$dist.new/$pkg-$target.tar.gz" "$pkg-$target" ;;
    esac

    # The npm package: the launcher as the command x, with the module beside
    # it. npm dates and owns every file the same way itself.
    if [ "$runtime" = wasi ]; then
        mkdir -p "$work/npm"
        cp -p "$folder"/* "$work/npm"
        sed "s/@VERSION@/$version/g" "$src/wasm/package.json.in" >"$work/npm/package.json"
        chmod 644 "$work/npm/package.json"
        (cd "$work/npm" && npm pack -q --pack-destination "$top/$dist.new" >/dev/null 2>"$tmp/log") ||
            { cat "$tmp/log" >&2; die "npm pack fails"; }
    fi
done 9< <(targets)

lintian --fail-on error,warning "$dist.new"/*.deb >"$tmp/lintian.log" 2>&1 ||
    { cat "$tmp/lintian.log" >&2; die "lintian finds fault with the packages (above)"; }

# Checks that the folder $2 from the archive $1 holds just the files that
# follow, that $3 is of the format $4, and that the command after it passes
# the test driver; prints the driver's report only where it fails.
export WINEPREFIX=$tmp/wine WINEDEBUG=-all npm_config_cache=$tmp/npm-cache
wineboot -i </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true; rm -rf "$dist.new" "$tmp"' EXIT
ships() { # archive folder file format command... -- files...
    local archive=$1 folder=$2 file=$3 format=$4 command=()
    shift 4
    while [ "$1" != -- ]; do command+=("$1") && shift; done
    shift
    [ "$(cd "$folder" && find . -type f -o -type l | sed 's|^\./||' | sort)" = \
        "$(printf '%s\n' "$@" | sort)" ] ||
        die "$archive holds $(cd "$folder" && find . -type f -o -type l | sort | tr '\n' ' '), not $*"
    file -b "$file" | grep -qE "^$format" ||
        die "$archive: $(file -b "$file"), not $format"
    sh "$src/tests/run.sh" "$src/tests/expected.txt" "${command[@]}" >"$tmp/log" 2>&1 ||
        { cat "$tmp/log" >&2; die "$archive: its program fails the tests (above)"; }
}
while read -r target triple deb runtime run _ _ notices format <&9; do
    launcher=()
    [ "$run" = - ] || launcher=("$run")
    if [ "$deb" != - ]; then
        archive=${name}_${version}_$deb.deb
        dpkg-deb -x "$dist.new/$archive" "$tmp/$deb"
        root=()
        [ "$run" = - ] || root=(-L "$top/$(libs "$deb")")
        ships "$archive" "$tmp/$deb" "$tmp/$deb/usr/bin/x" "$format.*dynamically linked" \
            "${launcher[@]}" "${root[@]}" "$tmp/$deb/usr/bin/x" -- usr/bin/x \
            usr/share/man/man1/x.1.gz usr/share/doc/$name/{copyright,changelog.gz}
    fi
    folder=$tmp/$pkg-$target
    mapfile -t others < <(notices "$notices" | cut -d' ' -f2)
    others+=(README.txt LICENSE)
    case $runtime in
    mingw)
        unzip -q -d "$tmp" "$dist.new/$pkg-$target.zip"
        ships "$pkg-$target.zip" "$folder" "$folder/x.exe" "$format" \
            "${launcher[@]}" "$folder/x.exe" -- x.exe "${others[@]}"
        ;;
    wasi)
        unzip -q -d "$tmp" "$dist.new/$pkg-$target.zip"
        ships "$pkg-$target.zip" "$folder" "$folder/x.wasm" "$format" \
            "${launcher[@]}" "$folder/x.mjs" -- x.wasm x.mjs "${others[@]}"
        # Installed from the file alone, as npm users would, x is the command.
        npm install -q --offline --no-audit --no-fund --prefix "$tmp/npm" \
            "$dist.new/$name-$version.tgz" >"$tmp/log" 2>&1 ||
            { cat "$tmp/log" >&2; die "$name-$version.tgz does not install"; }
        package=$tmp/npm/node_modules/$name
        ships "$name-$version.tgz" "$package" "$package/x.wasm" "$format" \
            "$tmp/npm/node_modules/.bin/x" -- package.json x.wasm x.mjs "${others[@]}"
        ;;
    *)
        tar -C "$tmp" -xzf "$dist.new/$pkg-$target.tar.gz"
        ships "$pkg-$target.tar.gz" "$folder" "$folder/x" "$format.*statically linked" \
            "${launcher[@]}" "$folder/x" -- x x.1 "${others[@]}"
        ;;
    esac
done 9< <(targets)

# The container image: for each platform, one layer holding the program that
# was just run from its tarball, at /x and as the entrypoint, in an otherwise
# empty image; an index of them all, tagged with the version and latest.
export BUILDAH_ISOLATION=chroot
buildah=(buildah --root "$tmp/containers/root" --runroot "$tmp/containers/run" --storage-driver vfs)
"${buildah[@]}" manifest create "$name" >/dev/null
platforms() { # what the table's oci column says, a line each
    while read -r target _ _ _ _ oci _ <&9; do
        [ "$oci" = - ] || tr , '\n' <<<"$oci" | sed "s|^|$target |"
    done 9< <(targets)
}
while read -r target platform <&8; do
    arch=(--os linux --arch "${platform%%/*}")
    [ "${platform#*/}" = "$platform" ] || arch+=(--variant "${platform#*/}")
    container=$("${buildah[@]}" from "${arch[@]}" scratch)
    "${buildah[@]}" copy --chown 0:0 "$container" "$tmp/$pkg-$target/x" /x >/dev/null
    "${buildah[@]}" config "${arch[@]}" --entrypoint '["/x"]' \
        --created-by "x from $pkg-$target.tar.gz" "$container"
    image=$("${buildah[@]}" commit -q --rm --timestamp "$SOURCE_DATE_EPOCH" --format oci "$container")
    "${buildah[@]}" manifest add "$name" "$image" >/dev/null
done 8< <(platforms)
for tag in "$version" latest; do
    "${buildah[@]}" manifest push -q --all --format oci "$name" "oci:$tmp/layout:$tag"
done
find "$tmp/layout" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
tar -C "$tmp/layout" --sort=name --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX \
    --format=ustar -cf "$dist.new/$pkg-oci.tar" blobs index.json oci-layout

# Each platform's image, read back from the archive, holds only /x, owned by
# root and dated SOURCE_DATE_EPOCH, and it is the program of the tarball.
created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ) mtime=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T')
while read -r target platform <&8; do
    arch=(--override-os linux --override-arch "${platform%%/*}")
    [ "${platform#*/}" = "$platform" ] || arch+=(--override-variant "${platform#*/}")
    image=$tmp/image-${platform//\//-}
    skopeo copy -q "${arch[@]}" "oci-archive:$dist.new/$pkg-oci.tar:$version" "dir:$image"
    layer=$(file "$image"/* | sed -n 's/: *gzip compressed.*//p')
    [ "$(tar --numeric-owner --full-time -tvzf "$layer" | awk '{ print $1, $2, $4, $5, $6 }')" = \
        "-rwxr-xr-x 0/0 $mtime x" ] && tar -xOzf "$layer" x | cmp -s - "$tmp/$pkg-$target/x" ||
        die "the $platform image holds other than the program of $pkg-$target.tar.gz"
    [ "$(cat "$image"/* | grep -ao '"created":"[^"]*"' | sort -u)" = "\"created\":\"$created\"" ] ||
        die "the $platform image is not dated $created"
done 8< <(platforms)

(cd "$dist.new" && sha256sum -- * >SHA256SUMS)
mv "$dist.new" "$dist"
cat "$dist/SHA256SUMS"
