#!/usr/bin/env bash
# Makes the artifacts of the kind KIND (release/KIND.sh), for
# release/build.py, which runs it in the top of the tree with the release's
# folders and facts in its environment (top, src, work, out, tmp, pkg,
# commit and release_version), and writes RECORD: what each artifact holds
# ("holds ARTIFACT PLATFORM LINKED PROGRAM"), the platform of each
# ("platform ARTIFACT PLATFORM") and where the kind's npm packages are
# ("npm_packages FOLDER").
#
# Each kind says which rows of the table it makes an artifact for (each: a
# column, for the rows where it is not -, or column=value|value; none, for
# one artifact of the whole release) and defines make_artifact, which makes
# the row's artifact in $out and sets artifact to its file name (and inside
# to the folder it holds, where it holds one), leaving it unset where the
# row adds to an artifact of the whole. Each artifact made is unpacked and
# must hold just the files of its list in release/contents, and its program
# must pass the test driver. A kind may define start, run once before its
# rows, check_artifact, its own checks of a row's artifact, and finish, run
# once after its rows. Sourcing a kind's file sets its variables and defines
# its functions, and makes nothing. The row's columns are variables of the
# same names, but its name is target.
#
# usage: bash release/kind.sh KIND RECORD
set -euo pipefail
. release/lib.sh
kind=$1 record=$2
facts "$src"
version=${release_version:?}
spell
each='' linkage=static
# shellcheck disable=SC1090 # each kind's file is checked on its own
. "release/$kind.sh"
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
declare -A platform_of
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
{
    for file in "${!holding[@]}"; do
        while read -r platform linked at; do
            [ -z "$platform" ] || echo "holds $file $platform $linked $at"
        done <<<"${holding[$file]}"
    done
    for file in "${!platform_of[@]}"; do echo "platform $file ${platform_of[$file]}"; done
    [ -z "${npm_packages-}" ] || echo "npm_packages $npm_packages"
} >"$record"
