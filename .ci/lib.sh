# shellcheck shell=bash
# What CI's scripts share beside the facts and tables (release/lib.sh): its
# steps' output kept aside, the checks of packages, keys, checksums and the
# image's manifests, its servers on loopback, the package managers' scratch roots, checks of what
# must be refused, and the steps each script is made of. Sourced by .ci/run,
# .ci/repos.sh, .ci/npm.sh, .ci/releases.sh and .ci/keyrings.sh, with $top
# the top of the tree.
# shellcheck source=release/lib.sh
. "$top/release/lib.sh"

# Runs "$@" as the step $1 with its output kept aside; if it fails, shows
# that output and stops, naming the step. It runs in the background, waited
# for, so that an interrupt is handled at once, not when the step ends.
step() {
    local what=$1
    shift
    "$@" >"$tmp/step.log" 2>&1 &
    wait $! || {
        cat "$tmp/step.log" >&2
        die "$what failed (its output is above)"
    }
}

# Sets the spellings of version, as release/facts.py has them: Debian's and
# RPM's with a tilde, PEP 440's a development release; npm's and the
# archives' is version itself.
spell() {
    local assignments
    assignments=$(/usr/bin/python3 "$top/release/facts.py" spell "$version") || die "no spellings of $version"
    eval "$assignments"
}

# The version $1 in PEP 440's spelling (release/facts.py's pep440).
pep440() { # version
    /usr/bin/python3 -c 'import sys; sys.path[0] = sys.argv[1]; import facts; print(facts.pep440(sys.argv[2]))' \
        "$top/release" "$1"
}

# Prints the fingerprint of the key $1 of the keyring in GNUPGHOME, among
# its secret keys where $2 is secret, or nothing where there is no such key.
key_fingerprint() { # key [secret]
    gpg --batch --with-colons "--list-${2:+$2-}keys" -- "$1" 2>/dev/null | awk -F: '/^fpr/ { print $10; exit }' ||
        true
}

# Writes the manifests of the image in the OCI archive $1 (tagged $2) into
# the folder $3, each as HEX.json, its digest's: the index's, then each
# platform's; and prints their digests in that order.
image_manifests() { # archive tag folder
    local index digest
    mkdir -p "$3"
    skopeo inspect --raw "oci-archive:$1:$2" >"$3/index"
    index=$(skopeo manifest-digest "$3/index")
    mv "$3/index" "$3/${index#sha256:}.json"
    echo "$index"
    for digest in $(jq -r '.manifests[].digest' "$3/${index#sha256:}.json"); do
        tar -xOf "$1" "blobs/sha256/${digest#sha256:}" >"$3/${digest#sha256:}.json"
        echo "$digest"
    done
}

# The SHA-256 that the checksums file $2 gives the file $1.
sum_of() { # file sums
    awk -v file="$1" '$2 == file { print $1 }' "$2"
}

# Whether the folder $1 holds a whole release: a SHA256SUMS that every file
# it names passes.
summed() { # folder
    [ -f "$1/SHA256SUMS" ] && (cd "$1" && sha256sum --quiet --strict -c SHA256SUMS)
}

# Whether the Debian package $1 is installed.
installed() { # package
    dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed
}

# Stops, naming them, if any of the Debian packages given is not installed.
needs() { # package...
    local missing=() package
    for package; do installed "$package" || missing+=("$package"); done
    ((${#missing[@]} == 0)) || die "missing: install the Debian packages ${missing[*]}"
}


# Unpacks the artifact $1 into the folder $2, as its users' tools would.
unpack() { # artifact folder
    mkdir -p "$2"
    case $1 in
    *.tar.gz | *.tgz) tar -C "$2" -xzf "$1" ;;
    *.zip | *.whl) unzip -q -d "$2" "$1" ;;
    *.deb) dpkg-deb -x "$1" "$2" ;;
    *.rpm) rpm2cpio "$1" | (cd "$2" && cpio -idm --quiet) ;;
    *) die "no way to unpack $1" ;;
    esac
}

# Stops unless the command after the artifact $1 passes the test driver,
# with --static first where the command is a static program; shows the
# driver's report only where it fails.
drives() { # artifact [--static] command...
    local artifact=$1 static=()
    shift
    [ "$1" != --static ] || { static=(--static) && shift; }
    sh "$src/tests/run.sh" "${static[@]}" "$src/tests/expected.txt" "$@" >"$tmp/drives.log" 2>&1 &
    wait $! || { cat "$tmp/drives.log" >&2; die "$artifact: its program fails the tests (above)"; }
}

# Stops unless man, with the folder $2 first on PATH and no MANPATH, as a
# user who put it there has it, finds x's page at $3 (man names the file a
# link there leads to), and that page is of this release. $1 says what
# installed it.
man_finds() { # what bin page
    local found
    found=$(env -u MANPATH PATH="$2:/usr/bin:/bin" man -w x 2>/dev/null) || true
    [ -n "$found" ] && [ "$(readlink -f -- "$found")" = "$(readlink -f -- "$3")" ] ||
        die "$1: man -w x, with $2 on PATH, finds '$found', not $3"
    page_of_release "$1" "$3"
}

# Stops unless the page $2, as man shows it, is of this release: its footer
# names "$name $version".
page_of_release() { # what page
    local footer
    footer=$(MANWIDTH=80 man -l "$2" 2>/dev/null | tail -n 1)
    [ "$(awk '{ print $1, $2 }' <<<"$footer")" = "$name $version" ] ||
        die "$1: x's page is of '$footer', not of $name $version"
}

# Each script is a list of steps, steps=(...), each the function
# ci_STEP; requires[STEP] names the steps it needs run before it.
# run_steps runs the steps named, each after those it requires and each
# once, or all of them in order; --list prints them, each with the first
# line of the comment before or in its function, runs nothing and ends the
# script. So one step can be read, and run, alone: bash .ci/repos.sh apt.
declare -A requires
steps=()
ran=' '
run_step() { # step
    local before
    [[ $ran != *" $1 "* ]] || return 0
    for before in ${requires[$1]-}; do run_step "$before"; done
    ran+="$1 "
    echo "== ${0##*/}: $1"
    local start=$SECONDS
    "ci_$1"
    echo "== ${0##*/}: $1 took $((SECONDS - start)) s"
}
run_steps() { # [--list | step...]
    local wanted
    if [ "${1-}" = --list ]; then
        for wanted in "${steps[@]}"; do
            awk -v step="$wanted" '
                /^#/ { if (!said) said = $0; next }
                $0 ~ "^ci_" step "\\(\\) \\{" { inside = 1; if (said) { print step ":" substr(said, 2); exit } next }
                inside && /^ *#/ { sub(/^ *#/, ""); print step ":" $0; exit }
                inside { print step; exit }
                { said = "" }' "$0"
        done
        exit 0
    fi
    for wanted; do
        [[ " ${steps[*]} " = *" $wanted "* ]] || die "no step $wanted: the steps are ${steps[*]}"
    done
    for wanted in "${@:-${steps[@]}}"; do run_step "$wanted"; done
}

# CI's servers on 127.0.0.1, each started in the background and added here
# by its PID. stop_servers, for an EXIT trap, stops them all, whatever
# failed and whichever had stopped already, and the gpg-agents that gpg
# and dnf leave behind for the keyrings in $tmp, then removes $tmp.
servers=()
stop_servers() {
    local pid
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
    pkill -f -- "^gpg-agent --homedir $tmp/" || true
    rm -rf "$tmp"
}

# A port of 127.0.0.1 that nothing listens on now.
freeport() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to 20 seconds for the server $3, whose output is the file $2, to
# answer at the address $1; stops, showing that output, if it does not.
answers() { # url log server
    local _
    for _ in $(seq 100); do
        curl -fs "$1" >/dev/null && return
        sleep 0.2
    done
    cat "$2" >&2
    die "$3 did not start"
}

# Serves the folder $1 on 127.0.0.1:$2 as most web servers do, listing no
# folder (.ci/serve.py), its output in the file $3; waits until it answers.
# --simple-json serves pip's index in PEP 691's JSON too.
serve_folder() { # folder port log [--simple-json]
    local _
    python3 "$top/.ci/serve.py" ${4:+"$4"} "$1" "$2" >"$3" 2>&1 &
    servers+=($!)
    for _ in $(seq 100); do
        [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$2/")" = 000 ] || return 0
        sleep 0.2
    done
    cat "$3" >&2
    die "the HTTP server of $1 did not start"
}

# Debian's docker-registry, keeping its images in the folder $1, on
# 127.0.0.1:$2 (it listens on every interface unless told), its output in
# $1.log; waits until it answers. It speaks plain HTTP, as skopeo and
# podman are told for it alone, by CONTAINERS_REGISTRIES_CONF ($1.conf).
serve_registry() { # folder port
    printf 'version: 0.1\nstorage:\n  filesystem:\n    rootdirectory: %s\nhttp:\n  addr: 127.0.0.1:%s\n' \
        "$1" "$2" >"$1.yml"
    docker-registry serve "$1.yml" >"$1.log" 2>&1 &
    servers+=($!)
    answers "http://127.0.0.1:$2/v2/" "$1.log" "the registry"
    printf '[[registry]]\nlocation = "127.0.0.1:%s"\ninsecure = true\n' "$2" >"$1.conf"
    export CONTAINERS_REGISTRIES_CONF=$1.conf
}

# verdaccio, the program $1, keeping what is published to it in the folder
# $2, on 127.0.0.1:$3, with no uplink, so that it serves that and nothing
# else, logging at the level $4 into $2.log; waits until it answers, then
# adds a user of this run's own, whose token is in the publisher's npmrc,
# $2.npmrc: users read the registry only.
serve_verdaccio() { # program folder port level
    local registry=http://127.0.0.1:$3 token
    printf '%s\n' "storage: $2/storage" "auth:" "  htpasswd:" "    file: $2/htpasswd" \
        "uplinks: {}" "packages:" "  '**':" "    access: \$all" "    publish: \$authenticated" \
        "listen: 127.0.0.1:$3" "log: {type: stdout, format: pretty, level: $4}" >"$2.yaml"
    "$1" --config "$2.yaml" >"$2.log" 2>&1 &
    servers+=($!)
    answers "$registry/-/ping" "$2.log" verdaccio
    token=$(jq -n --arg password "$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')" '{name: "ci", password: $password}' |
        curl -fs -X PUT -H 'Content-Type: application/json' -d @- "$registry/-/user/org.couchdb.user:ci" | jq -r .token)
    [ -n "$token" ] && [ "$token" != null ] || { cat "$2.log" >&2; die "verdaccio gave no token"; }
    printf 'registry=%s/\n//127.0.0.1:%s/:_authToken=%s\n' "$registry" "$3" "$token" >"$2.npmrc"
}

# Checks the download page served at $1 from the folder $2 in headless
# Chromium (.ci/page.py), with the key of fingerprint $3: its DOM and a
# screenshot, each of a run with a throwaway profile in TMPDIR, which
# resolves no name and reaches nothing but 127.0.0.1, and keeps what it
# writes there (its crash reports in HOME, dconf's cache), in a process
# group of its own that is stopped whole, by its PID, once the run ends.
page_check() { # url folder fingerprint
    local profile run pid
    profile=$(mktemp -d)
    for run in --dump-dom --screenshot="$profile/page.png"; do
        HOME=$profile XDG_CONFIG_HOME=$profile XDG_CACHE_HOME=$profile setsid timeout 120 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$profile/chromium" \
            --no-first-run --disable-background-networking --disable-component-update --disable-sync \
            --host-resolver-rules='MAP * ~NOTFOUND, EXCLUDE 127.0.0.1' --proxy-server=http://127.0.0.1:9 \
            --window-size=800,600 "$run" "$1" >"$profile/out" 2>"$profile/log" &
        pid=$!
        wait "$pid" || { cat "$profile/log" >&2; kill -- "-$pid" 2>/dev/null || true; rm -rf "$profile"; die "chromium $run $1 failed"; }
        kill -- "-$pid" 2>/dev/null || true
        [ "$run" != --dump-dom ] || mv "$profile/out" "$profile/dom.html"
    done
    python3 "$top/.ci/page.py" "$profile/dom.html" "$profile/page.png" "$2" "$3" || { rm -rf "$profile"; die "the page at $1 is not the folder's"; }
    rm -rf "$profile"
}

# Runs "$@", which must fail and say the message $1; for checks of what the
# scripts refuse.
refused() { # message command...
    local message=$1
    shift
    if "$@" >"$tmp/refused" 2>&1; then die "$* did not fail"; fi
    grep -qF -- "$message" "$tmp/refused" || { cat "$tmp/refused" >&2; die "$* did not say: $message"; }
}

# The fingerprint of the builder whose in-toto link of build/dist
# (release/attest.py, as .ci/run's release step makes it) is signed by a
# secret key of GNUPGHOME's.
builder_key() {
    local link found
    for link in "$top"/build/build.*.link; do
        [ -f "$link" ] || continue
        found=$(key_fingerprint "$(jq -r '.signatures[0].keyid' "$link")" secret)
        [ -z "$found" ] || { echo "$found"; return; }
    done
    die "build/ has no in-toto link signed by a key of ${GNUPGHOME:-~/.gnupg}: run this through .ci/run, after its release step"
}

# Checks the builders' links and the layout in a copy of the published
# folder $1 as docs/RELEASING.md has users check them, with the fingerprint
# $2 and, in a keyring of its own, the folder's KEY.asc, once it has found
# the same command in the release's notes; prints what in-toto-verify said.
provenance() { # folder fingerprint
    local command
    command=$(sed -n 's/^ *\(in-toto-verify .*\)$/\1/p' "$top/docs/RELEASING.md")
    command=${command//FINGERPRINT/${2,,}}
    grep -qxF "    $command" "$1/NOTES.md" || die "$1/NOTES.md does not give docs/RELEASING.md's $command"
    rm -rf "$tmp/provenance"
    mkdir "$tmp/provenance" && mkdir -m 700 "$tmp/provenance/gnupg"
    cp -a "$1" "$tmp/provenance/downloads"
    GNUPGHOME=$tmp/provenance/gnupg gpg --batch --quiet --import "$1/KEY.asc" 2>/dev/null
    read -ra command <<<"$command"
    (cd "$tmp/provenance/downloads" && GNUPGHOME=$tmp/provenance/gnupg "${command[@]}") 2>&1
}

# Checks the builders' SLSA provenance in the published folder $1, which
# it only reads, as docs/RELEASING.md has users check it, for the builders
# $3..., once it has found the same command in the release's notes; the
# version is $2.
slsa() { # folder version builder...
    local command
    command=$(sed -n 's/^ *\(python3 in-toto\/provenance.py verify .*\)$/\1/p' "$top/docs/RELEASING.md")
    command=${command//VERSION/$2}
    command=${command//BUILDER.../${*:3}}
    command=${command,,}
    grep -qxF "    $command" "$1/NOTES.md" || die "$1/NOTES.md does not give docs/RELEASING.md's $command"
    read -ra command <<<"$command"
    (cd "$1" && "${command[@]}") 2>&1
}

# The .repo of docs/INSTALL.md, of the repository in the folder $1 served at
# $url, for dnf and zypper, with the key at $2 (INSTALL.md's place unless
# given).
# shellcheck disable=SC2154 # url is the caller's
dotrepo() { # folder [key]
    sed -n '/^\[numbered-lines\]$/,/^```$/p' docs/INSTALL.md | sed '$d' |
        sed "s|https://REPO/rpm/|$url$1/|; s|file:///etc/pki/rpm-gpg/RPM-GPG-KEY-$name|file://${2:-/etc/pki/rpm-gpg/RPM-GPG-KEY-$name}|"
}

# Makes $1 a scratch root for dnf (dnf_in), which knows only the repository
# in the folder $2 served at $url by docs/INSTALL.md's .repo, trusted by the
# key file $3; none where not given.
dnfroot() { # root [folder key]
    mkdir -p "$1/etc/yum.repos.d"
    [ -z "${2-}" ] || dotrepo "$2" "$3" >"$1/etc/yum.repos.d/$name.repo"
}
# Sets the array dnf_in to dnf for the scratch root $1, which it takes the
# .repo files and keeps its cache of (var/cache/dnf) in, and whose version
# of the system, with none installed there, is 1.
dnf_for() { # root
    # shellcheck disable=SC2034 # the caller runs it
    dnf_in=(dnf -y --installroot="$1" --setopt=reposdir="$1/etc/yum.repos.d" --releasever=1)
}

# Makes $1 a scratch root for zypper with docs/INSTALL.md's .repo of the
# repository in the folder $2 served at $url, and the key file $3 where
# INSTALL.md has it, imported as INSTALL.md says.
zypperroot() { # root folder key
    mkdir -p "$1/etc/zypp/repos.d" "$1/etc/pki/rpm-gpg"
    dotrepo "$2" >"$1/etc/zypp/repos.d/$name.repo"
    cp "$3" "$1/etc/pki/rpm-gpg/RPM-GPG-KEY-$name"
    rpm --root "$1" --import "$1/etc/pki/rpm-gpg/RPM-GPG-KEY-$name"
}

# Makes $1 a scratch root for apt with its own configuration, $1/apt.conf
# (for APT_CONFIG), which knows only the repository in the folder $3 served
# at $url, trusted by the key file $2 (none, where not given), and of this
# machine's packages the C library, for x to depend on.
aptroot() { # root [key folder]
    local root=$1
    mkdir -p "$root"/etc/apt/{sources.list.d,keyrings,apt.conf.d,preferences.d,trusted.gpg.d} \
        "$root"/var/lib/dpkg/{info,updates} "$root"/var/lib/apt/lists/partial \
        "$root"/var/cache/apt/archives/partial "$root"/var/log/apt
    dpkg-query -s libc6:amd64 libgcc-s1:amd64 gcc-12-base:amd64 >"$root/var/lib/dpkg/status"
    : >"$root/var/lib/dpkg/available"
    if [ -n "${2-}" ]; then
        cp "$2" "$root/etc/apt/keyrings/$name.asc"
        printf 'Types: deb\nURIs: %s\nSuites: stable\nComponents: main\nSigned-By: %s\n' \
            "$url$3" "$root/etc/apt/keyrings/$name.asc" >"$root/etc/apt/sources.list.d/$name.sources"
    fi
    printf 'Dir "%s/";\nDir::State::status "%s/var/lib/dpkg/status";\nDPkg::Options { "--root=%s"; };\nAPT::Architecture "amd64";\n' \
        "$root" "$root" "$root" >"$root/apt.conf"
}
