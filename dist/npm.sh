# The npm packages: NAME-OS-CPU for each platform of the npm column, holding
# its static program, with os and cpu so that npm installs only the one that
# fits; and NAME-VERSION.tgz, which lists them all as optional dependencies,
# and whose command x is that program, or where none fits, the WebAssembly
# module under Node.js. npm pack dates and owns every file the same way.
rows=$(targets name npm run format)
optional='{}' natives=()
while read -r target npm run format <&9; do
    [ "$npm" != - ] || continue
    os=${npm%%-*} cpu=${npm#*-} exe=x
    [ "$os" != win32 ] || exe=x.exe
    program=$(program "$target")
    dir=$work/npm-$npm
    mkdir -p "$dir"
    cp "$program/bin/$exe" "$src/LICENSE" "$dir"
    notices "$target" | while read -r file as; do cp "$file" "$dir/$as"; done
    printf '# %s\n\nThe program x for %s on %s, which the npm package %s installs where\nit fits. Install %s rather than this.\n' \
        "$name-$npm" "$os" "$cpu" "$name" "$name" >"$dir/README.md"
    jq -n --arg name "$name-$npm" --arg version "$version" --arg os "$os" --arg cpu "$cpu" \
        --arg main "$name" '{name: $name, version: $version,
            description: ("x for " + $os + " on " + $cpu + ", as the npm package " + $main + " installs it"),
            license: "ISC", os: [$os], cpu: [$cpu]}' >"$dir/package.json"
    chmod 644 "$dir"/*
    chmod 755 "$dir/$exe"
    (cd "$dir" && step "npm pack of $name-$npm" npm pack -q --pack-destination "$top/$out")
    optional=$(jq --arg name "$name-$npm" --arg version "$version" '. + {($name): $version}' <<<"$optional")
    natives+=("$target $npm $run $format $exe")
done 9<<<"$rows"

wasm=$(program wasm32-wasi)
dir=$work/npm
mkdir -p "$dir"
cp "$wasm/bin/x.wasm" "$wasm/share/man/man1/x.1" "$src/README.md" "$src/LICENSE" "$dir"
cp "$src/wasm/x.mjs" "$dir/wasm.mjs"
cp "$src/npm/x.mjs" "$dir/x"
cp "$src/npm/native.mjs" "$src/npm/install.mjs" "$dir"
notices wasm32-wasi | while read -r file as; do cp "$file" "$dir/$as"; done
sed "s/@VERSION@/$version/g; s/@NAME@/$name/g" "$src/npm/package.json.in" |
    jq --argjson optional "$optional" '.optionalDependencies = $optional' >"$dir/package.json"
chmod 644 "$dir"/*
chmod 755 "$dir/x"
(cd "$dir" && step "npm pack of $name" npm pack -q --pack-destination "$top/$out")

mainfiles=(package.json x wasm.mjs native.mjs install.mjs x.wasm x.1 README.md LICENSE
    $(notices wasm32-wasi | cut -d' ' -f2))
for row in "${natives[@]}"; do
    read -r target npm run format exe <<<"$row"
    archive=$name-$npm-$version.tgz
    mkdir -p "$tmp/$archive"
    tar -C "$tmp/$archive" -xzf "$out/$archive"
    folder=$tmp/$archive/package
    runner "$run"
    ships --static "$archive" "$folder" "$folder/$exe" "$format" "${launcher[@]}" "$folder/$exe" -- \
        package.json "$exe" README.md LICENSE $(notices "$target" | cut -d' ' -f2)

    # Installed with it, as npm installs it where it fits, the main
    # package's command x is this program itself; without install scripts,
    # it runs it through Node.js.
    [ "$target" = "linux-$(uname -m)" ] || continue
    for scripts in run ignored; do
        prefix=$tmp/npm-$scripts
        step "npm install of $name with $archive" npm install -q --offline --no-audit --no-fund \
            $([ $scripts = run ] || echo --ignore-scripts) --prefix "$prefix" \
            "$out/$name-$version.tgz" "$out/$archive"
        x=$prefix/node_modules/.bin/x
        case $scripts in
        run) cmp -s "$(readlink -f "$x")" "$folder/x" || die "$name's x is not $archive's program" ;;
        ignored) head -n 1 "$(readlink -f "$x")" | grep -q node || die "$name's x, without scripts, is not its launcher" ;;
        esac
        ships "$name-$version.tgz" "$prefix/node_modules/$name" "$(readlink -f "$x")" "$format|Node\.js script" \
            "$x" -- "${mainfiles[@]}"
    done
done

# Where no platform's package fits, x is the WebAssembly module.
step "npm install of $name alone" npm install -q --offline --no-audit --no-fund --omit=optional \
    --prefix "$tmp/npm-alone" "$out/$name-$version.tgz"
ships "$name-$version.tgz" "$tmp/npm-alone/node_modules/$name" "$tmp/npm-alone/node_modules/$name/x.wasm" \
    "WebAssembly" "$tmp/npm-alone/node_modules/.bin/x" -- "${mainfiles[@]}"
