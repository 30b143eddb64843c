# The source tarball: the committed files, as the release builds from them.
# The release remade from it, outside any checkout, is the same to the byte.
pack "$src" "$out/$pkg.tar.gz"

mkdir -p "$tmp/source"
tar -C "$tmp/source" -xzf "$out/$pkg.tar.gz"
diff -r "$src" "$tmp/source/$pkg" >/dev/null || die "$pkg.tar.gz holds other files than $src"
