#!/usr/bin/env bash
# Publishes the signed release in build/signed, the release's last step, to
# each place named, in an order that never shows users half a release:
#
#   --npm REGISTRY      the npm packages, every platform's before the main
#                       one that lists them, as npm's configuration
#                       authenticates to REGISTRY;
#   --image REFERENCE   the image, every platform, by skopeo copy --all, and
#                       checks that REFERENCE's index has the archive's digest;
#   --files DIR         the downloads and the repositories, into the folder a
#                       web server serves: packages first (the files with
#                       the version in their names, never replaced), their
#                       indexes and the files of the newest release next,
#                       and last the signed metadata that names them
#                       (InRelease, repomd.xml, SHA256SUMS), each file moved
#                       into place whole.
#
# Run again after a failure, it publishes what is missing: what is there
# already, the same, is skipped, saying so; what is there with other content
# stops it, named. --dry-run says what would go where and changes nothing.
# The wheels and sdist are files of --files: PyPI is reached with twine.
#
# usage: release/publish.sh [--dry-run] [--npm REGISTRY] [--image REFERENCE] [--files DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
cd "$top"
. release/lib.sh
export LC_ALL=C
facts

usage="usage: release/publish.sh [--dry-run] [--npm REGISTRY] [--image REFERENCE] [--files DIR]"
dry=no registry='' reference='' files=''
while [ $# -gt 0 ]; do
    case $1 in
    --help | -h) echo "$usage" && exit 0 ;;
    --dry-run) dry=yes && shift ;;
    --npm | --image | --files)
        [ -n "${2-}" ] || die "$1 needs a place to publish to"
        case $1 in
        --npm) registry=${2%/}/ ;;
        --image) reference=$2 ;;
        --files) files=$2 ;;
        esac
        shift 2
        ;;
    *) die "$usage" ;;
    esac
done
[ -n "$registry$reference$files" ] || die "$usage"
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

if [ -n "$registry" ]; then
    # An npm registry that does not answer is named, within two minutes.
    npm=(timeout 120 npm --registry "$registry" --fetch-retries 1 --no-update-notifier)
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

if [ -n "$reference" ]; then
    # Registries' settings, as the containers tools' CONTAINERS_REGISTRIES_CONF
    # names them, which Debian 12's skopeo takes only as an option.
    skopeo=(skopeo ${CONTAINERS_REGISTRIES_CONF:+--registries-conf "$CONTAINERS_REGISTRIES_CONF"})
    archive=oci-archive:$signed/$name-$version-oci.tar:$version
    skopeo inspect --raw "$archive" >"$tmp/index.json"
    want=$(skopeo manifest-digest "$tmp/index.json")
    if timeout 120 "${skopeo[@]}" inspect --raw "docker://$reference" >"$tmp/there.json" 2>"$tmp/inspect.log"; then
        [ "$(skopeo manifest-digest "$tmp/there.json")" = "$want" ] ||
            die "$reference holds another image than $name-$version-oci.tar"
        say "$reference is the image already, $want: skipped"
    elif grep -qiE 'manifest unknown|name unknown|not found' "$tmp/inspect.log"; then
        run "copy the image to $reference" timeout 600 "${skopeo[@]}" copy -q --all "$archive" "docker://$reference"
        if [ $dry = no ]; then
            timeout 120 "${skopeo[@]}" inspect --raw "docker://$reference" >"$tmp/there.json"
            [ "$(skopeo manifest-digest "$tmp/there.json")" = "$want" ] ||
                die "$reference has another index digest than the archive's, $want"
        fi
    else
        cat "$tmp/inspect.log" >&2
        die "$reference does not answer (above)"
    fi
fi

if [ -n "$files" ]; then
    # The signed metadata names the indexes, which name the packages: each
    # comes after what it names.
    (cd "$signed" && find . -type f | sed 's|^\./||' | sort) >"$tmp/all"
    printf '%s\n' apt/dists/stable/{Release,Release.gpg,InRelease} rpm/repodata/repomd.xml{,.asc} \
        SHA256SUMS{,.asc} >"$tmp/last"
    # A package has the version in its name, and is never replaced; what
    # has none (the indexes, the key, the notes, install.sh, the recipes)
    # is the newest release's, and replaced.
    grep -vxFf "$tmp/last" "$tmp/all" | grep -F -- "$version" | grep -vE '^(apt/dists/|rpm/repodata/)' \
        >"$tmp/packages" || true
    grep -vxFf "$tmp/last" "$tmp/all" | grep -vxFf "$tmp/packages" >"$tmp/indexes"
    same=0
    for part in packages indexes last; do
        while read -r file; do
            to=$files/$file
            if [ -e "$to" ] && cmp -s "$signed/$file" "$to"; then
                same=$((same + 1))
                continue
            fi
            # A package is never replaced: its name says what it holds.
            [ ! -e "$to" ] || [ $part != packages ] || die "$to is there with other content than $signed/$file"
            if [ $dry = yes ]; then
                say "would put $file in $files"
            else
                mkdir -p "$(dirname "$to")"
                cp "$signed/$file" "$to.new"
                mv "$to.new" "$to"
            fi
        done <"$tmp/$part"
    done
    ((same == 0)) || say "$same files are in $files already, the same: skipped"
fi
