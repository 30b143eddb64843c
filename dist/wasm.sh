# The WebAssembly module, the same file for every OS and CPU, with its
# Node.js launcher: in NAME-VERSION-wasm32-wasi.zip, and as the npm package
# NAME-VERSION.tgz, whose command x is the launcher.
rows=$(targets name libc run format)
while read -r target libc run format <&9; do
    [ "$libc" = wasi ] || continue
    program=$(program "$target")
    folder=$(folder "$target" "$program/bin/x.wasm" "$src/wasm/x.mjs")
    pack "$folder" "$out/$pkg-$target.zip"
    # npm dates and owns every file the same way itself. It shows the
    # package's README.md, and installs its manual page.
    mkdir -p "$work/npm"
    cp -p "$folder"/* "$work/npm"
    cp "$src/README.md" "$(program "$target")/share/man/man1/x.1" "$work/npm"
    chmod 644 "$work/npm/README.md" "$work/npm/x.1"
    sed "s/@VERSION@/$version/g; s/@NAME@/$name/g" "$src/wasm/package.json.in" >"$work/npm/package.json"
    chmod 644 "$work/npm/package.json"
    (cd "$work/npm" && step "npm pack" npm pack -q --pack-destination "$top/$out")

    unzip -q -d "$tmp" "$out/$pkg-$target.zip"
    notices=$(notices "$target" | cut -d' ' -f2)
    folder=$tmp/$pkg-$target
    ships "$pkg-$target.zip" "$folder" "$folder/x.wasm" "$format" \
        "$run" "$folder/x.mjs" -- x.wasm x.mjs README.txt LICENSE $notices
    # Installed from the file alone, as npm users would, x is the command.
    step "installing $name-$version.tgz" npm install -q --offline --no-audit --no-fund \
        --prefix "$tmp/npm" "$out/$name-$version.tgz"
    package=$tmp/npm/node_modules/$name
    ships "$name-$version.tgz" "$package" "$package/x.wasm" "$format" \
        "$tmp/npm/node_modules/.bin/x" -- package.json x.wasm x.mjs README.txt README.md x.1 LICENSE $notices
done 9<<<"$rows"
