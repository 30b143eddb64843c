# shellcheck shell=bash
# The npm packages: NAME-OS-CPU for each platform of the npm column, holding
# its static program, with os and cpu so that package managers install only
# the one that fits, and unplugged from Yarn's archives so that it can be
# run; and NAME-VERSION.tgz, which lists them all as optional dependencies,
# exports the path of the one installed, and whose command x runs it, or
# where none fits, the WebAssembly module. No package has an install
# script: nothing is written after the package manager has placed the
# files. npm pack dates and owns every file the same way.
# shellcheck source=release/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"
each=npm
optional='{}'

make_artifact() {
    local os=${npm%%-*} cpu=${npm#*-} dir=$work/npm-$npm
    stage npm "$dir"
    printf '# %s\n\nThe program x for %s on %s, which the npm package %s installs where\nit fits. Install %s rather than this.\n' \
        "$name-$npm" "$os" "$cpu" "$name" "$name" >"$dir/README.md"
    jq -n --arg name "$name-$npm" --arg version "$version" --arg os "$os" --arg cpu "$cpu" \
        --arg main "$name" --arg license "$program_license" '{name: $name, version: $version,
            description: ("x for " + $os + " on " + $cpu + ", as the npm package " + $main + " installs it"),
            license: $license, os: [$os], cpu: [$cpu], preferUnplugged: true}' >"$dir/package.json"
    (cd "$dir" && step "npm pack of $name-$npm" npm pack -q --pack-destination "$top/$out")
    artifact=$name-$npm-$version.tgz inside=package
    optional=$(jq --arg name "$name-$npm" --arg version "$version" '. + {($name): $version}' <<<"$optional")
}

# Installed with it, as npm installs it where it fits, the main package's
# command x runs this program, and its path is this program's.
check_artifact() {
    [ "$target" = "linux-$(uname -m)" ] || return 0
    natives+=("$artifact")
}
natives=()

# Prints the main package's exports path and wasm, as installed in $1.
exported() { # folder
    (cd "$1" && node --input-type=module -e "
        import { path, wasm } from '$name';
        console.log(path);
        console.log(wasm);")
}

finish() {
    local dir=$work/npm main=$name-$version.tgz prefix exports
    # The main package holds the WebAssembly module.
    target=wasm32-wasi
    program=$(build_program "$target")
    stage npm-main "$dir"
    sed "s/@NAME@/$name/g" "$src/npm/index.mjs" >"$dir/index.mjs"
    linked=$work/$target/linked
    sed "s/@VERSION@/$version/g; s/@NAME@/$name/g; s/@LICENSE@/$(program_license "$linked")/g; s/@SUMMARY@/$(sed_text "$summary")/g" \
        "$src/npm/package.json.in" |
        jq --argjson optional "$optional" '.optionalDependencies = $optional' >"$dir/package.json"
    (cd "$dir" && step "npm pack of $name" npm pack -q --pack-destination "$top/$out")
    unpack "$out/$main" "$tmp/open/$main"
    holds npm-main "$tmp/open/$main/package" "$main"
    holding[$main]="$target $linked $tmp/open/$main/package/x.wasm"
    jq -e '.scripts == null' "$tmp/open/$main/package/package.json" >/dev/null || die "$main has scripts"

    set_emulator -
    for native in "${natives[@]}"; do
        prefix=$tmp/npm-$native
        step "npm install of $name with $native" npm install -q --offline --no-audit --no-fund \
            --prefix "$prefix" "$out/$main" "$out/$native"
        holds npm-main "$prefix/node_modules/$name" "$main installed"
        mapfile -t exports < <(exported "$prefix")
        cmp -s "${exports[0]}" "$tmp/open/$native/package/x" || die "$name's path is not $native's program"
        passes "$native, at $name's path" "${exports[0]}" "$(target "linux-$(uname -m)" format)"
        drives "$main's x with $native" "$prefix/node_modules/.bin/x"
    done

    # Where no platform's package fits, x is the WebAssembly module, and
    # path is null.
    prefix=$tmp/npm-alone
    step "npm install of $name alone" npm install -q --offline --no-audit --no-fund --omit=optional \
        --prefix "$prefix" "$out/$main"
    holds npm-main "$prefix/node_modules/$name" "$main installed alone"
    mapfile -t exports < <(exported "$prefix")
    [ "${exports[0]}" = null ] || die "$name's path, with no platform's package, is ${exports[0]}"
    file -b "${exports[1]}" | grep -q '^WebAssembly' || die "$name's wasm is not a WebAssembly module"
    drives "$main's x alone" "$prefix/node_modules/.bin/x"
}
