# shellcheck shell=bash disable=SC2034 # declarations, of globals that other files use
# The facts and the tables, for the shell: as release/facts.py reads them,
# which the release's Python imports. Sourced, with $top
# the top of the tree, by bench/run.sh and, through .ci/lib.sh, CI's
# scripts. The release itself is Python's (release/build.py, sign.py,
# publish.py), and so is what they share (release/common.py).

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

# Sets the release's facts, as release/facts.py reads cmake/facts.cmake of
# the tree $1 (this one unless given): name, version, summary, description
# and maintainer, and the version's spellings.
facts() { # [tree]
    local assignments
    command -v cmake >/dev/null || die "cmake is missing: install the Debian package cmake"
    assignments=$(/usr/bin/python3 "$top/release/facts.py" shell "${1:-$top}") || die "cmake/facts.cmake gives no facts"
    eval "$assignments"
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
