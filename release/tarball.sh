# shellcheck shell=bash
# A static program for each Linux platform, in NAME-VERSION-PLATFORM.tar.gz
# with its manual page: it needs no library, only a Linux kernel on its CPU.
# shellcheck source=release/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"
each='libc=musl|glibc'

make_artifact() {
    artifact=$pkg-$target.tar.gz inside=$pkg-$target
    stage tarball "$work/tarball/$inside"
    pack "$work/tarball/$inside" "$out/$artifact"
}
