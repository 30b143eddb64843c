# shellcheck shell=bash
# A Debian package for each Debian architecture: the glibc program, built
# with Debian's build flags, hardening included, installing /usr/bin/x and
# its manual page. Its Depends comes from dpkg-shlibdeps against the symbols
# files of that architecture's libc6 and libgcc-s1 (which the ARM programs
# need to unwind), read from their .debs; the foreign programs are run on
# those libraries alone.
# shellcheck source=release/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"
each=deb linkage=dynamic

# The libraries of an architecture, from the .debs of libc6 and libgcc-s1
# that apt-get download fetches (checked against the archive's checksums),
# unpacked into build/libs/ARCH with their symbols and md5sums files. It is
# made beside it and renamed into place whole; before each use it is
# checked against those md5sums, and made anew where it fails them.
libs() { # architecture
    local deb=$1 root=build/libs/$1 new=build/libs/.new-$1 package
    if [ -d "$root" ]; then
        (cd "$root" && md5sum --quiet --strict -c DEBIAN/md5sums) >/dev/null 2>&1 && return
        echo "build/libs/$deb fails its checksums: made anew" >&2
        rm -rf "$root"
    fi
    rm -rf "$new" "$tmp/libs"
    mkdir -p "$new/DEBIAN" "$tmp/libs"
    (cd "$tmp/libs" && apt-get download "libc6:$deb" "libgcc-s1:$deb" >"$tmp/apt.log" 2>&1) || {
        cat "$tmp/apt.log" >&2
        die "libc6:$deb can't be fetched: dpkg --add-architecture $deb, then apt-get update"
    }
    for package in "$tmp/libs"/*_"$deb".deb; do
        dpkg-deb -x "$package" "$new"
        dpkg-deb -e "$package" "$tmp/libs/control"
        cat "$tmp/libs/control/symbols" >>"$new/DEBIAN/symbols"
        cat "$tmp/libs/control/md5sums" >>"$new/DEBIAN/md5sums"
        rm -r "$tmp/libs/control"
    done
    # The loaders of ppc64el and mips64el are links that lead out of the
    # root; make them lead to the root's own.
    find "$new" -type l -lname '/*' -exec sh -c \
        'ln -sfr "$1$(readlink "$2")" "$2"' sh "$new" {} \;
    mv "$new" "$root"
}

# Debian's own build flags for the architecture $1, of the kind $3. The build
# maps its own paths away, spaces and all, so not Debian's maps of this
# folder, which a space would split.
flags() { # architecture triple kind
    CC=$2-gcc DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" \
        dpkg-architecture -a "$1" -c dpkg-buildflags --get "$3"
}

make_artifact() {
    local dir=$work/deb-$deb root=$top/build/libs/$deb multiarch depends
    libs "$deb"
    build "$dir" "$target" gnu-cross -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_CXX_FLAGS="$(flags "$deb" "$triple" CPPFLAGS) $(flags "$deb" "$triple" CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(flags "$deb" "$triple" LDFLAGS)"
    trace_link "$dir" x
    linked=$dir/linked program_license=$(program_license "$dir/linked")
    multiarch=$(dpkg-architecture -a "$deb" -qDEB_HOST_MULTIARCH 2>/dev/null)
    mkdir -p "$tmp/shlibs/debian"
    : >"$tmp/shlibs/debian/control"
    depends=$(cd "$tmp/shlibs" && CC=$triple-gcc dpkg-architecture -a "$deb" -c \
        dpkg-shlibdeps -O -l"$root/lib/$multiarch" -S"$root" "$top/$dir/x" 2>"$tmp/shlibs.log" |
        sed -n 's/^shlibs:Depends=//p') || true
    [ -n "$depends" ] || { cat "$tmp/shlibs.log" >&2; die "dpkg-shlibdeps finds no Depends for $deb"; }
    (cd "$dir" && step "cpack for $deb" cpack -B "$top/$dir/deb" \
        -D CPACK_PACKAGE_VERSION="$debversion" -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE="$deb" \
        -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF -D CPACK_DEBIAN_PACKAGE_DEPENDS="$depends" \
        -D CPACK_X_LICENSE="$program_license")
    artifact=${name}_${debversion}_$deb.deb
    mv "$dir/deb/$artifact" "$out"
    # A foreign program runs on the libraries of build/libs alone.
    [ "$emulator" = - ] || emulator_command=(sh "$src/tests/emulate.sh" "$emulator" "$root")
}

check_artifact() {
    [ "$emulator" = - ] || step "checking that $artifact runs on build/libs/$deb alone" \
        sh "$src/tests/hermetic.sh" "$emulator" "$top/build/libs/$deb" "$opened/usr/bin/x"
}

finish() {
    step "lintian on the .debs" lintian --fail-on error,warning "$out"/*.deb
}
