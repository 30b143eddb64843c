# shellcheck shell=bash
# The npm packages: NAME-OS-CPU for each platform of the npm column, holding
# its static program, with os and cpu so that npm installs only the one that
# fits; and NAME-VERSION.tgz, which lists them all as optional dependencies,
# and whose command x is that program, or where none fits, the WebAssembly
# module under Node.js. npm pack dates and owns every file the same way.
# shellcheck source=dist/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"
each=npm
optional='{}'

make_artifact() {
    local os=${npm%%-*} cpu=${npm#*-} dir=$work/npm-$npm
    stage npm "$dir"
    printf '# %s\n\nThe program x for %s on %s, which the npm package %s installs where\nit fits. Install %s rather than this.\n' \
        "$name-$npm" "$os" "$cpu" "$name" "$name" >"$dir/README.md"
    jq -n --arg name "$name-$npm" --arg version "$version" --arg os "$os" --arg cpu "$cpu" \
        --arg main "$name" '{name: $name, version: $version,
            description: ("x for " + $os + " on " + $cpu + ", as the npm package " + $main + " installs it"),
            license: "ISC", os: [$os], cpu: [$cpu]}' >"$dir/package.json"
    (cd "$dir" && step "npm pack of $name-$npm" npm pack -q --pack-destination "$top/$out")
    artifact=$name-$npm-$version.tgz inside=package
    optional=$(jq --arg name "$name-$npm" --arg version "$version" '. + {($name): $version}' <<<"$optional")
}

# Installed with it, as npm installs it where it fits, the main package's
# command x is this program itself; without install scripts, it runs it
# through Node.js.
check_artifact() {
    [ "$target" = "linux-$(uname -m)" ] || return 0
    natives+=("$artifact")
}
natives=()

finish() {
    local dir=$work/npm main=$name-$version.tgz prefix x scripts ignore
    # The main package holds the WebAssembly module.
    target=wasm32-wasi
    program=$(program "$target")
    stage npm-main "$dir"
    sed "s/@VERSION@/$version/g; s/@NAME@/$name/g" "$src/npm/package.json.in" |
        jq --argjson optional "$optional" '.optionalDependencies = $optional' >"$dir/package.json"
    (cd "$dir" && step "npm pack of $name" npm pack -q --pack-destination "$top/$out")
    unpack "$out/$main" "$tmp/open/$main"
    holds npm-main "$tmp/open/$main/package" "$main"

    for native in "${natives[@]}"; do
        for scripts in run ignored; do
            prefix=$tmp/npm-$scripts ignore=()
            [ $scripts = run ] || ignore=(--ignore-scripts)
            step "npm install of $name with $native" npm install -q --offline --no-audit --no-fund \
                "${ignore[@]}" --prefix "$prefix" \
                "$out/$main" "$out/$native"
            x=$prefix/node_modules/.bin/x
            case $scripts in
            run) cmp -s "$(readlink -f "$x")" "$tmp/open/$native/package/x" ||
                die "$name's x is not $native's program" ;;
            ignored) head -n 1 "$(readlink -f "$x")" | grep -q node ||
                die "$name's x, without scripts, is not its launcher" ;;
            esac
            holds npm-main "$prefix/node_modules/$name" "$main installed"
            # x is the program, or a script of Node.js: either.
            emulator -
            linkage=either passes "$main" "$(readlink -f "$x")" \
                "$(target "linux-$(uname -m)" format)|Node\.js script"
        done
    done

    # Where no platform's package fits, x is the WebAssembly module.
    step "npm install of $name alone" npm install -q --offline --no-audit --no-fund --omit=optional \
        --prefix "$tmp/npm-alone" "$out/$main"
    holds npm-main "$tmp/npm-alone/node_modules/$name" "$main installed alone"
    file -b "$tmp/npm-alone/node_modules/$name/x.wasm" | grep -q '^WebAssembly' ||
        die "$main's x.wasm is not a WebAssembly module"
    drives "$main installed alone" "$tmp/npm-alone/node_modules/.bin/x"
}
