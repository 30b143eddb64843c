# What the release's scripts share: reading the tables, checking for tools,
# building a platform's program, packing archives the same way every time,
# and checking a shipped program. Sourced by dist/build.sh and .ci/run, with
# $top the top of the tree.

die() {
    echo "$0: $*" >&2
    exit 1
}

# Runs "$@" as the step $1 with its output kept aside; if it fails, shows
# that output and stops, naming the step. It runs in the background, waited
# for, so that an interrupt is handled at once, not when the step ends.
step() {
    local what=$1
    shift
    "$@" >"$tmp/step.log" 2>&1 &
    wait $! || {
        cat "$tmp/step.log" >&2
        die "$what failed (its output is above)"
    }
}

# Prints the columns named by the arguments of every row of the table FILE,
# in that order, a row a line. A column the header lacks, or a row with a
# field too many or too few, is an error that names it.
table() { # file column...
    local file=$1
    shift
    awk -v file="$file" -v want="$*" '
    function fail(why) { print file ": " why > "/dev/stderr"; failed = 1; exit 1 }
    /^#/ || !NF { next }
    !width {
        width = NF
        for (i = 1; i <= NF; i++) { at[$i] = i; column[i] = $i }
        n = split(want, w, " ")
        for (j = 1; j <= n; j++) if (!(w[j] in at)) fail("no column \"" w[j] "\"")
        next
    }
    NF < width { fail($1 " has no \"" column[NF + 1] "\"") }
    NF > width { fail($1 " has a field after its last column, \"" column[width] "\"") }
    {
        line = $at[w[1]]
        for (j = 2; j <= n; j++) line = line " " $at[w[j]]
        print line
    }
    END { if (!width && !failed) fail("no header row") }' "$file"
}
targets() { table "$top/targets" "$@"; }
# Prints the column $2 of the platform $1.
target() { targets name "$2" | awk -v t="$1" '$1 == t { print $2 }'; }

# The Debian packages that the release, its signing or CI needs: for the
# release, the list's and every platform's; for CI, all of them.
packages() { # release | sign | ci
    table "$top/dist/packages" package for | awk -v kind="$1" 'kind == "ci" || $2 == kind { print $1 }'
    [ "$1" = sign ] || targets packages | tr , '\n'
}

# Stops, naming them, if any of the Debian packages given is not installed.
needs() { # package...
    local missing=()
    for package; do
        dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed ||
            missing+=("$package")
    done
    ((${#missing[@]} == 0)) || die "missing: install the Debian packages ${missing[*]}"
}

# Configures and builds $src for the platform $2 in $1 with the toolchain
# file $3 and any further cache settings.
build() { # folder platform toolchain setting...
    local dir=$1 target=$2 toolchain=$3
    shift 3
    step "configuring $dir" cmake -S "$src" -B "$dir" --toolchain "$top/$src/cmake/$toolchain.cmake" \
        -DX_TARGET="$target" -DBUILD_TESTING=OFF "$@"
    step "building $dir" cmake --build "$dir"
}

# The static program of the platform $1 that every archive of it ships,
# built once, installed stripped; prints the folder it is installed in.
program() { # platform
    local target=$1 dir=$work/$1 libc
    if [ ! -e "$dir/install" ]; then
        libc=$(target "$target" libc)
        case $libc in
        musl) build "$dir" "$target" musl -DCMAKE_BUILD_TYPE=Release ;;
        glibc) build "$dir" "$target" gnu-cross -DCMAKE_BUILD_TYPE=Release -DX_STATIC=ON ;;
        *) build "$dir" "$target" "$libc" -DCMAKE_BUILD_TYPE=Release ;;
        esac
        step "installing $dir" cmake --install "$dir" --strip --prefix "$dir/install"
    fi
    echo "$dir/install"
}

# The notices of the code linked into the program of the platform $1, a
# line each: the file, and its name in an archive (LICENSE.PACKAGE for a
# Debian package's copyright file).
notices() { # platform
    local file package
    for file in $(target "$1" notices | tr , ' '); do
        case $file in
        /usr/share/doc/*/copyright) package=${file#/usr/share/doc/} && echo "$file LICENSE.${package%/copyright}" ;;
        *) echo "$file ${file##*/}" ;;
        esac
    done
}

# Makes the folder that the archive of the platform $1 unpacks to, with the
# files given, the README for users, our licence and the notices; prints its
# path.
folder() { # platform file...
    local target=$1 dir=$work/archive/$pkg-$1 file as
    shift
    mkdir -p "$dir"
    cp "$@" "$src/LICENSE" "$dir"
    sed "s/@VERSION@/$version/g; s/@NAME@/$name/g" "$src/dist/README.txt" >"$dir/README.txt"
    notices "$target" >"$tmp/notices"
    while read -r file as; do cp "$file" "$dir/$as"; done <"$tmp/notices"
    chmod -R u=rwX,go=rX "$dir"
    echo "$dir"
}

# Packs the folder $1 into the archive $2, a .tar.gz or a .zip, holding the
# folder by its name, with fixed order, owners and times; $2 is relative to
# the top of the tree.
pack() { # folder archive
    local parent=${1%/*} base=${1##*/}
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    case $2 in
    *.tar.gz)
        tar -C "$parent" --sort=name --owner=0 --group=0 --numeric-owner --format=ustar \
            -cf - "$base" | gzip -9n >"$2"
        ;;
    *.zip)
        rm -f "$2"
        (cd "$parent" && find "$base" | sort | zip -X -q -@ "$top/$2")
        ;;
    esac
}

# Runs "$@", which must fail and say the message $1; for checks of what the
# scripts refuse.
refused() { # message command...
    local message=$1
    shift
    if "$@" >"$tmp/refused" 2>&1; then die "$* did not fail"; fi
    grep -qF -- "$message" "$tmp/refused" || { cat "$tmp/refused" >&2; die "$* did not say: $message"; }
}

# Sets launcher to what runs, here, a static program of a platform whose run
# column is $1: nothing, qemu-CPU, wine in the run's own prefix, or node.
runner() { # run
    case $1 in
    -) launcher=() ;;
    wine) launcher=(sh "$src/tests/wine.sh" wine "$tmp/wine") ;;
    *) launcher=("$1") ;;
    esac
}

# Checks that the folder $2 unpacked from the archive $1 holds just the
# files after --, that $3 is of the format $4 (a grep -E pattern), and that
# the command after it passes the test driver (as a static program, with
# --static first); shows the driver's report only where it fails.
ships() { # [--static] archive folder file format command... -- file...
    local static=() archive folder file format command=() holds
    [ "$1" != --static ] || { static=(--static) && shift; }
    archive=$1 folder=$2 file=$3 format=$4
    shift 4
    while [ "$1" != -- ]; do command+=("$1") && shift; done
    shift
    holds=$(cd "$folder" && find . -type f -o -type l | sed 's|^\./||' | sort)
    [ "$holds" = "$(printf '%s\n' "$@" | sort)" ] ||
        die "$archive holds $(echo $holds), not $*"
    file -b "$file" | grep -qE "^$format" || die "$archive: $(file -b "$file"), not $format"
    sh "$src/tests/run.sh" "${static[@]}" "$src/tests/expected.txt" "${command[@]}" >"$tmp/ships.log" 2>&1 &
    wait $! || { cat "$tmp/ships.log" >&2; die "$archive: its program fails the tests (above)"; }
}
