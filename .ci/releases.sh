#!/usr/bin/env bash
# The life of a release after the first, as the releaser and users live it,
# on 127.0.0.1: this tree's release is signed and published into a folder,
# an npm registry and an image registry, and installed with apt, dnf,
# zypper, pip, npm, pnpm and yarn; the next, its version bumped in a clone
# as docs/RELEASING.md says, is published into the same places by
# release/publish.py, killed at three points and run again, while fresh
# apt and dnf clients poll, none of which may fail or see a mix, and while
# a second run onto the folder is refused; copies of the folder changed as
# an attacker would are refused by sign.py and publish.py. Each release is
# signed with its builder's in-toto link, which in-toto-verify passes in
# the folder, as docs/RELEASING.md has users run it. Then every
# client upgrades to it, the older installs again by its version, a lower
# version is refused everywhere, and the next is withdrawn: a fresh install
# from every channel gets the older again.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
. .ci/lib.sh
fail() { echo "releases: $*" >&2; exit 1; }
facts
tmp=$(mktemp -d)
trap 'stop_build; stop_servers' EXIT
stop_build() {
    [ -z "${building-}" ] || { kill -- "-$building" 2>/dev/null || true; wait "$building" 2>/dev/null || true; }
}
export TMPDIR=$tmp
# The builder who made this tree's release, with its in-toto link, and
# makes the next's, with the keys of .ci/run's keyring.
builder=$(builder_key)
builder_home=${GNUPGHOME:-$HOME/.gnupg}
gpg --batch --armor --export "$builder" >"$tmp/builder.asc"
builders=(--builders "$builder" --threshold 1)
first=$version next=${version%.*}.$((${version##*.} + 1))
clone=$tmp/next

# The next release, from a clone whose version is bumped the documented
# way, reusing this tree's libraries of the other architectures; made while
# the first is published and installed, and waited for by built.
ci_next() {
    git clone -q . "$clone"
    (cd "$clone" && sed -i "s/^set(X_VERSION .*)\$/set(X_VERSION $next)/" cmake/facts.cmake &&
        export DEBFULLNAME='x developers' DEBEMAIL=x-developers@example.org &&
        dch --changelog release/changelog --newversion "$next" 'The next release.' &&
        dch --changelog release/changelog --release '' &&
        git -c user.name=ci -c user.email=ci@example.org commit -q -a -m "Release $next")
    [ ! -d build/libs ] || { mkdir -p "$clone/build" && cp -r build/libs "$clone/build/"; }
    # In a process group of its own, which a failure elsewhere stops whole.
    (cd "$clone" && GNUPGHOME=$builder_home exec setsid /usr/bin/python3 release/attest.py "$builder") >"$tmp/next.log" 2>&1 &
    building=$!
}
built() {
    [ -n "${building-}" ] || return 0
    wait "$building" || { tail -50 "$tmp/next.log"; fail "the release of $next failed"; }
    building=''
}

ci_servers() {
    export GNUPGHOME=$tmp/gnupg HOME=$tmp/home npm_config_cache=$tmp/npm-cache npm_config_fund=false \
        npm_config_audit=false npm_config_update_notifier=false
    mkdir -m 700 "$GNUPGHOME" && mkdir "$HOME" "$tmp/www"
    gpg --batch --passphrase '' --quick-gen-key "x releaser <releaser@example.org>" rsa3072 sign never 2>/dev/null
    gpg --batch --quiet --import "$tmp/builder.asc"
    key=$(key_fingerprint releaser@example.org)
    gpg --batch --armor --export "$key" >"$tmp/KEY.asc"
    port=$(freeport)
    url=http://127.0.0.1:$port/
    serve_folder "$tmp/www" "$port" "$tmp/http.log"

    registry_port=$(freeport)
    serve_registry "$tmp/registry" "$registry_port"
    image=127.0.0.1:$registry_port/$name

    # verdaccio, pnpm and yarn at .ci/clients.json's versions.
    mkdir "$tmp/clients"
    mapfile -t wanted < <(jq -r '.dependencies | to_entries[] |
        select(.key == "verdaccio" or .key == "pnpm" or .key == "yarn") | "\(.key)@\(.value)"' .ci/clients.json)
    timeout 600 npm install -q --prefix "$tmp/clients" "${wanted[@]}" >"$tmp/clients.log" 2>&1 ||
        { cat "$tmp/clients.log"; fail "npm can't install verdaccio, pnpm and yarn"; }
    bin=$tmp/clients/node_modules/.bin
    npm_port=$(freeport)
    npm_registry=http://127.0.0.1:$npm_port
    serve_verdaccio "$bin/verdaccio" "$tmp/verdaccio" "$npm_port" warn
    printf 'registry=%s/\n' "$npm_registry" >"$HOME/.npmrc"
    # Fresh versions are quarantined for a day by pnpm; these are minutes old.
    export pnpm_config_minimum_release_age=0
    publish=(env npm_config_userconfig="$tmp/verdaccio.npmrc" release/publish.py)
    places=(--npm "$npm_registry" --files "$tmp/www")
}

# The version of x that each client has installed, where $1 is its root.
version_of() { # client root
    case $1 in
    apt) dpkg-query --admindir="$2/var/lib/dpkg" -W -f '${Version}' "$name" ;;
    dnf | zypper) rpm --root "$2" -q --qf '%{VERSION}' "$name" ;;
    pip) "$2/bin/pip" show "$name" | sed -n 's/^Version: //p' ;;
    npm | pnpm | yarn) jq -r .version "$2/node_modules/$name/package.json" ;;
    esac
}
# The program that the client $1 installed in $2.
program() { # client root
    case $1 in
    apt | dnf | zypper) echo "$2/usr/bin/x" ;;
    pip) echo "$2/bin/x" ;;
    *) echo "$2/node_modules/.bin/x" ;;
    esac
}
# Runs "$@", the client's command, which must exit 0.
client() { # command...
    timeout 300 "$@" >"$tmp/client.log" 2>&1 || { cat "$tmp/client.log"; fail "$* failed"; }
}
zypp() { # root command...
    local root=$1
    shift
    client zypper --root "$root" -n "$@"
}
in_dnf() { # root command...
    local dnf_in
    dnf_for "$1"
    shift
    client "${dnf_in[@]}" --disablerepo='*' --enablerepo="$name" "$@"
}
# Installs x with the client $1 in the new root $2, and "$3" where given.
install() { # client root [what]
    local what=${3:-$name}
    mkdir -p "$2"
    case $1 in
    apt)
        aptroot "$2" "$tmp/KEY.asc" apt
        client env APT_CONFIG="$2/apt.conf" apt-get -q update
        client env APT_CONFIG="$2/apt.conf" apt-get -q -y install "$what"
        ;;
    dnf)
        dnfroot "$2" rpm "$tmp/KEY.asc"
        in_dnf "$2" install "$what"
        ;;
    zypper)
        zypperroot "$2" rpm "$tmp/KEY.asc"
        zypp "$2" install "$what"
        ;;
    pip)
        /usr/bin/python3 -m venv "$2"
        client "$2/bin/pip" install -q --index-url "${url}simple/" "$what"
        ;;
    npm | pnpm | yarn)
        echo '{"name": "project", "version": "1.0.0", "private": true}' >"$2/package.json"
        case $1 in
        npm) (cd "$2" && client npm install "$what") ;;
        pnpm) (cd "$2" && client "$bin/pnpm" add "$what") ;;
        yarn) (cd "$2" && client "$bin/yarn" add "$what") ;;
        esac
        ;;
    esac
}
clients=(apt dnf zypper pip npm pnpm yarn)
# Each client's x, in the roots $tmp/PREFIX-CLIENT, is version $2, and the
# program it runs the one x.
have() { # prefix version
    local c got static
    for c in "${clients[@]}"; do
        got=$(version_of "$c" "$tmp/$1-$c")
        [ "$got" = "$2" ] || fail "$c has $name $got in $tmp/$1-$c, not $2"
        # The RPMs' and the wheels' programs are static, the .deb's not.
        case $c in dnf | zypper | pip) static=(--static) ;; *) static=() ;; esac
        sh tests/run.sh "${static[@]}" tests/expected.txt "$(program "$c" "$tmp/$1-$c")" >"$tmp/driver.log" 2>&1 ||
            { cat "$tmp/driver.log"; fail "the x that $c installed fails"; }
    done
}
# The image's tag $3 is the archive's of version $2 in the folder $1.
tag_is() { # build version tag
    local want there
    skopeo inspect --raw "oci-archive:$1/signed/$name-$2-oci.tar:$2" >"$tmp/index.json"
    want=$(skopeo manifest-digest "$tmp/index.json")
    skopeo --registries-conf "$CONTAINERS_REGISTRIES_CONF" inspect --raw "docker://$image:$3" >"$tmp/tag.json"
    there=$(skopeo manifest-digest "$tmp/tag.json")
    [ "$want" = "$there" ] || fail "$image:$3 is $there, not $2's $want"
}
# And so are its own tag and those of its lines, MAJOR.MINOR, MAJOR and
# latest.
tags_are() { # build version
    local tag
    for tag in "$2" "${2%.*}" "${2%%.*}" latest; do tag_is "$1" "$2" "$tag"; done
}

ci_first() {
    release/sign.py --url "$url" --onto "$tmp/www" --links build "${builders[@]}" --image "$image" "$key" >/dev/null
    client "${publish[@]}" "${places[@]}" --image "$image:$first"
    provenance "$tmp/www" "$key" >"$tmp/verify.log" || { cat "$tmp/verify.log"; fail "in-toto-verify fails in the folder of $first"; }
    tags_are build "$first"
    for c in "${clients[@]}"; do install "$c" "$tmp/users-$c"; done
    have users "$first"
}
requires[first]="servers"

# The published folder is input, which others may write: what is not what
# it claims is refused by name, by sign.py --onto and publish.py --files,
# before either writes anything, and nothing is read or written through a
# link. Each case is a copy of the folder, with the change made by its
# line here, signed onto or published to from the next's tree, and what
# the refusal says.
ci_hostile() {
    local rpm=rpm/$name-$first-1.x86_64.rpm deb=apt/pool/main/${name}_${first}_amd64.deb
    local secret cases tool change message
    secret=$(find "$GNUPGHOME/private-keys-v1.d" -name '*.key' -print -quit)
    repodata=$(readlink "$tmp/www/rpm/repodata")
    # A thief's key, whose public half the releaser's keyring has, as it
    # has the builders'.
    mkdir -m 700 "$tmp/thief"
    GNUPGHOME=$tmp/thief gpg --batch --passphrase '' --quick-gen-key 'x thief <thief@example.org>' rsa3072 sign never 2>/dev/null
    GNUPGHOME=$tmp/thief gpg --batch --armor --export thief@example.org | gpg --batch --quiet --import
    # shellcheck disable=SC2034 # the cases' changes run it, through eval
    thief=(env GNUPGHOME="$tmp/thief" gpg --batch --yes --armor --detach-sign)
    cases="sign|ln -sf $secret $rpm|neither a regular file nor a folder, which is never published: $rpm
sign|rm $deb && mknod $deb c 1 3|neither a regular file nor a folder, which is never published: $deb
sign|echo not a package >$deb|$deb is not the ${deb##*/} that $tmp/hostile/releases/$first/SHA256SUMS names
sign|\"\${thief[@]}\" releases/$first/SHA256SUMS|is not signed by a key users hold
sign|\"\${thief[@]}\" $name-archive-keyring.deb|is not signed by a key whose secret
sign|echo changed >>releases/$first/install.sh|releases/$first/install.sh is not the install.sh that
sign|echo ../../etc >>WITHDRAWN|has a line that is not a version (1:../../etc)
sign|rm rpm/repodata && ln -s ../.. rpm/repodata|rpm/repodata links to ../.., not to a folder repodata.ID beside it
sign|echo '<!-- -->' >>rpm/$repodata/repomd.xml|rpm/$repodata is not the metadata its name says
publish|ln -sf /etc/passwd install.sh|neither a regular file nor a folder, which is never published: install.sh
publish|mkdir -p $tmp/empty && ln -s $tmp/empty rpm/repodata.0000000000000000|neither a regular file nor a folder, which is never published: rpm/repodata.0000000000000000
publish|rm -rf rpm/$repodata/*-primary.xml.gz|rpm/$repodata/"
    cp -a "$clone/build/signed" "$tmp/signed-before"
    while IFS='|' read -r tool change message; do
        rm -rf "$tmp/hostile"
        cp -a "$tmp/www" "$tmp/hostile"
        (cd "$tmp/hostile" && eval "$change")
        cp -a "$tmp/hostile" "$tmp/hostile-before"
        case $tool in
        sign) (cd "$clone" && refused "$message" release/sign.py --url "$url" --onto "$tmp/hostile" "$key") ;;
        publish) (cd "$clone" && refused "$message" release/publish.py --files "$tmp/hostile") ;;
        esac
        diff -r --no-dereference "$tmp/hostile-before" "$tmp/hostile" >"$tmp/wrote" &&
            diff -r "$tmp/signed-before" "$clone/build/signed" >"$tmp/wrote" ||
            fail "a refused $tool ($change) wrote something: $(head -c 2000 "$tmp/wrote")"
        rm -rf "$tmp/hostile-before"
    done <<<"$cases"
    rm -rf "$tmp/hostile" "$tmp/signed-before"
}
requires[hostile]="publish"

# What fresh clients see: apt's candidate and dnf's newest, which must be
# one whole state, $1 for apt and $2 for dnf.
fresh() { # apt-version dnf-version
    rm -rf "$tmp/fresh"
    aptroot "$tmp/fresh/apt" "$tmp/KEY.asc" apt
    client env APT_CONFIG="$tmp/fresh/apt/apt.conf" apt-get -q -o APT::Update::Error-Mode=any update
    grep -q "Candidate: $1\$" <<<"$(APT_CONFIG=$tmp/fresh/apt/apt.conf apt-cache policy "$name")" ||
        fail "a fresh apt sees $(APT_CONFIG=$tmp/fresh/apt/apt.conf apt-cache policy "$name"), not $1"
    dnfroot "$tmp/fresh/dnf" rpm "$tmp/KEY.asc"
    in_dnf "$tmp/fresh/dnf" --refresh repoquery --latest-limit 1 --qf '%{version}' "$name"
    grep -qx "$2" "$tmp/client.log" || fail "a fresh dnf sees $(cat "$tmp/client.log"), not $2"
}

# Fresh apt clients from empty lists and dnf with --refresh, over and over
# until told to stop (or for ten minutes), each of which must succeed.
poll() {
    local i root dnf_in
    dnf_for "$tmp/poll/root"
    for i in $(seq 600); do
        [ ! -e "$tmp/stop" ] || break
        root=$tmp/poll/apt-$i
        aptroot "$root" "$tmp/KEY.asc" apt
        APT_CONFIG=$root/apt.conf apt-get -q -o APT::Update::Error-Mode=any update >"$tmp/poll/apt.log" 2>&1 ||
            { cat "$tmp/poll/apt.log" >>"$tmp/poll/failed"; }
        rm -rf "$root"
        "${dnf_in[@]}" -q --disablerepo='*' --enablerepo="$name" --refresh makecache >"$tmp/poll/dnf.log" 2>&1 ||
            { cat "$tmp/poll/dnf.log" >>"$tmp/poll/failed"; }
        echo "$i" >"$tmp/poll/count"
    done
}

ci_publish() {
    built
    # Signed without the folder, its repositories would drop the first.
    (cd "$clone" && release/sign.py --url "$url" "$key" >/dev/null &&
        refused "build/signed does not list $first, which $tmp/www has: sign it again with release/sign.py --onto" \
            "${publish[@]}" --files "$tmp/www")
    # Signed without the builders' links, its notes say it has none.
    [ ! -e "$clone/build/signed/in-toto" ] && grep -qF "without its builders' records: it has no in-toto/" "$clone/build/signed/NOTES.md" ||
        fail "the notes of a release signed without links do not say it has no in-toto/"
    (cd "$clone" && release/sign.py --url "$url" --onto "$tmp/www" --links build "${builders[@]}" --image "$image" "$key" >/dev/null)
    # What the first's metadata names, which clients that read it before
    # the next's may still ask for.
    cp "$tmp/www/apt/dists/stable/Release" "$tmp/first-Release"
    cp "$tmp/www/rpm/repodata/repomd.xml" "$tmp/first-repomd.xml"
    # And the pairs users check, each file with its signature, by names
    # that never change, as the docs point to them.
    [ -d "$tmp/www/keys" ] && [ -d "$tmp/www/releases/$first" ] || fail "the folder has no keys/ and releases/$first/"
    (cd "$tmp/www" && find keys releases -type f -print0 | xargs -0 sha256sum) >"$tmp/pairs"
    # publish.py slow, as on slow storage, and killed just after a move (an
    # os.replace, made so by the sitecustomize Python imports from
    # PYTHONPATH as it starts): of the first index by its hash, of
    # InRelease, of dnf's metadata.
    mkdir "$tmp/shim"
    cat >"$tmp/shim/sitecustomize.py" <<'SHIM'
import fnmatch, os, signal, time
moved = os.replace
def replace(source, to, **options):
    moved(source, to, **options)
    if os.environ.get("KILL_AFTER") and fnmatch.fnmatchcase(os.fspath(to), os.environ["KILL_AFTER"]):
        os.kill(0, signal.SIGKILL)
    time.sleep(0.1)
os.replace = replace
SHIM
    slow=(env PYTHONPATH="$tmp/shim" "${publish[@]}" "${places[@]}" --image "$image:$next")
    # Clients poll throughout.
    dnfroot "$tmp/poll/root" rpm "$tmp/KEY.asc"
    poll &
    poller=$!
    servers+=("$poller")
    # The kill ends the subshell too, whose end bash reports.
    killed() { # after apt-version dnf-version
        local status=0
        (cd "$clone" && KILL_AFTER=$1 setsid -w "${slow[@]}") >"$tmp/killed.log" 2>&1 || status=$?
        [ $status = 137 ] || { cat "$tmp/killed.log"; fail "publish.py was not killed after the move of $1 (status $status)"; }
        # What it ran under timeout, in a process group of timeout's own,
        # outlives the kill for a while, and holds its locks till then.
        for _ in $(seq 750); do
            flock -n "$tmp/www" true && flock -n "$clone/build/release.lock" true && break
            sleep 0.2
        done
        fresh "$2" "$3"
    }
    killed '*/by-hash/*' "$first" "$first"
    killed '*/apt/dists/stable/InRelease' "$next" "$first"
    killed '*/rpm/repodata' "$next" "$next"
    (cd "$clone" && exec "${slow[@]}") >"$tmp/publish.log" 2>&1 &
    publishing=$!
    servers+=("$publishing")
    # One run at a time onto the folder, from any tree, and in a tree: a
    # second is refused at once, naming the run that holds it.
    for _ in $(seq 100); do flock -n "$tmp/www" true || break; sleep 0.1; done
    refused "another run holds $tmp/www: /usr/bin/python3 release/publish.py" release/publish.py --files "$tmp/www"
    refused "another run holds $tmp/www: /usr/bin/python3 release/publish.py" release/sign.py --renew --onto "$tmp/www" "$key"
    (cd "$clone" && refused "another run holds build/release.lock: /usr/bin/python3 release/publish.py" release/sign.py --renew "$key") || {
        # (Who had it open, and whose was the lock, for the failure.)
        find /proc/[0-9]*/fd -maxdepth 1 -lname "$clone/build/release.lock" -printf '%h/%f\n' 2>/dev/null |
            while read -r fd; do
                pid=${fd#/proc/} pid=${pid%%/*}
                echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) ppid $(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) $(grep '^lock:' "/proc/$pid/fdinfo/${fd##*/}" 2>/dev/null)"
            done
        exit 1
    }
    wait "$publishing" || { cat "$tmp/publish.log"; fail "publish.py of $next failed"; }
    # The first's indexes stay until the publish after this one, though the
    # run that replaced them was killed, and its dnf metadata is found
    # through the link moved on.
    awk '/^SHA256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 ~ /^main\/binary-[^/]*\/Packages/ { print $1, $3 }' \
        "$tmp/first-Release" | while read -r sum index; do
        [ -f "$tmp/www/apt/dists/stable/${index%/*}/by-hash/SHA256/$sum" ] ||
            fail "the first's $index, by its hash, is gone once the next is published"
    done
    for file in $(sed -n 's|.*<location href="repodata/\([^"]*\)".*|\1|p' "$tmp/first-repomd.xml"); do
        [ -f "$tmp/www/rpm/repodata/$file" ] || fail "the first's repodata/$file is not found through rpm/repodata"
    done
    (cd "$tmp/www" && sha256sum --quiet -c "$tmp/pairs") || fail "publishing $next changed what keys/ and releases/ held"
    for sums in "$tmp"/www/keys/*/SHA256SUMS; do
        (cd "${sums%/*}" && gpg --batch --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null && sha256sum --quiet -c SHA256SUMS) ||
            fail "$sums is not signed, or its files fail it"
    done
    [ -f "$tmp/www/keys/$next/$name-archive-keyring.deb.asc" ] || fail "$next's keys/$next/ is not there"
    touch "$tmp/stop"
    wait "$poller"
    [ ! -e "$tmp/poll/failed" ] || { cat "$tmp/poll/failed"; fail "a client polling failed while $next was published"; }
    (($(cat "$tmp/poll/count") >= 10)) || fail "only $(cat "$tmp/poll/count") polls ran while $next was published"
    echo "releases: $(cat "$tmp/poll/count") polls of fresh apt and dnf clients while $next was published, none failed"
    [ -z "$(find "$tmp/www" -name '.*.publishing')" ] || fail "publish.py left $(find "$tmp/www" -name '.*.publishing')"
    (cd "$tmp/www" && sha256sum -c --quiet SHA256SUMS) || fail "the folder fails its SHA256SUMS"
    gpg --batch --verify "$tmp/www/SHA256SUMS.asc" "$tmp/www/SHA256SUMS" 2>/dev/null || fail "the folder's SHA256SUMS is not signed"
    tags_are "$clone/build" "$next"
    fresh "$next" "$next"
    # The download page offers both.
    page_check "$url" "$tmp/www" "$key"
    provenance "$tmp/www" "$key" >"$tmp/verify.log" || { cat "$tmp/verify.log"; fail "in-toto-verify fails in the folder of $next beside $first"; }
    # The links apt-transport-in-toto fetches, the first's beside the next's.
    for v in "$first" "$next"; do
        compgen -G "$tmp/www/in-toto/rebuilders/*/sources/$name/${v/-/\~}/metadata" >/dev/null ||
            fail "the folder has no builder's link of $v where apt-transport-in-toto fetches it"
    done
}
requires[publish]="first next"

# Every client upgrades as README.md says; the older release installs again
# by its version, and a user holding its file checks it by its own signed
# SHA256SUMS.
ci_upgrade() {
    client env APT_CONFIG="$tmp/users-apt/apt.conf" apt-get -q update
    client env APT_CONFIG="$tmp/users-apt/apt.conf" apt-get -q -y upgrade
    in_dnf "$tmp/users-dnf" --refresh upgrade
    zypp "$tmp/users-zypper" refresh
    zypp "$tmp/users-zypper" update
    # pip resolves the upgrade by the new wheel's metadata file.
    client "$tmp/users-pip/bin/pip" install -v --no-cache-dir --index-url "${url}simple/" -U "$name"
    wheel=$(cd "$tmp/www" && ls -- "${name//-/_}-$(pep440 "$next")-"*"_$(uname -m).whl")
    grep -qF "Obtaining dependency information for $name from $url$wheel.metadata" "$tmp/client.log" ||
        { cat "$tmp/client.log"; fail "pip did not resolve the upgrade by $wheel.metadata"; }
    (cd "$tmp/users-npm" && client npm update)
    (cd "$tmp/users-pnpm" && client "$bin/pnpm" update --latest)
    (cd "$tmp/users-yarn" && client "$bin/yarn" upgrade --latest)
    have users "$next"

    install apt "$tmp/older-apt" "$name=$first"
    install dnf "$tmp/older-dnf" "$name-$first"
    install zypper "$tmp/older-zypper" "$name=$first"
    install pip "$tmp/older-pip" "$name==$first"
    for c in npm pnpm yarn; do install "$c" "$tmp/older-$c" "$name@$first"; done
    have older "$first"
    in_dnf "$tmp/users-dnf" downgrade "$name"
    [ "$(version_of dnf "$tmp/users-dnf")" = "$first" ] || fail "dnf downgrade did not go back to $first"
    mkdir "$tmp/holder"
    cp "$tmp/www/$name-$first-linux-x86_64.tar.gz" "$tmp/www/releases/$first"/SHA256SUMS* "$tmp/holder"
    (cd "$tmp/holder" && gpg --batch --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null &&
        sha256sum -c --ignore-missing --quiet SHA256SUMS) || fail "a holder of $first's tarball can't check it"
}
requires[upgrade]="publish"

# A release lower than the highest published is refused in every place,
# naming both, and changes nothing.
ci_lower() {
    cp -a "$tmp/www" "$tmp/www-before"
    refused "$first is lower than $next, which $tmp/www has" "${publish[@]}" --files "$tmp/www"
    refused "$name $first is lower than $next, which $npm_registry/ has" "${publish[@]}" --npm "$npm_registry"
    refused "the image $first is lower than $next, which $image has" "${publish[@]}" --image "$image:$first"
    diff -r "$tmp/www-before" "$tmp/www" >/dev/null || fail "a refused publish changed the folder"
    tags_are "$clone/build" "$next"
    rm -rf "$tmp/www-before"
}
requires[lower]="publish"

# The next, withdrawn: a fresh install from every channel gets the first.
ci_withdraw() {
    refused "build/signed does not withdraw $next: sign it first" \
        bash -c "cd '$clone' && release/publish.py --withdraw $next --files '$tmp/www'"
    cp -a "$clone/build/signed" "$tmp/signed-next"
    (cd "$clone" && release/sign.py --renew --onto "$tmp/www" --withdraw "$next" "$key" >/dev/null)
    # Tried first, it says what it would do, and does none of it.
    cp -a "$tmp/www" "$tmp/www-before"
    (cd "$clone" && client "${publish[@]}" --dry-run --withdraw "$next" "${places[@]}" --image "$image")
    for said in "deprecate $name@$next" "move $image:${first%.*} to $first" "move $image:${first%%.*} to $first" \
        "move $image:latest to $first"; do
        grep -qF "would $said" "$tmp/client.log" ||
            { cat "$tmp/client.log"; fail "publish.py --dry-run --withdraw did not say it would $said"; }
    done
    diff -r "$tmp/www-before" "$tmp/www" >/dev/null && [ "$(npm view "$name" dist-tags.latest)" = "$next" ] ||
        fail "publish.py --dry-run --withdraw changed what users see"
    tags_are "$clone/build" "$next"
    rm -rf "$tmp/www-before"
    (cd "$clone" && client "${publish[@]}" --withdraw "$next" "${places[@]}" --image "$image")
    grep -q "yank $next" "$tmp/client.log" || fail "publish.py --withdraw did not say to yank $next on PyPI"
    # Withdrawn, it is never published again, though its own tree's
    # build/signed of before is published again.
    mv "$clone/build/signed" "$tmp/signed-withdrawn"
    mv "$tmp/signed-next" "$clone/build/signed"
    cp -a "$tmp/www" "$tmp/www-before"
    (cd "$clone" && refused "$tmp/www withdrew $next, which build/signed would publish again" \
        release/publish.py --files "$tmp/www")
    diff -r "$tmp/www-before" "$tmp/www" >/dev/null || fail "a refused publish of $next, withdrawn, changed the folder"
    rm -rf "$clone/build/signed" "$tmp/www-before"
    mv "$tmp/signed-withdrawn" "$clone/build/signed"
    # Its lines' tags are the first's again; its own stays, for whoever
    # pinned it.
    tags_are build "$first"
    tag_is "$clone/build" "$next" "$next"
    for c in "${clients[@]}"; do install "$c" "$tmp/after-$c"; done
    have after "$first"
    [ "$(cat "$tmp/www/LATEST")" = "$first" ] && cmp -s "$tmp/www/install.sh" "$tmp/www/releases/$first/install.sh" ||
        fail "LATEST and install.sh are not $first's again"
    # Whoever pinned it still gets it.
    install npm "$tmp/pinned-npm" "$name@$next"
    [ "$(version_of npm "$tmp/pinned-npm")" = "$next" ] || fail "npm did not install the pinned $next"
    # Its files stay, each as its own SHA256SUMS has it.
    [ -f "$tmp/www/${name}_${next}_amd64.deb" ] && (cd "$tmp/www" && grep -F -- "$next" "releases/$next/SHA256SUMS" |
        sha256sum -c --quiet) || fail "$next's files are gone, or fail their SHA256SUMS, once it is withdrawn"
    (cd "$tmp/www" && sha256sum -c --quiet SHA256SUMS) || fail "the folder fails its SHA256SUMS once $next is withdrawn"
    # pip's index yanks it, in both forms, and only it.
    /usr/bin/python3 .ci/simple.py "$tmp/www"
    [ "$(jq -r --arg next "-$(pep440 "$next")" '.files | group_by(.filename | contains($next))
        | map(map(.yanked | tostring) | unique | join(",")) | join(" ")' "$tmp/www/simple/$name/index.json")" = "false withdrawn" ] ||
        fail "pip's index does not yank $next's files alone"
    # The download page no longer offers it, and says it is withdrawn.
    page_check "$url" "$tmp/www" "$key"
}
requires[withdraw]="upgrade lower"

steps=(next servers first publish hostile upgrade lower withdraw)
run_steps "$@"
built
