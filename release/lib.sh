# shellcheck shell=bash disable=SC2034 # declarations, of globals that other files use
# What the release's shell scripts share: the facts and the tables, checks
# for tools, locks, and the checks of published folders. Sourced, with $top
# the top of the tree, by release/sign.sh, release/publish.sh, bench/run.sh
# and, through .ci/lib.sh, CI's scripts. The build is Python's
# (release/build.py, release/steps.py).

# The tree's top, the run's temporary folder and the files a release is
# built from; the facts (facts, below); the table of targets, as read once
# below: its platforms in order, its columns, and each field by "PLATFORM
# COLUMN".
declare -g top tmp src name version debversion rpmversion pyversion license summary description maintainer
declare -g target_names target_columns
declare -gA target_table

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
# record in releases/VERSION/ (release/publish.sh), in Debian's order.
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

# The name of the folder, repodata.ID, that release/publish.sh puts dnf's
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
# (.NAME.publishing) is passed over, for release/publish.sh to remove.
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

# Puts the folder $1 in the place of the folder $2, whole: the old one stays
# until the new one is there.
replace() { # new folder
    rm -rf "$2.old"
    [ ! -e "$2" ] || mv "$2" "$2.old"
    mv "$1" "$2"
    rm -rf "$2.old"
}
