# shellcheck shell=bash
# The source tarball: the committed files, as the release builds from them.
# The release remade from it, outside any checkout, is the same to the byte.
# shellcheck source=release/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"
make_artifact() {
    pack "$src" "$out/$pkg.tar.gz"
    unpack "$out/$pkg.tar.gz" "$tmp/source"
    diff -r "$src" "$tmp/source/$pkg" >/dev/null || die "$pkg.tar.gz holds other files than $src"
}
