# The WebAssembly module, the same file for every OS and CPU, with its
# Node.js launcher, in NAME-VERSION-wasm32-wasi.zip.
rows=$(targets name libc run format)
while read -r target libc run format <&9; do
    [ "$libc" = wasi ] || continue
    program=$(program "$target")
    folder=$(folder "$target" "$program/bin/x.wasm" "$src/wasm/x.mjs")
    pack "$folder" "$out/$pkg-$target.zip"

    unzip -q -d "$tmp" "$out/$pkg-$target.zip"
    folder=$tmp/$pkg-$target
    ships "$pkg-$target.zip" "$folder" "$folder/x.wasm" "$format" \
        "$run" "$folder/x.mjs" -- x.wasm x.mjs README.txt LICENSE $(notices "$target" | cut -d' ' -f2)
done 9<<<"$rows"
