#!/usr/bin/env bash
# Builds the release of the commit this script stands in, for every platform
# in the table of targets, and leaves it, and nothing else, in build/dist:
# one kind of artifact after another, each made and checked by its own file
# in release/, their manifest artifacts.json (release/manifest.py) and their
# SHA256SUMS. Every program it ships has been run, from
# the very archive, through the test driver. The same commit gives the same
# bytes wherever, whenever and under whatever umask it is built: every
# timestamp is SOURCE_DATE_EPOCH, by default the last commit's time.
#
# usage: release/build.sh [--snapshot | --only KIND...]
# --snapshot builds uncommitted changes too, into build/snapshot: never a
# release, and its version says so (VERSION-snapshot). --only makes just the
# kinds named, and those they need, as a snapshot does but into build/only
# and with no SHA256SUMS, for trying a change to one kind in a minute.
#
# It needs 2 GB free in TMPDIR, most of it for a wine prefix, and takes a
# lock in build/, so that a second run in the same tree stops at once.
set -euo pipefail
# From the physical path, so that what the compiler sees as its folder and
# what the build maps away are the same, however the tree was reached.
cd "$(dirname "$0")/.."
top=$(pwd -P)
cd "$top"
. release/lib.sh

# The kinds of artifact, in the order they are made, and the kinds each
# needs made before it.
kinds=(source deb rpm tarball zip wasm npm wheel sdist image)
declare -A needed=([image]=tarball)

usage="usage: release/build.sh [--snapshot | --only KIND...]"
dist=build/dist only=()
case ${1-}/$# in
/0) ;;
--snapshot/1) dist=build/snapshot ;;
--only/1) die "--only needs the kinds to make: ${kinds[*]}" ;;
--only/*)
    shift
    dist=build/only
    for kind; do
        [[ " ${kinds[*]} " = *" $kind "* ]] || die "no kind $kind: the kinds are ${kinds[*]}"
    done
    for kind in "${kinds[@]}"; do
        for wanted; do
            [[ " $wanted ${needed[$wanted]-} " != *" $kind "* ]] || { only+=("$kind") && break; }
        done
    done
    kinds=("${only[@]}")
    ;;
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
    if [ $dist = build/dist ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
        die "uncommitted changes (git status): commit them, or try them with --snapshot"
    fi
    : "${SOURCE_DATE_EPOCH:=$(git log -1 --format=%ct)}"
else
    checkout=no
    # The source tarball keeps the release's time beside its commit.
    [ -n "${SOURCE_DATE_EPOCH-}" ] || [ ! -f SOURCE_DATE_EPOCH ] || SOURCE_DATE_EPOCH=$(cat SOURCE_DATE_EPOCH)
    [ -n "${SOURCE_DATE_EPOCH-}" ] ||
        die "not a git checkout, nor a source tarball: set SOURCE_DATE_EPOCH to the release's time"
fi
case $SOURCE_DATE_EPOCH in
'' | *[!0-9]*) die "SOURCE_DATE_EPOCH must be seconds since 1970, not '$SOURCE_DATE_EPOCH'" ;;
esac
export SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC
umask 022

mkdir -p build
lock build/release.lock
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
    local pids
    mapfile -t pids < <(descendants $$)
    ((${#pids[@]} == 0)) || kill -TERM "${pids[@]}" 2>/dev/null || true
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
# checkout; outside a checkout, from every file but the build folder. The
# commit they are is written in COMMIT, and the time in SOURCE_DATE_EPOCH,
# which the source tarball keeps for the releases made from it; with
# changes not committed, COMMIT says so.
src=$work/src/tree
mkdir -p "$src"
sources | tar --null -T - -cf - | tar -C "$src" -xf -
if [ $checkout = yes ]; then
    commit=$(git rev-parse HEAD)
    [ -z "$(git status --porcelain --untracked-files=no)" ] || commit=$commit-dirty
    echo "$commit" >"$src/COMMIT"
    echo "$SOURCE_DATE_EPOCH" >"$src/SOURCE_DATE_EPOCH"
elif [ -f "$src/COMMIT" ]; then
    commit=$(cat "$src/COMMIT")
else
    commit=''
fi
chmod -R u=rwX,go=rX "$src"

# The release's facts, of the files it is built from.
facts "$src"
for field in Source:$name Version:$version; do
    changelog=$(dpkg-parsechangelog -l release/changelog -S "${field%%:*}")
    [ "$changelog" = "${field#*:}" ] ||
        die "release/changelog's top entry has ${field%%:*} $changelog, the build ${field#*:}"
done
# An entry dch has not yet marked released (dch -r) is a draft: a
# snapshot may carry one, a release never.
if [ $dist = build/dist ] && [ "$(dpkg-parsechangelog -l release/changelog -S Distribution)" = UNRELEASED ]; then
    die "release/changelog's top entry is UNRELEASED: mark it released (docs/RELEASING.md), or try it with --snapshot"
fi
[ $dist = build/dist ] || { version=$version-snapshot && spell; }
pkg=$name-$version
mv "$src" "$work/src/$pkg"
src=$work/src/$pkg

# A package's maintainer, as dpkg has it; an npm package's, as the author of
# its package.json (in $npm_packages, where its kind installed it), with its
# homepage where the author has no address.
maintainer_of() { # package arch
    [ "$2" = npm ] || { dpkg-query -W -f '${Maintainer}' "$1" && return; }
    jq -er '(.author | if type == "object" then .name + (if .email then " <\(.email)>" else "" end)
        + (if .url then " (\(.url))" else "" end) else . end) as $author
        | if $author | test("[<(]") then $author else "\($author) (\(.homepage))" end' \
        "${npm_packages:?}/$1/package.json"
}

# The SBOM of the file $1 of the release, $1.cdx.json (CycloneDX 1.6, as
# release/sbom.jq makes it), from what holding says it holds: for each program,
# its platform, what its link took (a file linked writes) and where it is,
# unpacked; each file's SHA-256 and SHA-512, and each package's maintainer.
sbom() { # file
    local file=$1 programs='[]' platform linked at packages sha256 licenses=("$license") terms image index clean symbols
    while read -r platform linked at; do
        [ -n "$platform" ] || continue
        packages=$(while read -r package package_version arch how; do
            terms=$(package_license "$package") || exit
            jq -n --arg name "${package%%:*}" --arg version "$package_version" --arg arch "$arch" \
                --arg linkage "$how" --arg license "$terms" \
                --arg maintainer "$(maintainer_of "$package" "$arch")" '$ARGS.named'
        done <"$linked" | jq -s .)
        licenses+=("$(program_license "$linked")")
        programs=$(jq --arg platform "$platform" --arg filename "${at##*/}" \
            --arg sha256 "$(sha256sum <"$at" | cut -d' ' -f1)" --arg sha512 "$(sha512sum <"$at" | cut -d' ' -f1)" \
            --arg license "${licenses[-1]}" --argjson packages "$packages" \
            '. + [{platform: $platform, filename: $filename, sha256: $sha256, sha512: $sha512, license: $license,
                   packages: $packages}]' <<<"$programs")
    done <<<"${holding[$file]-}"
    sha256=$(sha256sum <"$out/$file" | cut -d' ' -f1)
    # An OCI archive's index, which its tags name, and each platform's manifest.
    image='{}'
    if [[ $file == *-oci.tar ]]; then
        index=$(tar -xOf "$out/$file" index.json | jq -r '.manifests[0].digest')
        image=$(tar -xOf "$out/$file" "blobs/sha256/${index#sha256:}" | jq --arg index "$index" '{index: $index,
            manifests: [.manifests[] | {platform: ([.platform.os, .platform.architecture, .platform.variant // empty] | join("/")), digest}]}')
    fi
    jq -n --arg name "$name" --arg version "$version" --arg own "$license" --arg commit "$commit" \
        --arg supplier "$maintainer" --argjson image "$image" \
        --arg created "$(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ)" --arg file "$file" --arg sha256 "$sha256" \
        --arg sha512 "$(sha512sum <"$out/$file" | cut -d' ' -f1)" --arg license "$(all_of "${licenses[@]}")" \
        --arg serial "$(sha256sum <<<"$file $sha256" | sed -E 's/^(.{8})(.{4}).(.{3}).(.{3})(.{12}).*/\1-\2-5\3-8\4-\5/')" \
        --argjson programs "$programs" -f "$src/release/sbom.jq" >"$out/$file.cdx.json"
    # Its VEX, $1.vex.json (release/vex.py), of the programs that hold musl's
    # code and, as nm finds in each as linked (unstripped, beside linked),
    # none of its iconv: a program that gains iconv loses the statement.
    clean=()
    while read -r platform linked at; do
        [ -n "$platform" ] && grep -q '^musl-dev[: ].* static$' "$linked" || continue
        symbols=$(nm "${linked%/linked}/${at##*/}")
        [ -n "$symbols" ] || die "nm finds no symbols in ${linked%/linked}/${at##*/}"
        [[ ${symbols,,} == *iconv* ]] || clean+=("$platform")
    done <<<"${holding[$file]-}"
    if ((${#clean[@]})); then
        /usr/bin/python3 "$src/release/vex.py" "$out/$file.cdx.json" "${clean[@]}" >"$out/$file.vex.json"
    fi
}

# Each kind, sourced from its file, says which rows of the table it makes an
# artifact for (each: a column, for the rows where it is not -, or
# column=value|value; none, for one artifact of the whole release) and
# defines make_artifact, which makes the row's artifact in $out and sets
# artifact to its file name (and inside to the folder it holds, where it
# holds one), leaving it unset where the row adds to an artifact of the
# whole. Each artifact made is unpacked and must hold just the files of its
# list in release/contents, and its program must pass the test driver. A
# kind may define start, run once before its rows, check_artifact, its own
# checks of a row's artifact, and finish, run once after its rows. Sourcing
# a kind's file sets its variables and defines its functions, and makes
# nothing. The row's columns are variables of the same names, but its name
# is target.
columns=(triple deb rpm wheel npm libc emulator oci format)
rows=$(targets name "${columns[@]}")
selected() { # each
    local column=${1%%=*} value
    value=${!column}
    case $1 in
    *=*) [[ "|${1#*=}|" = *"|$value|"* ]] ;;
    *) [ "$value" != - ] ;;
    esac
}
# Which kind made each file of $out, noted as the files it made appear, and
# for each file of a row its platform and for each SBOM or VEX the file it
# describes: release/manifest.py's record of the release.
declare -A made_by platform_of describes
noted() { # kind [subject]
    local file
    for file in "$out"/*; do
        [ -e "$file" ] || continue
        file=${file##*/}
        [ -z "${made_by[$file]-}" ] || continue
        made_by[$file]=$1
        [ -z "${2-}" ] || describes[$file]=$2
    done
}
for kind in "${kinds[@]}"; do
    echo "== $kind" >&2
    started=$SECONDS each='' linkage=static
    unset -f start make_artifact check_artifact finish
    # shellcheck disable=SC1090 # each kind's file is checked on its own
    . "release/$kind.sh"
    ! declare -F start >/dev/null || start
    if [ -z "$each" ]; then
        make_artifact
    else
        while read -r target "${columns[@]}" <&9; do
            selected "$each" || continue
            if [ $linkage = static ]; then
                program=$(build_program "$target")
                linked=$work/$target/linked
                program_license=$(program_license "$linked")
            fi
            set_emulator "$emulator"
            unset artifact
            inside=
            make_artifact
            [ -n "${artifact-}" ] || continue
            opened=$tmp/open/$artifact
            unpack "$top/$out/$artifact" "$opened"
            holds "$kind" "$opened/$inside" "$artifact"
            file=$(contents "$kind" | awk '$2 == "program" { print $1 }')
            passes "$artifact" "$opened/$inside/$file" "$format"
            holding[$artifact]="$target $linked $opened/$inside/$file"
            platform_of[$artifact]=$target
            ! declare -F check_artifact >/dev/null || check_artifact
        done 9<<<"$rows"
    fi
    ! declare -F finish >/dev/null || finish
    noted "$kind"
    echo "== $kind took $((SECONDS - started)) s" >&2
done

# Every file of the release has its SBOM, FILE.cdx.json, beside it, and
# one that holds musl's code its VEX, FILE.vex.json.
for file in "$out"/*; do
    sbom "${file##*/}"
    noted sbom "${file##*/}"
done

# The manifest, artifacts.json, of what the release made, which SHA256SUMS
# lists: each file, the kind that made it, its platform and what it holds.
for file in "${!made_by[@]}"; do
    echo "made $file ${made_by[$file]} ${platform_of[$file]:--} ${describes[$file]:--}"
done >"$work/made"
for file in "${!holding[@]}"; do
    while read -r platform linked at; do
        [ -z "$platform" ] || echo "holds $file $platform $linked $at"
    done <<<"${holding[$file]}"
done >>"$work/made"
/usr/bin/python3 "$src/release/manifest.py" write "$out" "$work/made" "$name" "$version" "$commit"

if [ $dist = build/only ]; then
    replace "$out" "$dist"
    ls "$dist"
    exit
fi
(cd "$out" && sha256sum -- * >SHA256SUMS)
replace "$out" "$dist"
cat "$dist/SHA256SUMS"
