# shellcheck shell=bash disable=SC2034 # declarations, of globals that other files use
# The globals of the release, declared in one place. release/build.sh sets the
# first for the kinds of artifact, which read them; a kind sets the last,
# which release/build.sh reads. Each kind's file sources this file, which
# changes nothing, so that shellcheck knows them all.

# The tree's top; the committed files the release is built from
# (build/release/src/NAME-VERSION); build/release, where it is built; the
# release being made; and the run's temporary folder.
declare -g top src work out tmp
# The facts (release/lib.sh's facts): the package's name, its version and that
# version as Debian, RPM and Python spell it, the licence of x's own code,
# its summary, description and maintainer; NAME-VERSION, the stem of the
# downloads' names; and the commit the release is made of, or "".
declare -g name version debversion rpmversion pyversion license summary description maintainer pkg commit
# The table of targets, as release/lib.sh reads it once: its platforms in
# order, its columns, and each field by "PLATFORM COLUMN".
declare -g target_names target_columns
declare -gA target_table
# The rows of release/contents, as release/lib.sh reads it once.
declare -g contents_rows
# The row of the table of targets: its columns, but its name is target.
declare -g target triple deb rpm wheel npm libc emulator oci format
# The row's program, installed (release/lib.sh's program), what its link took
# (the file release/lib.sh's linked writes) and its licence, and the folder its
# artifact is unpacked to.
declare -g program linked program_license opened
# What each file of the release holds, for its SBOM: a line for each
# program, its platform, its linked file and its path, unpacked.
declare -gA holding

# Set by a kind: which rows it makes an artifact for (each), whether its
# program is linked dynamically (linkage), the artifact a row made and the
# folder inside it, and what runs its program here (emulator_command, which
# release/build.sh sets from the emulator column first).
declare -g each linkage artifact inside emulator_command
# Set by a kind that installs npm packages whose code its programs hold: the
# node_modules folder they are in, where release/build.sh finds their authors.
declare -g npm_packages
# Each of these is set in one file and read in others: this is their use,
# for shellcheck.
: "${each-}" "${linkage-}" "${artifact-}" "${inside-}" "${emulator_command-}" "${program-}" \
    "${debversion-}" "${rpmversion-}" "${linked-}" "${program_license-}" "${commit-}" "${holding[*]-}" \
    "${npm_packages-}"
