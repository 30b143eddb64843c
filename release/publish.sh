#!/usr/bin/env bash
# Publishes the signed release in build/signed, the release's last step, to
# each place named, in an order that never shows users half a release:
#
#   --npm REGISTRY      the npm packages, every platform's before the main
#                       one that lists them, as npm's configuration
#                       authenticates to REGISTRY;
#   --image REFERENCE   the image, every platform, by skopeo copy --all, and
#                       checks that REFERENCE's index has the archive's digest;
#                       REFERENCE is REPOSITORY:VERSION, and release/sign.sh
#                       --image REPOSITORY must have signed it ahead: each
#                       manifest's signatures, for it and latest, are
#                       checked by KEY.asc's keys before anything is pushed,
#                       and go out with --files, in signatures/ (until
#                       they are there, users' pulls of it are refused);
#   --files DIR         the downloads and the repositories, into the folder a
#                       web server serves: packages first (the files with
#                       the version in their names, and the metadata files
#                       of the wheels and sdist, never replaced), their
#                       indexes and the files of the newest release next,
#                       and last the signed metadata that names them
#                       (InRelease, repomd.xml, SHA256SUMS), and the
#                       download page, which links them all, each file
#                       moved into place whole.
#
# Every release is kept beside the later ones, and versions only go up: a
# version lower than the highest each place has is refused, naming both,
# before anything is changed anywhere. The image's tags MAJOR.MINOR, MAJOR
# and latest name the highest release of each line, moving only up: a
# release below another of its line leaves that line's tag. The folder
# keeps each release's files, and releases/VERSION/ its signed SHA256SUMS
# and notes; build/signed must have been signed onto
# it (release/sign.sh --onto DIR), so that its indexes list every release.
#
# --withdraw VERSION takes a release back from users, for whoever has not
# pinned it: npm deprecates its packages and moves latest to the highest
# release remaining, and so do the image's MAJOR.MINOR, MAJOR and latest,
# each to the highest of its line (one with none left stays); the folder
# gets the repositories signed without it (release/sign.sh --renew --onto
# DIR --withdraw VERSION), its files staying. PyPI's yank is by hand.
#
# The folder is input, which others may write: a link in it (but
# rpm/repodata), a device, or dnf metadata that is not what its name says
# is refused, naming it, before anything is written (release/lib.sh's
# plain_folder). What is put there is 0644, its folders 0755, whatever the
# umask. A run takes the tree's lock and the folder's, so a second run onto
# the folder, from this tree or another, stops at once, naming the first.
#
# Run again after a failure, it publishes what is missing: what is there
# already, the same, is skipped, saying so; what is there with other content
# stops it, named. --dry-run says what would go where and changes nothing.
# The wheels and sdist are files of --files: PyPI is reached with twine.
#
# usage: release/publish.sh [--dry-run] [--withdraw VERSION] [--npm REGISTRY] [--image REFERENCE] [--files DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
cd "$top"
. release/lib.sh
export LC_ALL=C
facts

usage="usage: release/publish.sh [--dry-run] [--withdraw VERSION] [--npm REGISTRY] [--image REFERENCE] [--files DIR]"
dry=no registry='' reference='' files='' withdraw=''
while [ $# -gt 0 ]; do
    case $1 in
    --help | -h) echo "$usage" && exit 0 ;;
    --dry-run) dry=yes && shift ;;
    --withdraw)
        withdraw=${2-}
        [[ $withdraw =~ ^[0-9A-Za-z.+~-]+$ ]] || die "--withdraw takes the version to withdraw, not '$withdraw'"
        shift 2
        ;;
    --npm | --image | --files)
        [ -n "${2-}" ] || die "$1 needs a place to publish to"
        case $1 in
        --npm) registry=${2%/}/ ;;
        --image) reference=$2 ;;
        --files) files=$(realpath -m -- "$2") ;;
        esac
        shift 2
        ;;
    *) die "$usage" ;;
    esac
done
[ -n "$registry$reference$files" ] || die "$usage"
# One run at a time in this tree, as release/build.sh and sign.sh, and
# onto the folder, from whichever tree; what is published is readable by
# all, the web server among them, and writable by the releaser alone,
# whatever the releaser's umask.
mkdir -p build
lock build/release.lock
umask 022
if [ -n "$files" ] && [ $dry = no ]; then
    mkdir -p "$files"
    lock "$files"
elif [ -n "$files" ] && [ -d "$files" ]; then
    lock "$files" shared
fi
signed=build/signed
[ -f "$signed/SHA256SUMS.asc" ] && summed "$signed" ||
    die "$signed is not a whole signed release: make it with release/sign.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
say() { echo "publish: $*"; }

# What runs each change, or under --dry-run says it would.
run() { # what command...
    local what=$1
    shift
    if [ $dry = yes ]; then say "would $what"; else step "$what" "$@"; fi
}

withdrawn=$signed/WITHDRAWN
[ -z "$withdraw" ] || grep -qsxF "$withdraw" "$withdrawn" ||
    die "build/signed does not withdraw $withdraw: sign it first with release/sign.py --renew --onto DIR --withdraw $withdraw KEY, DIR being the folder the releases are published in"

# Prints the highest of the versions in the file $1 in semver's order, as
# npm and image tags have them, of those not in the file $2 where given;
# tags that are not versions (latest) are passed over.
semver_highest() { # file [withdrawn]
    /usr/bin/python3 "$top/release/semver.py" highest "$1" ${2:+"$2"}
}
# Whether version $1 is lower than $2 in semver's order.
semver_lower() { # version version
    [ "$1" != "$2" ] && [ "$(printf '%s\n' "$1" "$2" | semver_highest /dev/stdin)" = "$2" ]
}

# Each place is checked before anything is changed in any.
if [ -n "$registry" ]; then
    # An npm registry that does not answer is named, within two minutes.
    npm=(timeout 120 npm --registry "$registry" --fetch-retries 1 --no-update-notifier)
    # The platforms' packages, which the main one, $name, lists.
    platforms=()
    for tgz in "$signed/$name"-*-"$version".tgz; do
        platforms+=("$(tar -xOzf "$tgz" package/package.json | jq -r .name)")
    done
    status=0
    "${npm[@]}" view "$name" versions --json >"$tmp/versions.json" 2>"$tmp/view.log" || status=$?
    if [ $status != 0 ] && ! grep -q E404 "$tmp/view.log"; then
        cat "$tmp/view.log" >&2
        die "$registry does not answer for $name (above)"
    fi
    [ $status != 0 ] || jq -r 'if type == "array" then .[] else . end' "$tmp/versions.json" >"$tmp/npm-versions"
    touch "$tmp/npm-versions"
    npm_highest=$(semver_highest "$tmp/npm-versions")
    [ -n "$withdraw" ] || [ -z "$npm_highest" ] || ! semver_lower "$version" "$npm_highest" ||
        die "$name $version is lower than $npm_highest, which $registry has: publish a higher version"
fi

if [ -n "$reference" ]; then
    # Registries' settings, as the containers tools' CONTAINERS_REGISTRIES_CONF
    # names them, which Debian 12's skopeo takes only as an option.
    skopeo=(skopeo ${CONTAINERS_REGISTRIES_CONF:+--registries-conf "$CONTAINERS_REGISTRIES_CONF"})
    # The repository, whose latest follows the highest release.
    repository=$reference
    [[ ${reference##*/} != *:* ]] || repository=${reference%:*}
    archive=oci-archive:$signed/$name-$version-oci.tar:$version
    skopeo inspect --raw "$archive" >"$tmp/index.json"
    want=$(skopeo manifest-digest "$tmp/index.json")
    if timeout 120 "${skopeo[@]}" list-tags "docker://$repository" >"$tmp/tags.json" 2>"$tmp/tags.log"; then
        jq -r '.Tags[]' "$tmp/tags.json" >"$tmp/tags"
    elif grep -qiE 'name unknown|not found|repository name not known' "$tmp/tags.log"; then
        : >"$tmp/tags"
    else
        cat "$tmp/tags.log" >&2
        die "$repository does not answer (above)"
    fi
    image_highest=$(semver_highest "$tmp/tags")
    [ -n "$withdraw" ] || [ -z "$image_highest" ] || ! semver_lower "$version" "$image_highest" ||
        die "the image $version is lower than $image_highest, which $repository has: publish a higher version"
    # The tags that follow a line of releases, MAJOR.MINOR, MAJOR and
    # latest, each with the release it is to name (release/semver.py tags):
    # the published one's, or the withdrawn one's, named back.
    /usr/bin/python3 release/semver.py tags "${withdraw:-$version}" "$tmp/tags" "$withdrawn" >"$tmp/lines"
    [ -z "$withdraw" ] || [ "$(awk '$1 == "latest" { print $2 }' "$tmp/lines")" != - ] ||
        die "withdrawing $withdraw leaves no image in $repository for latest"
    # Users' policy.json refuses an image without good signatures, so none
    # is pushed without them: those sign.sh made, for the tags it pushes, of
    # every manifest, checked as skopeo checks them, by a key of KEY.asc.
    if [ -z "$withdraw" ]; then
        [ "$reference" = "$repository:$version" ] ||
            die "--image takes REPOSITORY:$version, the tag the image's signatures name, not $reference"
        # A keyring of KEY.asc's keys alone, which checking needs no
        # gpg-agent for: none is started, to outlive a run killed.
        mkdir -m 700 "$tmp/keys"
        echo no-autostart >"$tmp/keys/gpg.conf"
        GNUPGHOME=$tmp/keys gpg --batch --quiet --import "$signed/KEY.asc" 2>/dev/null
        fingerprints=$(GNUPGHOME=$tmp/keys gpg --batch --with-colons --list-keys | primaries)
        tags=$(image_tags "$version")
        digests=$(image_manifests "$signed/$name-$version-oci.tar" "$version" "$tmp/manifests")
        for digest in $digests; do
            n=0
            for tag in $tags; do
                n=$((n + 1))
                signature=$signed/signatures/${repository#*/}@sha256=${digest#sha256:}/signature-$n
                good=no
                for fingerprint in $fingerprints; do
                    if [ -f "$signature" ] && GNUPGHOME=$tmp/keys skopeo standalone-verify \
                        "$tmp/manifests/${digest#sha256:}.json" "$repository:$tag" "$fingerprint" "$signature" \
                        >/dev/null 2>&1; then
                        good=yes
                        break
                    fi
                done
                [ $good = yes ] ||
                    die "build/signed has no good signature of the image's manifest $digest as $repository:$tag by KEY.asc: sign it with release/sign.sh --image $repository"
            done
        done
    fi
fi

if [ -n "$files" ]; then
    [ ! -d "$files" ] || plain_folder "$files"
    # Versions in the folder, in Debian's order, as its repositories have them.
    releases=$(releases_in "$files")
    files_highest=$(tail -n 1 <<<"$releases")
    if [ -z "$withdraw" ] && [ -n "$files_highest" ] &&
        dpkg --compare-versions "${version/-/\~}" lt "${files_highest/-/\~}"; then
        die "$version is lower than $files_highest, which $files has: publish a higher version"
    fi
    # A release withdrawn is never published again, from whichever tree:
    # only a build/signed that withdraws it too goes there.
    grep -qsxF "$version" "$files/WITHDRAWN" && ! grep -qsxF "$version" "$withdrawn" &&
        die "$files withdrew $version, which build/signed would publish again: publish a higher version"
    # build/signed lists every release the folder lists, and withdraws what
    # it withdrew.
    for v in $releases; do
        [ "$v" != "$version" ] || continue
        if grep -qsxF "$v" "$files/WITHDRAWN"; then
            grep -qsxF "$v" "$withdrawn" ||
                die "build/signed lists $v, which $files withdrew: sign it again with release/sign.sh --onto $files"
        elif ! grep -qsxF "$v" "$withdrawn" && ! compgen -G "$signed/apt/pool/main/${name}_${v/-/\~}_*.deb" >/dev/null; then
            die "build/signed does not list $v, which $files has: sign it again with release/sign.sh --onto $files"
        fi
    done
fi

if [ -n "$registry" ] && [ -n "$withdraw" ]; then
    # Deprecated, the version still installs where pinned, with a warning;
    # latest, which a bare install takes, goes back.
    back=$(semver_highest "$tmp/npm-versions" "$withdrawn")
    [ -n "$back" ] || die "withdrawing $withdraw leaves no version of $name in $registry for latest"
    for package in "$name" "${platforms[@]}"; do
        "${npm[@]}" view "$package@$withdraw" version >/dev/null 2>&1 || continue
        run "deprecate $package@$withdraw" "${npm[@]}" deprecate "$package@$withdraw" \
            "$name $withdraw is withdrawn: install $back, or a later version"
        ! "${npm[@]}" view "$package@$back" version >/dev/null 2>&1 ||
            run "move $package's latest to $back" "${npm[@]}" dist-tag add "$package@$back" latest
    done
elif [ -n "$registry" ]; then
    # A snapshot is never npm's latest.
    tag=()
    [[ $version != *-* ]] || tag=(--tag snapshot)
    for tgz in "$signed/$name"-*-"$version".tgz "$signed/$name-$version.tgz"; do
        package=$(tar -xOzf "$tgz" package/package.json | jq -r .name)
        integrity=$(node -e "const { createHash } = require('node:crypto');
            const data = require('node:fs').readFileSync(process.argv[1]);
            console.log('sha512-' + createHash('sha512').update(data).digest('base64'));" "$tgz")
        status=0
        there=$("${npm[@]}" view "$package@$version" dist.integrity 2>"$tmp/view.log") || status=$?
        if [ $status != 0 ] && ! grep -q E404 "$tmp/view.log"; then
            cat "$tmp/view.log" >&2
            die "$registry does not answer for $package@$version (above)"
        elif [ -z "$there" ]; then
            run "publish $package@$version to $registry" "${npm[@]}" publish "${tag[@]}" "$tgz"
        elif [ "$there" = "$integrity" ]; then
            say "$package@$version is in $registry already, the same: skipped"
        else
            die "$package@$version is in $registry with other content ($there, not $integrity)"
        fi
    done
fi

# The index digest of the image at the reference $1, or nothing.
image_digest() { # reference
    timeout 120 "${skopeo[@]}" inspect --raw "docker://$1" >"$tmp/there.json" 2>/dev/null &&
        skopeo manifest-digest "$tmp/there.json" || true
}

if [ -n "$reference" ] && [ -n "$withdraw" ]; then
    # Each tag of its lines goes back to the highest release of its line
    # remaining; one whose line has no other stays, as the withdrawn
    # release's own tag does, for whoever pinned it.
    mapfile -t lines <"$tmp/lines"
    for line in "${lines[@]}"; do
        read -r tag back <<<"$line"
        if [ "$back" = - ]; then
            say "$repository:$tag is left as it is: its line has no release but $withdraw"
        elif [ "$(image_digest "$repository:$tag")" = "$(image_digest "$repository:$back")" ]; then
            say "$repository:$tag is $back already: skipped"
        else
            run "move $repository:$tag to $back" timeout 600 "${skopeo[@]}" copy -q --all \
                "docker://$repository:$back" "docker://$repository:$tag"
        fi
    done
elif [ -n "$reference" ]; then
    # The highest release of each line has its tag, MAJOR.MINOR, MAJOR and
    # latest, after its own; a snapshot none. A tag that names a higher
    # release stays.
    targets=("$reference")
    mapfile -t lines <"$tmp/lines"
    for line in "${lines[@]}"; do
        [[ $version != *-* ]] || break
        read -r tag highest <<<"$line"
        if [ "$highest" != "$version" ]; then
            say "$repository:$tag stays at $highest, higher than $version"
        elif [ "$repository:$tag" != "$reference" ]; then
            targets+=("$repository:$tag")
        fi
    done
    for target in "${targets[@]}"; do
        there=$(image_digest "$target")
        if [ "$there" = "$want" ]; then
            say "$target is the image already, $want: skipped"
            continue
        elif [ -n "$there" ] && [ "$target" = "$reference" ]; then
            die "$reference holds another image than $name-$version-oci.tar"
        fi
        run "copy the image to $target" timeout 600 "${skopeo[@]}" copy -q --all "$archive" "docker://$target"
        [ $dry = yes ] || [ "$(image_digest "$target")" = "$want" ] ||
            die "$target has another index digest than the archive's, $want"
    done
fi

# The by-hash files of APT's Release $1, where there is one.
by_hash() { # Release
    [ -f "$1" ] || return 0
    awk '/^[A-Za-z0-9]+:/ { sum = ($1 == "SHA256:" || $1 == "SHA512:") ? substr($1, 1, length($1) - 1) : ""; next }
        sum != "" && /^ / { dir = $3; sub("/[^/]*$", "", dir)
            print "apt/dists/stable/" (dir == $3 ? "" : dir "/") "by-hash/" sum "/" $1 }' "$1"
}

if [ -n "$files" ]; then
    # A run killed leaves its part-written files, which this one removes.
    [ $dry = yes ] || find "$files" -name '.*.publishing' -prune -exec rm -rf {} + 2>/dev/null || true
    (cd "$signed" && find . -type f ! -path './rpm/repodata/*' | sed 's|^\./||' | sort) >"$tmp/all"
    # What is never replaced: what has its version in its path, each
    # release's record, the packages, APT's indexes by their hash, the
    # image's signatures by its digests, and the metadata of each wheel and
    # sdist, which is the file's own and comes before pip's index that names it.
    grep -E -- "${version//./\\.}|^releases/|^keys/|^apt/pool/|^rpm/[^/]*\.rpm$|/by-hash/|^signatures/|\.metadata$" "$tmp/all" >"$tmp/fixed" || true
    # The signed metadata names the indexes, which name the packages: each
    # comes after what it names, and the signed checksums of it all last.
    # dnf's metadata, repomd.xml and its signature, is a folder of its own,
    # rpm/repodata.ID, which the link rpm/repodata is moved onto whole.
    printf '%s\n' apt/dists/stable/{InRelease,Release,Release.gpg} >"$tmp/signed"
    printf '%s\n' SHA256SUMS{,.asc} >"$tmp/sums"
    # The download page links what is there once every other file is.
    grep -xE 'index\.html(\.asc)?' "$tmp/all" >"$tmp/page" || true
    grep -vxFf "$tmp/fixed" "$tmp/all" | grep -vxFf "$tmp/signed" | grep -vxFf "$tmp/sums" |
        grep -vxFf "$tmp/page" >"$tmp/named" || true
    repodata=$(repodata_id "$signed/rpm/repodata")
    linked=$(readlink "$files/rpm/repodata" 2>/dev/null || true)
    [ ! -e "$files/rpm/repodata" ] || [ -n "$linked" ] ||
        die "$files/rpm/repodata is a folder, not the link to the metadata: move it to $files/rpm/$repodata, and link it there"
    # What is to be put, and the room it takes, before anything is.
    : >"$tmp/put"
    same=0 room=0
    for part in fixed signed named sums page; do
        while read -r file; do
            to=$files/$file
            if [ -e "$to" ] && cmp -s "$signed/$file" "$to"; then
                same=$((same + 1))
                continue
            fi
            # A package is never replaced: its name says what it holds.
            [ ! -e "$to" ] || [ $part != fixed ] || die "$to is there with other content than $signed/$file"
            echo "$file" >>"$tmp/put"
            room=$((room + $(stat -c %s "$signed/$file") + 4096))
        done <"$tmp/$part"
        if [ $part = signed ]; then
            if [ "$linked" = "$repodata" ] && (cd "$signed/rpm/repodata" && for file in *; do
                cmp -s "$file" "$files/rpm/$repodata/$file" || exit; done); then
                same=$((same + 1))
            else
                echo "rpm/repodata" >>"$tmp/put"
                room=$((room + $(du -s -B1 "$signed/rpm/repodata" | cut -f1) + 4096))
            fi
        fi
    done
    # The room of the disk the folder is, or will be, on.
    on=$files
    while [ ! -d "$on" ]; do on=$(dirname "$on"); done
    free=$(df -P -B1 "$on" | awk 'NR == 2 { print $4 }')
    ((room + 1048576 <= free)) ||
        die "$files has $free bytes free, and publishing needs $room and a MiB to spare: nothing was changed"
    # And the files: each put takes one, dnf's metadata one a file, and
    # there are folders; where the disk counts none (btrfs), none is checked.
    read -r inodes ifree < <(df -P -i "$on" | awk 'NR == 2 { print $2, $4 }')
    want=$(($(wc -l <"$tmp/put") + $(find "$signed/rpm/repodata" -type f | wc -l) + 100))
    ((inodes == 0 || want <= ifree)) ||
        die "$files has room for $ifree more files, and publishing needs $want: nothing was changed"
    # Each file is written under a name of its own that no one can have
    # put there first (mktemp's), then moved into place whole.
    staged() { # folder name
        mkdir -p "$1"
        mktemp ${3:+-d} "$1/.$2.XXXXXX.publishing"
    }
    # The folder as it is now, once the other places are done, is checked
    # again just before anything is written there.
    [ $dry = yes ] || plain_folder "$files"
    # The metadata served before this run's (or before the run it finishes,
    # killed after it moved the metadata) is kept until the next publish
    # replaces this one's, for clients that read it then: its Release and
    # dnf's folder are recorded beside them, once they are replaced.
    before=$files/apt/dists/stable/.Release.before
    if [ $dry = no ] && [ -f "$files/apt/dists/stable/Release" ] &&
        ! cmp -s "$files/apt/dists/stable/Release" "$signed/apt/dists/stable/Release"; then
        part=$(staged "${before%/*}" .Release.before)
        cp "$files/apt/dists/stable/Release" "$part"
        chmod 644 "$part"
        mv -f "$part" "$before"
    fi
    if [ $dry = no ] && [ -n "$linked" ] && [ "$linked" != "$repodata" ]; then
        part=$(staged "$files/rpm" .repodata.before)
        echo "$linked" >"$part"
        chmod 644 "$part"
        mv -f "$part" "$files/rpm/.repodata.before"
    fi
    while read -r file; do
        to=$files/$file
        if [ $dry = yes ]; then
            say "would put $file in $files"
        elif [ "$file" = rpm/repodata ]; then
            if [ ! -d "$files/rpm/$repodata" ]; then
                part=$(staged "$files/rpm" "$repodata" folder)
                cp -r "$signed/rpm/repodata/." "$part"
                # A client that read the repomd.xml before reads what it
                # names through the link moved on: it is here too.
                if [ -n "$linked" ] && [ "$linked" != "$repodata" ]; then
                    for old in $(sed -n 's|.*<location href="repodata/\([^"/]*\)".*|\1|p' "$files/rpm/$linked/repomd.xml"); do
                        [ -e "$part/$old" ] || cp "$files/rpm/$linked/$old" "$part/"
                    done
                fi
                chmod -R u=rwX,go=rX "$part"
                mv -T "$part" "$files/rpm/$repodata"
            fi
            # (ln makes no link where a name is, so the name is free.)
            part=$files/rpm/.repodata.$$.publishing
            ln -s "$repodata" "$part"
            mv -T "$part" "$to"
        else
            part=$(staged "$(dirname "$to")" "${file##*/}")
            cp "$signed/$file" "$part"
            chmod 644 "$part"
            mv -f "$part" "$to"
        fi
    done <"$tmp/put"
    ((same == 0)) || say "$same files are in $files already, the same: skipped"
    # The indexes that neither the signed metadata names nor the metadata
    # it replaced go.
    if [ $dry = no ]; then
        { by_hash "$before"; by_hash "$files/apt/dists/stable/Release"; } >"$tmp/keep"
        (cd "$files" && find apt/dists -path '*/by-hash/*' -type f 2>/dev/null | sort) |
            { grep -vxFf "$tmp/keep" || true; } | while read -r file; do rm -f "$files/$file"; done
        kept=$(grep -xE 'repodata\.[0-9a-f]{16}' "$files/rpm/.repodata.before" 2>/dev/null || true)
        for old in "$files"/rpm/repodata.*; do
            [ ! -d "$old" ] || [ "${old##*/}" = "$repodata" ] || [ "${old##*/}" = "$kept" ] || rm -rf "$old"
        done
    fi
    [ -z "$withdraw" ] || say "PyPI yanks only on its web site: yank $withdraw on the project's page there"
fi
