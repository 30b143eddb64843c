#!/usr/bin/env bash
# Publishes the release's npm packages to a registry on 127.0.0.1, every
# platform's package before the main one, and installs them as users do,
# with each JavaScript package manager of .ci/clients.json in its defaults
# but for the registry and the quarantine of fresh versions: npm (in a
# project, -g, npx and npm ci), pnpm, yarn 1, yarn 4 (node-modules and PnP),
# bun and deno. Each install must exit 0 and change nothing of the user's
# but its own files, and its x and the exported path must pass the test
# driver; so must the WebAssembly module, where no platform's package fits,
# under Node.js, Bun and Deno. The registry must refuse a republish, and a
# registry that is down must be refused.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
. .ci/lib.sh
fail() { echo "npm: $*" >&2; exit 1; }
facts
tmp=$(mktemp -d)
trap stop_servers EXIT
# What the clients keep in TMPDIR (v8-compile-cache and the like) goes too.
export TMPDIR=$tmp
node=$(command -v node)
# The test driver of this tree.
src=$top

# The clients, and verdaccio, each at its one version. What they write of
# their own, caches and stores, goes in this run's HOME.
export HOME=$tmp/home npm_config_cache=$tmp/npm-cache npm_config_fund=false \
    npm_config_audit=false npm_config_update_notifier=false

# A project: an empty package.json in the folder $tmp/$1.
project() { # project
    mkdir -p "$tmp/$1"
    echo '{"name": "project", "version": "1.0.0", "private": true}' >"$tmp/$1/package.json"
}
# Runs, in the project $1, the install "$@", which must exit 0 in time and
# leave the project's own files as they were.
installs() { # project command...
    local where=$tmp/$1
    shift
    (cd "$where" && timeout 300 "$@") >"$tmp/install.log" 2>&1 ||
        { cat "$tmp/install.log"; fail "$* failed in $where"; }
    [ ! -e "$where/pnpm-workspace.yaml" ] || fail "$* wrote $where/pnpm-workspace.yaml"
}
# Writes the command $tmp/run-$1, which runs "$@" in the project $2 with
# this run's settings, whatever environment the driver gives it.
runs() { # name project command...
    local as=$1 where=$2 word
    shift 2
    {
        echo '#!/bin/sh'
        for word in HOME DENO_DIR NPM_CONFIG_REGISTRY PATH; do echo "export $word='${!word}'"; done
        echo "cd '$tmp/$where' || exit 1"
        printf 'exec'
        for word; do printf " '%s'" "${word//\'/\'\\\'\'}"; done
        echo ' "$@"'
    } >"$tmp/run-$as"
    chmod +x "$tmp/run-$as"
}
# The x of the project $1, which "$@" runs there, must pass the driver; so
# must the path that the main package exports there, where the project has
# a command to print it, which must be this machine's program.
checks() { # project command...
    local where=$1 path
    shift
    runs "$where" "$where" "$@"
    drives "x in $where" "$tmp/run-$where"
    [ -e "$tmp/run-path-$where" ] || return 0
    path=$("$tmp/run-path-$where")
    cmp -s "$path" "$native" || fail "in $where, the exported path is $path, not linux-x64's program"
    drives "the path exported in $where" --static "$path"
}
# Writes the command that prints the path exported by the module $2 in the
# project $1, run by "$@", a runtime's "evaluate this" command.
printing() { # project module command...
    local where=$1 module=$2
    shift 2
    runs "path-$where" "$where" "$@" "import { path } from '$module'; console.log(path);"
}
# "$@", an x that can't run the program, must exit 126 with nothing on
# standard output and one line on standard error, which says $1.
cannot() { # message command...
    local message=$1 status=0
    shift
    "$@" </dev/null >"$tmp/out" 2>"$tmp/err" || status=$?
    [ "$status" = 126 ] && [ ! -s "$tmp/out" ] && [ "$(wc -l <"$tmp/err")" = 1 ] &&
        grep -qF -- "$message" "$tmp/err" || fail "$* exited $status, saying: $(cat "$tmp/err")"
}
nodeprint=("$node" --input-type=module -e)
# The example for Node.js test suites holds as written, in the project $1.
example() { # project
    sed -n '/^```js$/,/^```$/{/^```/d;p}' docs/examples.md >"$tmp/$1/example.test.mjs"
    (cd "$tmp/$1" && "$node" --test example.test.mjs) >"$tmp/test.log" 2>&1 ||
        { cat "$tmp/test.log"; fail "docs/examples.md's Node.js test fails in $1"; }
}
# "$@", its standard output a pipe whose reader has gone and SIGPIPE at its
# default, must give the status $1 (128 + the signal's number, where a
# signal ends it).
gone() { # status command...
    local want=$1 got
    shift
    got=$(/usr/bin/python3 -c 'import os, subprocess, sys
r, w = os.pipe()
os.close(r)
status = subprocess.run(sys.argv[1:], stdout=w).returncode
print(128 - status if status < 0 else status)' "$@")
    [ "$got" = "$want" ] || fail "$*, its reader gone, gave $got, not $want"
}


ci_clients() {
    mkdir -p "$HOME" "$tmp/clients"
    # mise is .ci/repos.sh's alone.
    jq 'del(.dependencies["@jdxcode/mise"])' .ci/clients.json >"$tmp/clients/package.json"
    timeout 600 npm install -q --prefix "$tmp/clients" >"$tmp/clients.log" 2>&1 ||
        { cat "$tmp/clients.log"; fail "npm can't install the clients of .ci/clients.json"; }
    bin=$tmp/clients/node_modules/.bin
    yarn1=$tmp/clients/node_modules/yarn/bin/yarn.js
    yarn4=$tmp/clients/node_modules/@yarnpkg/cli-dist/bin/yarn.js
    for client in "$bin/pnpm" "$bin/bun" "$bin/deno" "$bin/verdaccio" "$bin/esbuild" "$bin/tsc" "$yarn1" "$yarn4"; do
        [ -x "$client" ] || [ -f "$client" ] || fail "$client is missing: npm did not install it"
    done
}

ci_registry() {
    # verdaccio 5 (6 needs Node.js 22), logging each request, for the order
    # they came in.
    port=$(freeport)
    registry=http://127.0.0.1:$port
    serve_verdaccio "$bin/verdaccio" "$tmp/verdaccio" "$port" http
    printf 'registry=%s/\n' "$registry" >"$HOME/.npmrc"
    main=build/dist/$name-$version.tgz
    # Published as the releaser does, after a try that changes nothing: every
    # platform's package before the main one, as the registry saw them come.
    export npm_config_userconfig=$tmp/verdaccio.npmrc
    release/publish.py --dry-run --npm "$registry" >"$tmp/dry.log"
    [ "$(grep -c "^publish: would publish " "$tmp/dry.log")" = 12 ] || fail "--dry-run did not say it would publish 12 packages"
    ! npm view "$name" >/dev/null 2>&1 || fail "publish.py --dry-run published $name"
    release/publish.py --npm "$registry" >"$tmp/publish.log" 2>&1 || { cat "$tmp/publish.log"; fail "publish.py --npm failed"; }
    # verdaccio logs a request after answering it: its last line may come late.
    for _ in $(seq 50); do
        sed -n "s|^http <-- 201, .*'PUT /\(${name}[^']*\)'.*|\1|p" "$tmp/verdaccio.log" >"$tmp/order"
        [ "$(wc -l <"$tmp/order")" -lt 12 ] || break
        sleep 0.2
    done
    [ "$(wc -l <"$tmp/order")" = 12 ] && [ "$(tail -n 1 "$tmp/order")" = "$name" ] ||
        fail "the registry got the packages in this order, not the main one last: $(cat "$tmp/order")"
    release/publish.py --npm "$registry" >"$tmp/again.log"
    [ "$(grep -c "is in $registry/ already, the same: skipped" "$tmp/again.log")" = 12 ] ||
        fail "publishing again did not skip every package: $(cat "$tmp/again.log")"
    refused "does not answer" release/publish.py --npm http://127.0.0.1:1/
    unset npm_config_userconfig
    # npm itself refuses a version it knows is there; the registry, one npm
    # let through (a prerelease's, as a snapshot has).
    if timeout 120 npm publish --userconfig "$tmp/verdaccio.npmrc" --tag latest "$main" >"$tmp/err" 2>&1; then
        fail "npm published $main again"
    fi
    grep -qE "cannot publish over the previously published versions|this package is already present" "$tmp/err" ||
        { cat "$tmp/err"; fail "npm refused a republish, but did not say why"; }
    refused "ECONNREFUSED" timeout 120 npm install --prefix "$tmp/npm-none" --fetch-retries=0 \
        --registry http://127.0.0.1:1/ "$name"

    # Fresh versions are quarantined for a day by yarn 4, pnpm and deno; this
    # release is minutes old.
    export pnpm_config_minimum_release_age=0
    printf 'npmRegistryServer: "%s"\nunsafeHttpWhitelist: ["127.0.0.1"]\nnpmMinimalAgeGate: 0\nenableTelemetry: false\n' \
        "$registry" >"$HOME/.yarnrc.yml"
    export NPM_CONFIG_REGISTRY=$registry/ DENO_DIR=$tmp/deno

    # This machine's program, as its package holds it.
    tar -C "$tmp" -xzf "build/dist/$name-linux-x64-$version.tgz" package/x
    native=$tmp/package/x
}
requires[registry]="clients"

ci_npm() {
    project npm
    installs npm npm install "$name"
    ! grep -q install-scripts "$tmp/install.log" || fail "npm warned of install scripts: $(cat "$tmp/install.log")"
    printing npm "$name" "${nodeprint[@]}"
    checks npm node_modules/.bin/x

    # Where the program can't be run, x says why and what to allow, and fails.
    cp -a "$tmp/npm" "$tmp/npm-noexec"
    chmod -x "$tmp/npm-noexec/node_modules/$name-linux-x64/x"
    cannot "executable" "$tmp/npm-noexec/node_modules/.bin/x"

    project npm-global
    installs npm-global npm install -g --prefix "$tmp/npm-global" "$name"
    printing npm-global "$tmp/npm-global/lib/node_modules/$name/index.mjs" "${nodeprint[@]}"
    checks npm-global "$tmp/npm-global/bin/x"
    # npm links the package's page beside its bin for a global install alone.
    man_finds "npm install -g" "$tmp/npm-global/bin" "$tmp/npm-global/share/man/man1/x.1"

    example npm

    # With SIGPIPE at its default, a reader gone gives 141 from the program at
    # the exported path, and 255 through the launcher, as x(1) says.
    gone 141 "$("$tmp/run-path-npm")"
    gone 255 "$tmp/npm/node_modules/.bin/x"

    # npx fetches the package on first use, and says nothing of it.
    project npx
    checks npx npx --yes "$name@$version"

    # A lockfile made on macOS for Apple's CPUs installs this machine's package.
    project npm-ci
    jq --arg name "$name" --arg version "$version" '.dependencies = {($name): $version}' \
        "$tmp/npm-ci/package.json" >"$tmp/package.json" && mv "$tmp/package.json" "$tmp/npm-ci/package.json"
    installs npm-ci npm install --package-lock-only --os=darwin --cpu=arm64
    installs npm-ci npm ci
    printing npm-ci "$name" "${nodeprint[@]}"
    checks npm-ci node_modules/.bin/x
}
requires[npm]="registry"

ci_pnpm() {
    # Two projects side by side share the store, and leave it as it was.
    for where in pnpm pnpm-beside; do
        project "$where"
        installs "$where" "$bin/pnpm" add "$name"
        printing "$where" "$name" "${nodeprint[@]}"
        checks "$where" node_modules/.bin/x
    done
    for where in pnpm pnpm-beside; do
        installs "$where" "$bin/pnpm" store status
    done
}
requires[pnpm]="registry"

ci_yarn1() {
    project yarn1
    installs yarn1 "$node" "$yarn1" add "$name"
    printing yarn1 "$name" "${nodeprint[@]}"
    checks yarn1 node_modules/.bin/x
}
requires[yarn1]="registry"

ci_yarn4() {
    # PnP keeps packages in archives, and unplugs those that must be files.
    for linker in node-modules pnp; do
        project "yarn4-$linker"
        echo "nodeLinker: $linker" >"$tmp/yarn4-$linker/.yarnrc.yml"
        installs "yarn4-$linker" "$node" "$yarn4" add "$name"
        printing "yarn4-$linker" "$name" "$node" "$yarn4" node --input-type=module -e
        checks "yarn4-$linker" "$node" "$yarn4" x
    done
}
requires[yarn4]="registry"

ci_bun() {
    project bun
    installs bun "$bin/bun" add "$name"
    printing bun "$name" "$bin/bun" -e
    checks bun node_modules/.bin/x
    # Bun's own runtime in front of the command.
    runs bun-runtime bun "$bin/bun" "$tmp/bun/node_modules/.bin/x"
    drives "x under Bun's runtime" "$tmp/run-bun-runtime"
}
requires[bun]="registry"

ci_deno() {
    project deno
    installs deno "$bin/deno" cache --min-dep-age 0 "npm:$name@$version"
    printing deno "npm:$name@$version" "$bin/deno" eval --min-dep-age 0
    checks deno "$bin/deno" run -A --min-dep-age 0 "npm:$name@$version"
    # Denied what it needs, x says so, and fails.
    for allowed in --allow-env "--allow-env --allow-read"; do
        # shellcheck disable=SC2086 # the permissions are words of their own
        runs deno-denied deno "$bin/deno" run $allowed --min-dep-age 0 "npm:$name@$version"
        cannot "--allow-read --allow-run" "$tmp/run-deno-denied"
    done
}
requires[deno]="registry"

# The WebAssembly module, where no platform's package fits.
ci_module() {
    project alone
    installs alone npm install --omit=optional "$name"
    [ "$("$node" --input-type=module -e "import { path } from '$tmp/alone/node_modules/$name/index.mjs'; console.log(path)")" = null ] ||
        fail "the exported path, with no platform's package, is not null"
    example alone
    for runtime in node bun deno; do
        x=$tmp/alone/node_modules/$name/x
        case $runtime in
        node) runs alone alone "$node" "$x" ;;
        bun) runs alone alone "$bin/bun" "$x" ;;
        deno) runs alone alone "$bin/deno" run -A "$x" ;;
        esac
        drives "the module under $runtime" "$tmp/run-alone"
    done
}
requires[module]="registry"

# The declarations of the exports type them under each module resolution
# of TypeScript's that reads a package's exports, and catch a wrong use.
ci_typescript() {
    local resolution module tsc
    project ts
    installs ts npm install "$name"
    printf '%s\n' "import { path, wasm, command } from '$name';" 'const found: string | null = path;' \
        'const module: string = wasm;' 'const [program, ...args]: string[] = command;' \
        'console.log(found, module, program, args);' >"$tmp/ts/app.mts"
    printf '%s\n' "import { wasm } from '$name';" 'const wrong: number = wasm;' 'console.log(wrong);' >"$tmp/ts/wrong.mts"
    for resolution in node16 nodenext bundler; do
        case $resolution in bundler) module=esnext ;; *) module=$resolution ;; esac
        tsc=("$node" "$tmp/clients/node_modules/typescript/bin/tsc" --noEmit --strict
            --module "$module" --moduleResolution "$resolution")
        (cd "$tmp/ts" && "${tsc[@]}" app.mts) >"$tmp/tsc.log" 2>&1 ||
            { cat "$tmp/tsc.log"; fail "tsc --moduleResolution $resolution can't type $name's exports"; }
        (cd "$tmp/ts" && refused "error TS2322" "${tsc[@]}" wrong.mts)
    done
}
requires[typescript]="registry"

# Bundled, into a folder of the project or at its top, the module still
# finds the platform's program.
ci_bundle() {
    local bundle path
    project bundle
    installs bundle npm install "$name"
    printf '%s\n' "import { path } from '$name';" 'console.log(path);' >"$tmp/bundle/app.mjs"
    for bundle in dist/app.mjs app.bundle.mjs; do
        (cd "$tmp/bundle" && "$bin/esbuild" app.mjs --bundle --platform=node --format=esm \
            --outfile="$bundle" --log-level=warning) || fail "esbuild can't bundle $name"
        path=$(cd "$tmp/bundle" && "$node" "$bundle")
        cmp -s "$path" "$native" || fail "bundled into $bundle, the exported path is $path, not linux-x64's program"
    done
}
requires[bundle]="registry"

# Where there is no /bin/sh, as in a distroless image, the command x runs
# the program itself: its lines and 255, and with SIGPIPE at its default,
# 141 when its reader has gone, as x(1) says. /usr/bin, where /bin leads,
# is hidden but for node.
ci_noshell() {
    local status=0
    : >"$tmp/node"
    cat >"$tmp/run-noshell" <<EOF
#!/bin/sh
exec /usr/bin/unshare --mount /bin/sh -c '/usr/bin/mount --bind /usr/bin/node "\$0" &&
    /usr/bin/mount -t tmpfs none /usr/bin && exec "\$0" "\$@"' "$tmp/node" "$tmp/npm/node_modules/$name/x" "\$@"
EOF
    chmod +x "$tmp/run-noshell"
    "$tmp/run-noshell" </dev/null >"$tmp/out" 2>"$tmp/err" || status=$?
    [ "$status" = 255 ] && cmp -s "$tmp/out" tests/expected.txt && [ ! -s "$tmp/err" ] ||
        fail "with no /bin/sh, x exited $status, saying: $(cat "$tmp/err")"
    gone 141 "$tmp/run-noshell"
}
requires[noshell]="npm"

steps=(clients registry npm noshell typescript bundle pnpm yarn1 yarn4 bun deno module)
run_steps "$@"
echo "npm: all well"
