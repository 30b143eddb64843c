# shellcheck shell=bash
# What the release's scripts share: the facts and the tables, checks for
# tools, building a platform's program, staging and packing artifacts the
# same way every time, and checking a shipped program. Sourced, with $top
# the top of the tree, by release/build.sh (and so its kinds),
# release/attest.sh, bench/run.sh and,
# through .ci/lib.sh, CI's scripts.
# shellcheck source=release/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"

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

# Sets the release's facts, as release/facts.py reads cmake/facts.cmake of
# the tree $1 (this one unless given): name, version, summary, description
# and maintainer, and the version's spellings.
facts() { # [tree]
    local assignments
    command -v cmake >/dev/null || die "cmake is missing: install the Debian package cmake"
    assignments=$(/usr/bin/python3 "$top/release/facts.py" shell "${1:-$top}") || die "cmake/facts.cmake gives no facts"
    eval "$assignments"
}

# Sets the spellings of version, as release/facts.py has them: Debian's and
# RPM's with a tilde, PEP 440's a development release; npm's and the
# archives' is version itself.
spell() {
    local assignments
    assignments=$(/usr/bin/python3 "$top/release/facts.py" spell "$version") || die "no spellings of $version"
    eval "$assignments"
}

# The version $1 in PEP 440's spelling (release/facts.py's pep440).
pep440() { # version
    local version=$1 debversion rpmversion pyversion
    spell
    echo "$pyversion"
}

# Prints the versions on standard input in Debian's order, lowest first, in
# which a snapshot (VERSION-snapshot) comes before its release.
in_order() {
    local v i sorted=()
    while read -r v; do
        i=${#sorted[@]}
        while ((i > 0)) && dpkg --compare-versions "${sorted[i - 1]/-/\~}" gt "${v/-/\~}"; do
            sorted[i]=${sorted[i - 1]}
            i=$((i - 1))
        done
        sorted[i]=$v
    done
    ((${#sorted[@]} == 0)) || printf '%s\n' "${sorted[@]}"
}

# Prints the releases published in the folder $1, each of which keeps its
# record in releases/VERSION/ (release/publish.py), in Debian's order.
releases_in() { # folder
    [ ! -d "$1/releases" ] || find "$1/releases" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | in_order
}

# The files the release is built from, NUL-separated: those committed, in
# a checkout; outside one, every file but the build folder's.
sources() {
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$top" ]; then
        git ls-files -z
    else
        find . -path ./build -prune -o -type f -printf '%P\0'
    fi
}

# Prints the fingerprint of the key $1 of the keyring in GNUPGHOME, among
# its secret keys where $2 is secret, or nothing where there is no such key.
key_fingerprint() { # key [secret]
    gpg --batch --with-colons "--list-${2:+$2-}keys" -- "$1" 2>/dev/null | awk -F: '/^fpr/ { print $10; exit }' ||
        true
}

# The fingerprints of the primary keys in gpg's --with-colons listing on
# standard input, a line each.
primaries() {
    awk -F: '$1 == "pub" || $1 == "sec" { want = 1 } want && $1 == "fpr" { print $10; want = 0 }'
}

# Writes the manifests of the image in the OCI archive $1 (tagged $2) into
# the folder $3, each as HEX.json, its digest's: the index's, then each
# platform's; and prints their digests in that order.
image_manifests() { # archive tag folder
    local index digest
    mkdir -p "$3"
    skopeo inspect --raw "oci-archive:$1:$2" >"$3/index"
    index=$(skopeo manifest-digest "$3/index")
    mv "$3/index" "$3/${index#sha256:}.json"
    echo "$index"
    for digest in $(jq -r '.manifests[].digest' "$3/${index#sha256:}.json"); do
        tar -xOf "$1" "blobs/sha256/${digest#sha256:}" >"$3/${digest#sha256:}.json"
        echo "$digest"
    done
}

# The tags the image of version $1 is signed for, in the order of its
# signatures: its own, then those of its lines of releases (MAJOR.MINOR,
# MAJOR and latest, release/semver.py tags), which a pre-release is in none of.
image_tags() { # version
    echo "$1"
    /usr/bin/python3 "$top/release/semver.py" tags "$1" /dev/null /dev/null | awk -v v="$1" '$2 == v { print $1 }'
}

# Prints the columns named by the arguments of every row of the table FILE,
# in that order, a row a line, as release/facts.py reads it. A column the
# header lacks, or a row with a field too many or too few, is an error that
# names it.
table() { # file column...
    /usr/bin/python3 "$top/release/facts.py" table "$@"
}

# The table of targets, read once, when this file is sourced: target_names
# (its platforms, in order), target_columns and target_table, each field by
# "PLATFORM COLUMN".
target_rows=$(/usr/bin/python3 "$top/release/facts.py" targets "$top/targets") || die "targets can't be read"
eval "$target_rows"
unset target_rows

# The lists of release/contents, read once too: a file a line, its list,
# path, where it comes from and mode.
contents_rows=$(table "$top/release/contents" list file from mode) || die "release/contents can't be read"

# Prints the columns named of every platform of targets, in that order, a
# platform a line; a column the table lacks is an error that names it.
targets() { # column...
    local platform column line
    for column; do
        [[ " ${target_columns[*]} " = *" $column "* ]] || die "$top/targets: no column \"$column\""
    done
    for platform in "${target_names[@]}"; do
        line=''
        for column; do line+="${line:+ }${target_table[$platform $column]}"; done
        echo "$line"
    done
}
# Prints the column $2 of the platform $1.
target() { [ -z "${target_table[$1 $2]+set}" ] || echo "${target_table[$1 $2]}"; }

# The Debian packages that the release, its signing or CI needs: for the
# release, the list's and every platform's; for CI, all of them.
packages() { # release | sign | ci
    table "$top/release/packages" package for | awk -v kind="$1" 'kind == "ci" || index("," $2 ",", "," kind ",") { print $1 }'
    [ "$1" = sign ] || targets packages | tr , '\n'
}

# The top entry of the tree's release/changelog, its bullets made Markdown's.
changes() {
    dpkg-parsechangelog -l "${src:-$top}/release/changelog" -S Changes | sed -n 's/^  \* /- /p; s/^    /  /p'
}

# The SHA-256 that the checksums file $2 gives the file $1.
sum_of() { # file sums
    awk -v file="$1" '$2 == file { print $1 }' "$2"
}

# Whether the folder $1 holds a whole release: a SHA256SUMS that every file
# it names passes.
summed() { # folder
    [ -f "$1/SHA256SUMS" ] && (cd "$1" && sha256sum --quiet --strict -c SHA256SUMS)
}

# Takes the lock $1 (a file, made if missing, or a folder) for the rest of
# the run, shared where $2 is shared, or stops at once, naming the run that
# holds it: the first of the processes that have it open, whose parent has
# not, so nothing is written to say so.
lock() { # file-or-folder [shared]
    local fd path try holder=''
    [ -e "$1" ] || : >>"$1"
    exec {fd}<"$1"
    path=$(realpath "$1")
    # (A run found holding it may end before it is named, and processes
    # come and go while /proc is read: so it is looked for a few times.)
    for try in 1 2 3 4 5; do
        flock -n ${2:+-s} "$fd" && return
        holder=$(lock_holder "$path") && break
        sleep 0.$try
    done
    die "another run holds $1${holder:+: $holder}; wait for it to end, then run this again"
}

# The command and PID of the run that holds a lock on the file $1.
lock_holder() { # path
    local pids pid parent started holder
    # (Processes come and go while find reads /proc, which it reports.) Of
    # those, the ones whose file holds a lock, as its fdinfo says.
    pids=" $({ find /proc/[0-9]*/fd -maxdepth 1 -type l -printf '%h/%f\t%l\n' 2>/dev/null || true; } |
        awk -F'\t' -v path="$1" '$2 == path { split($1, part, "/"); print part[3], part[5] }' |
        while read -r pid fd; do
            ! grep -q '^lock:' "/proc/$pid/fdinfo/$fd" 2>/dev/null || echo "$pid"
        done | sort -un | tr '\n' ' ')"
    # The run is the oldest of them whose parent holds none: what it
    # started and left behind (wine's server) came later. One that has
    # ended since (its parent and start time gone with it) is passed over.
    pid=$(for pid in $pids; do
        [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] || continue
        read -r parent started < <(awk '{ sub(/.*\) /, ""); print $2, $20 }' "/proc/$pid/stat" 2>/dev/null) || continue
        [[ $pids = *" $parent "* ]] || echo "$started $pid"
    done | sort -n | awk 'NR == 1 { print $2 }')
    [ -n "$pid" ] && holder=$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null) && [ -n "$holder" ] || return 1
    echo "${holder% } (pid $pid)"
}

# The name of the folder, repodata.ID, that release/publish.py puts dnf's
# metadata $1 in: ID begins its repomd.xml's SHA-256.
repodata_id() { # repodata
    echo "repodata.$(sha256sum <"$1/repomd.xml" | head -c 16)"
}

# Stops unless the published folder $1 holds only folders and regular
# files, but the link rpm/repodata, which names a folder repodata.ID beside
# it, and each such folder holds the metadata its name says: its
# repomd.xml's SHA-256 begins with ID, and every file that names is there
# with the checksum in its name. Others may write there: a link or a
# device is never read, nor written through. What a killed run left
# (.NAME.publishing) is passed over, for release/publish.py to remove.
plain_folder() { # folder
    local odd link dir file
    odd=$(cd "$1" && find . -name '.*.publishing' -prune -o \( -type l ! -path ./rpm/repodata -print \) -o \
        \( ! -type f ! -type d ! -type l -print \) | sed 's|^\./||' | LC_ALL=C sort | awk 'NR <= 5' | tr '\n' ' ')
    [ -z "$odd" ] || die "$1 holds what is neither a regular file nor a folder, which is never published: ${odd% }"
    if [ -L "$1/rpm/repodata" ]; then
        link=$(readlink "$1/rpm/repodata")
        [[ $link =~ ^repodata\.[0-9a-f]{16}$ ]] && [ -d "$1/rpm/$link" ] ||
            die "$1/rpm/repodata links to $link, not to a folder repodata.ID beside it"
    fi
    for dir in "$1"/rpm/repodata.*; do
        [ -d "$dir" ] || continue
        [ -f "$dir/repomd.xml" ] && [ "$(sha256sum <"$dir/repomd.xml" | cut -c 1-16)" = "${dir##*.}" ] ||
            die "$dir is not the metadata its name says: its repomd.xml's SHA-256 does not begin with ${dir##*.}"
        for file in $(sed -n 's|.*<location href="repodata/\([^"/]*\)".*|\1|p' "$dir/repomd.xml"); do
            [ -f "$dir/$file" ] && { [[ ! $file =~ ^[0-9a-f]{64}- ]] ||
                [ "$(sha256sum <"$dir/$file" | cut -d' ' -f1)" = "${file%%-*}" ]; } ||
                die "$dir/$file is not the file its repomd.xml names"
        done
    done
}

# Whether the Debian package $1 is installed.
installed() { # package
    dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed
}

# Stops, naming them, if any of the Debian packages given is not installed.
needs() { # package...
    local missing=() package
    for package; do installed "$package" || missing+=("$package"); done
    ((${#missing[@]} == 0)) || die "missing: install the Debian packages ${missing[*]}"
}

# Configures and builds $src for the platform $2 in $1 with the toolchain
# file $3, the release's prefix maps and any further cache settings.
build() { # folder platform toolchain setting...
    local dir=$1 target=$2 toolchain=$3
    shift 3
    step "configuring $dir" cmake -S "$src" -B "$dir" --toolchain "$top/$src/cmake/$toolchain.cmake" \
        -DCMAKE_PROJECT_INCLUDE="$top/$src/release/prefix-map.cmake" -DX_TARGET="$target" -DBUILD_TESTING=OFF "$@"
    step "building $dir" cmake --build "$dir"
}

# The static program of the platform $1 that every archive of it ships,
# built once, installed stripped; prints the folder it is installed in.
build_program() { # platform
    local target=$1 dir=$work/$1 libc
    if [ ! -e "$dir/install" ]; then
        libc=$(target "$target" libc)
        case $libc in
        musl) build "$dir" "$target" musl -DCMAKE_BUILD_TYPE=Release ;;
        glibc) build "$dir" "$target" gnu-cross -DCMAKE_BUILD_TYPE=Release -DNUMBERED_LINES_STATIC=ON ;;
        *) build "$dir" "$target" "$libc" -DCMAKE_BUILD_TYPE=Release ;;
        esac
        step "installing $dir" cmake --install "$dir" --strip --prefix "$dir/install"
        trace_link "$dir" "$(exe_name "$target")"
    fi
    echo "$dir/install"
}

# Writes the file $1/linked: what the link of the program $2 in the build
# folder $1 took from Debian's packages, a line each: the package (with
# :ARCH where dpkg names one), its version, its architecture, and static,
# where the program holds its code (an object, or an archive's member), or
# dynamic, where the program loads its shared library. The link is run
# again as the build ran it, with the linker's trace (GNU ld's and lld's
# -t -t, which names the archives' members taken too), and must make the
# very same program.
trace_link() { # folder program
    local dir=$1 command needed path how package
    command=$(tail -n 1 "$dir/CMakeFiles/$name-x.dir/link.txt")
    # Of the same name, which the linker may write into the program.
    rm -rf "$tmp/traced" && mkdir "$tmp/traced"
    (cd "$dir" && eval "$command -Wl,-t,-t -o \"\$tmp/traced/$2\"") >"$tmp/trace" 2>&1 ||
        { cat "$tmp/trace" >&2; die "the traced link of $dir/$2 failed"; }
    cmp -s "$tmp/traced/$2" "$dir/$2" || die "the traced link of $dir/$2 made another program"
    needed=" $(readelf -d "$dir/$2" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | tr '\n' ' ') "
    # The lines are GNU ld's "(ARCHIVE)MEMBER", lld's "ARCHIVE(MEMBER)", or
    # a file; x's own, in the build folder, are relative.
    sed -n -e 's/^(\(\/.*\)).*/\1 static/p' -e 's/^\(\/[^(]*\)(.*)$/\1 static/p' \
        -e 's/^\(\/[^()]*\.o\(bj\)\{0,1\}\)$/\1 static/p' -e 's/^\(\/[^()]*\.so[.0-9]*\)$/\1 dynamic/p' \
        "$tmp/trace" | sort -u | while read -r path how; do
        [ "$how" = static ] || [[ $needed = *" ${path##*/} "* ]] || continue
        package=$(dpkg -S "$(realpath -s "$path")" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null) ||
            die "$path, linked into $dir/$2, is of no Debian package"
        echo "${package%%: *} $how"
    done | sort -u | awk '{ how[$1] = how[$1] == "static" ? "static" : $2 } END { for (p in how) print p, how[p] }' |
        sort | while read -r package how; do
        echo "$package $(dpkg-query -W -f '${Version} ${Architecture}' "$package") $how"
    done >"$dir/linked"
}

# The licence of the code of the Debian package $1 (NAME or NAME:ARCH), as
# the table licenses has it.
package_license() { # package
    local glob terms
    while read -r glob terms; do
        # shellcheck disable=SC2254 # the table's globs
        case ${1%%:*} in $glob) echo "$terms" && return ;; esac
    done < <(grep -v "^#" "${src:-$top}/licenses" | sed 1d)
    die "licenses has no row for $1, which a program holds"
}

# The SPDX expression of the expressions given ANDed, each term once: they
# are split where AND is outside parentheses, and a term with OR outside
# its own is put in parentheses.
all_of() { # expression...
    printf '%s\n' "$@" | awk '
    function add(term) {
        if (term ~ / OR / && depth_or(term)) term = "(" term ")"
        if (!(term in seen)) { seen[term]; all = all (all == "" ? "" : " AND ") term }
    }
    function depth_or(term,  i, d) {
        for (i = 1; i <= length(term); i++) {
            c = substr(term, i, 1)
            if (c == "(") d++; else if (c == ")") d--
            else if (d == 0 && substr(term, i, 4) == " OR ") return 1
        }
        return 0
    }
    {
        d = 0; from = 1
        for (i = 1; i <= length($0); i++) {
            c = substr($0, i, 1)
            if (c == "(") d++; else if (c == ")") d--
            else if (d == 0 && substr($0, i, 5) == " AND ") { add(substr($0, from, i - from)); from = i + 5 }
        }
        add(substr($0, from))
    }
    END { print all }'
}

# The licence of the program whose link is described by the file $1 (as
# linked writes it), as an SPDX expression: x's own AND that of each
# package whose code it holds.
program_license() { # linked
    local package how terms=("$license")
    while read -r package _ _ how; do
        [ "$how" = static ] || continue
        terms+=("$(package_license "$package")") || exit
    done <"$1"
    all_of "${terms[@]}"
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

# The program's own name on the platform $1.
exe_name() { # platform
    case $(target "$1" libc) in
    mingw) echo x.exe ;;
    wasi) echo x.wasm ;;
    *) echo x ;;
    esac
}

# Prints the list $1 of release/contents for the platform $target, a file a
# line: its path in the artifact, where it comes from, and its mode, with
# $name, $pydir and $exe filled in and NOTICES made a line for each notice,
# which comes from the notice's own file.
contents() { # list
    local list file from mode notice as exe
    exe=$(exe_name "$target")
    while read -r list file from mode; do
        [ "$list" = "$1" ] || continue
        file=${file//\$name/$name} file=${file//\$pydir/${name//-/_}-$pyversion}
        file=${file//\$exe/$exe}
        case $file in
        *NOTICES*) notices "$target" | while read -r notice as; do
            echo "${file/NOTICES/$as} $notice $mode"
        done ;;
        *) echo "$file $from $mode" ;;
        esac
    done <<<"$contents_rows"
}

# The text $1 as the replacement of a sed s command, its / & and \ kept.
sed_text() { # text
    sed 's/[\/&]/\\&/g' <<<"$1"
}

# Prints the README of the downloads, its notices named with the suffix $1
# (.txt for Windows), each title's underline as long as the title filled in.
readme() { # [suffix]
    sed "s/@VERSION@/$version/g; s/@NAME@/$name/g; s/@TXT@/${1-}/g; s/@LICENSE@/$license/g; s/@SUMMARY@/$(sed_text "$summary")/g" \
        "$src/release/README.txt" |
        awk 'NR > 1 && /^(-+|=+)$/ { c = substr($0, 1, 1); $0 = sprintf("%*s", length(title), ""); gsub(/ /, c) }
            { print; title = $0 }'
}

# Puts in the folder $2 the files of the list $1 that come from the
# platform's program (in the folder $program), its page, the README, the
# notices or the tree, each with its mode; those the kind makes, it makes.
stage() { # list folder
    local file from mode
    contents "$1" >"$tmp/contents"
    while read -r file from mode; do
        [ "$from" != made ] || continue
        mkdir -p "$(dirname "$2/$file")"
        case $from in
        program) cp "$program/bin/$(exe_name "$target")" "$2/$file" ;;
        page) cp "$program/share/man/man1/x.1" "$2/$file" ;;
        page.gz) gzip -9n <"$program/share/man/man1/x.1" >"$2/$file" ;;
        readme) readme '' >"$2/$file" ;;
        /*) cp "$from" "$2/$file" ;;
        *) cp "$src/$from" "$2/$file" ;;
        esac
        chmod "$mode" "$2/$file"
    done <"$tmp/contents"
}

# Unpacks the artifact $1 into the folder $2, as its users' tools would.
unpack() { # artifact folder
    mkdir -p "$2"
    case $1 in
    *.tar.gz | *.tgz) tar -C "$2" -xzf "$1" ;;
    *.zip | *.whl) unzip -q -d "$2" "$1" ;;
    *.deb) dpkg-deb -x "$1" "$2" ;;
    *.rpm) rpm2cpio "$1" | (cd "$2" && cpio -idm --quiet) ;;
    *) die "no way to unpack $1" ;;
    esac
}

# Stops unless the folder $2, unpacked from the artifact $3, holds the files
# of the list $1 and no others.
holds() { # list folder artifact
    local want got
    want=$(contents "$1" | cut -d' ' -f1 | sort)
    got=$(cd "$2" && find . -type f -o -type l | sed 's|^\./||' | sort)
    [ "$got" = "$want" ] || die "$3 holds $(echo $got), not $(echo $want)"
}

# Sets emulator_command to what runs, here, a program of a platform whose
# emulator is $1: nothing, qemu-CPU, wine in the run's own prefix, or node
# with the launcher of WebAssembly modules.
set_emulator() { # emulator
    case $1 in
    -) emulator_command=() ;;
    wine) emulator_command=(sh "$src/tests/wine.sh" wine "$tmp/wine") ;;
    node) emulator_command=(node "$src/wasm/x.mjs") ;;
    *) emulator_command=("$1") ;;
    esac
}

# Stops unless the command after the artifact $1 passes the test driver,
# with --static first where the command is a static program; shows the
# driver's report only where it fails.
drives() { # artifact [--static] command...
    local artifact=$1 static=()
    shift
    [ "$1" != --static ] || { static=(--static) && shift; }
    sh "$src/tests/run.sh" "${static[@]}" "$src/tests/expected.txt" "$@" >"$tmp/drives.log" 2>&1 &
    wait $! || { cat "$tmp/drives.log" >&2; die "$artifact: its program fails the tests (above)"; }
}

# Stops unless man, with the folder $2 first on PATH and no MANPATH, as a
# user who put it there has it, finds x's page at $3 (man names the file a
# link there leads to), and that page is of this release. $1 says what
# installed it.
man_finds() { # what bin page
    local found
    found=$(env -u MANPATH PATH="$2:/usr/bin:/bin" man -w x 2>/dev/null) || true
    [ -n "$found" ] && [ "$(readlink -f -- "$found")" = "$(readlink -f -- "$3")" ] ||
        die "$1: man -w x, with $2 on PATH, finds '$found', not $3"
    page_of_release "$1" "$3"
}

# Stops unless the page $2, as man shows it, is of this release: its footer
# names "$name $version".
page_of_release() { # what page
    local footer
    footer=$(MANWIDTH=80 man -l "$2" 2>/dev/null | tail -n 1)
    [ "$(awk '{ print $1, $2 }' <<<"$footer")" = "$name $version" ] ||
        die "$1: x's page is of '$footer', not of $name $version"
}

# Stops unless the program $2 of the artifact $1 is of the platform's format
# (a grep -E pattern) and, run by emulator_command, passes the test driver.
# The programs are static, as file(1) says of an ELF program, and the
# driver checks them as such, but where linkage is dynamic (the .debs'), or
# either.
passes() { # artifact program format
    local static=() format=$3
    case ${linkage-static}/$format in
    static/ELF*) static=(--static) format="$format.*(statically|static-pie).linked" ;;
    static/*) static=(--static) ;;
    dynamic/*) format="$format.*dynamically.linked" ;;
    esac
    file -b "$2" | grep -qE "^$format" || die "$1: $(file -b "$2"), not $format"
    drives "$1" "${static[@]}" "${emulator_command[@]}" "$2"
}

# Puts the folder $1 in the place of the folder $2, whole: the old one stays
# until the new one is there.
replace() { # new folder
    rm -rf "$2.old"
    [ ! -e "$2" ] || mv "$2" "$2.old"
    mv "$1" "$2"
    rm -rf "$2.old"
}
