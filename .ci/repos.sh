#!/usr/bin/env bash
# Signs the release in build/dist with a throwaway key, serves the
# repositories over HTTP on 127.0.0.1, as a web server that lists no
# folder, checks the download page in headless Chromium, and installs x
# from them as users do: apt into a scratch root, dnf into an empty one,
# pip from a simple index into a virtual environment; and pushes the image
# to a registry and pulls every platform back (.ci/npm.sh does npm's
# registry). Each must refuse what is not signed by the key or not what was
# signed, and so must gpg for the checksums; signing must refuse bad input
# and make nothing of it.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
. .ci/lib.sh
fail() { echo "repos: $*" >&2; exit 1; }
facts

tmp=$(mktemp -d)
trap stop_servers EXIT
# What the tools keep in TMPDIR goes too.
export TMPDIR=$tmp

# A server gone before the end, and a failure, leave nothing behind.
ci_cleanup() {
    (
        tmp=$(mktemp -d) && echo "$tmp" >"${TMPDIR:-/tmp}/repos-trap.$$"
        trap stop_servers EXIT
        sleep 600 &
        servers+=($!)
        sleep 600 &
        servers+=($!)
        echo "${servers[1]}" >>"${TMPDIR:-/tmp}/repos-trap.$$"
        # (Each killed once it is sleep: bash, between its fork and sleep,
        # can take the signal for its own and go on, on a busy machine.)
        for pid in "${servers[@]}"; do
            until [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sleep ]; do sleep 0.1; done
        done
        kill "${servers[0]}"
        wait "${servers[0]}" 2>/dev/null || true
        false # a check that fails
    ) || true
    { read -r scratch && read -r other; } <"${TMPDIR:-/tmp}/repos-trap.$$"
    rm "${TMPDIR:-/tmp}/repos-trap.$$"
    ! kill -0 "$other" 2>/dev/null || { kill "$other"; fail "a server outlived the run, beside one gone"; }
    [ ! -e "$scratch" ] || fail "the scratch folder outlived the run"
}

ci_keys() {
    # Throwaway keys: the releaser's, with a passphrase as a releaser's has,
    # kept in a file of this run's alone, and another for the wrong one.
    export GNUPGHOME=$tmp/gnupg
    mkdir -m 700 "$GNUPGHOME"
    head -c 24 /dev/urandom | base64 >"$tmp/passphrase"
    chmod 600 "$tmp/passphrase"
    unlock=(--pinentry-mode loopback --passphrase-file "$tmp/passphrase")
    gpg --batch "${unlock[@]}" --quick-gen-key "x releaser <releaser@example.org>" rsa3072 sign never 2>/dev/null
    gpg --batch --passphrase '' --quick-gen-key "x stranger <stranger@example.org>" rsa3072 sign never 2>/dev/null
    key=$(key_fingerprint releaser@example.org)
    gpg --batch --armor --export stranger@example.org >"$tmp/stranger.asc"
    # The address the release is published at, served on loopback later.
    port=$(freeport)
    url=http://127.0.0.1:$port/
    # The registry's, whose repository the image is signed for.
    registry_port=$(freeport)
    image=127.0.0.1:$registry_port/$name
    sign=(release/sign.py --url "$url" --passphrase-file "$tmp/passphrase")
}

# Signing refuses bad input, and makes nothing of it.
ci_refusals() {
    rm -rf build/signed
    refused "--url is needed" release/sign.py DEADBEEF
    refused "--url takes the http:// or https:// address" release/sign.py --url "http://a'b/" DEADBEEF
    refused "no secret key 'DEADBEEF'" release/sign.py --url "$url" DEADBEEF
    mkdir -m 000 "$tmp/locked"
    refused "is not a folder gpg can read" env GNUPGHOME="$tmp/locked/gnupg" "${sign[@]}" "$key"
    # gpg-agent forgets the passphrase that made the key.
    gpgconf --kill gpg-agent
    refused "needs its passphrase: run release/sign.py on a terminal, or give it with --passphrase-file" \
        release/sign.py --url "$url" "$key" </dev/null
    refused "does not sign with the passphrase" release/sign.py --url "$url" --passphrase-file /etc/hostname "$key"
    cp -r build/dist "$tmp/partial"
    rpms=("$tmp"/partial/*.rpm)
    rm "${rpms[0]}"
    refused "is not a whole release" "${sign[@]}" "$key" "$tmp/partial"
    [ ! -e build/signed ] && [ ! -e build/signed.new ] || fail "a refused signing left build/signed"
    refused "--valid-for takes a number of days" "${sign[@]}" --valid-for 0 "$key"
    refused "build/signed is not a whole signed release" "${sign[@]}" --renew "$key"
    # A key that ends within the metadata's days and their margin, one
    # expired and one revoked are each named as such, never as a passphrase.
    gpg --batch --passphrase '' --quick-gen-key "x soon <soon@example.org>" rsa3072 sign 10d 2>/dev/null
    faketime -f -3d gpg --batch --passphrase '' --quick-gen-key "x old <old@example.org>" rsa3072 sign 1d 2>/dev/null
    gpg --batch --passphrase '' --quick-gen-key "x gone <gone@example.org>" rsa3072 sign never 2>/dev/null
    sed 's/^://' "$GNUPGHOME/openpgp-revocs.d/$(key_fingerprint gone@example.org).rev" | gpg --batch --import 2>/dev/null
    refused "expires on $(date -u -d +10days +%F), before the metadata signed now (7 days) and a margin of 14 days" \
        "${sign[@]}" soon@example.org
    refused "gpg --quick-set-expire $(key_fingerprint soon@example.org) 2y" "${sign[@]}" --valid-for 30 soon@example.org
    refused "the key old@example.org has expired" "${sign[@]}" old@example.org
    refused "the key gone@example.org is revoked" "${sign[@]}" gone@example.org
    # A name two keys share, one of them expired, is refused, naming both;
    # so is a key whose newest signing subkey, the one gpg signs with, ends
    # soon, though an older one lasts.
    faketime -f -3d gpg --batch --passphrase '' --quick-gen-key "x shared <shared@example.org>" rsa3072 sign 1d 2>/dev/null
    gpg --batch --yes --passphrase '' --quick-gen-key "x shared <shared@example.org>" rsa3072 sign never 2>/dev/null
    refused "'shared@example.org' names more than one secret key, $(gpg --batch --with-colons --list-secret-keys shared@example.org |
        awk -F: '$1 == "sec" { want = 1 } want && $1 == "fpr" { printf "%s%s", n++ ? ", " : "", $10; want = 0 }')" \
        "${sign[@]}" shared@example.org
    gpg --batch --passphrase '' --quick-gen-key "x subkeys <subkeys@example.org>" ed25519 cert 2y 2>/dev/null
    gpg --batch --passphrase '' --quick-add-key "$(key_fingerprint subkeys@example.org)" ed25519 sign 2y 2>/dev/null
    sleep 1
    gpg --batch --passphrase '' --quick-add-key "$(key_fingerprint subkeys@example.org)" ed25519 sign 10d 2>/dev/null
    refused "signs with $(gpg --batch --with-colons --list-keys subkeys@example.org | awk -F: '$1 == "fpr" { last = $10 } END { print last }'), which expires on $(date -u -d +10days +%F)" \
        "${sign[@]}" subkeys@example.org
    refused "no secret key 'DEADBEEF'" "${sign[@]}" --next-key DEADBEEF "$key"
    # An image signed by a subkey, which skopeo refuses, is never made.
    gpg --batch --passphrase '' --quick-gen-key "x signing subkey <subkey@example.org>" ed25519 cert never 2>/dev/null
    gpg --batch --passphrase '' --quick-add-key "$(key_fingerprint subkey@example.org)" ed25519 sign never 2>/dev/null
    refused "signs with its subkey" "${sign[@]}" --image "$image" subkey@example.org
    refused "--image takes the repository the image is pushed to" "${sign[@]}" --image "$image:$version" "$key"
    refused "the key old@example.org has expired" "${sign[@]}" --next-key old@example.org "$key"
    [ ! -e build/signed ] || fail "a refused key left build/signed"
}
requires[refusals]="keys"

ci_sign() {
    # An older release, signed first: the snapshot's packages, summed.
    /usr/bin/python3 release/build.py --only deb rpm >"$tmp/older.log" 2>&1 || { cat "$tmp/older.log"; fail "no older release"; }
    cp -r build/only "$tmp/older"
    (cd "$tmp/older" && sha256sum -- * >SHA256SUMS)
    # (The agent that made the key forgets its passphrase.)
    gpgconf --kill gpg-agent
    "${sign[@]}" "$key" "$tmp/older" >/dev/null
    mv build/signed "$tmp/older-signed"
    # The passphrase went with the run's own gpg-agent: no agent is left
    # of it, none of this keyring signs without the passphrase, and a run
    # just after, with a wrong one, is refused.
    # (An agent told to stop takes a moment to.)
    for _ in $(seq 50); do
        left=$(pgrep -af -- "gpg-agent --homedir $tmp/tmp\.[^/]*/gnupg" || true)
        [ -n "$left" ] || break
        sleep 0.1
    done
    [ -z "$left" ] || fail "sign.py left its gpg-agent running: $left"
    echo | gpg --batch --pinentry-mode error --local-user "$key" --sign >/dev/null 2>&1 &&
        fail "the key signs with no passphrase after sign.py"
    refused "does not sign with the passphrase" release/sign.py --url "$url" --passphrase-file /etc/hostname \
        "$key" "$tmp/older"
    # Signed by a releaser whose language sorts - and _ apart from C's order.
    mkdir "$tmp/locale"
    localedef -i en_US -f UTF-8 "$tmp/locale/en_US.UTF-8"
    LOCPATH=$tmp/locale LC_ALL=en_US.UTF-8 "${sign[@]}" --image "$image" "$key"
    signed=build/signed
    # On a terminal, gpg-agent asks for the passphrase once, for every
    # signature of the run, rpmsign's too: a second prompt would never be
    # answered, and the run would not end.
    gpgconf --kill gpg-agent
    mv build/signed "$tmp/signed-by-file"
    terminal="tmux -S $tmp/tmux"
    $terminal -f /dev/null new-session -d -x 100 -y 40 \
        "release/sign.py --url $url --image $image $key >$tmp/terminal.log 2>&1; echo \$? >$tmp/terminal.status; $terminal wait-for -S signed; sleep 600"
    for _ in $(seq 100); do
        grep -q 'Passphrase:' <<<"$($terminal capture-pane -p)" && break
        sleep 0.2
    done
    grep -q 'Passphrase:' <<<"$($terminal capture-pane -p)" || { $terminal kill-server; fail "gpg-agent asked for no passphrase"; }
    $terminal send-keys "$(cat "$tmp/passphrase")" Enter
    timeout 120 $terminal wait-for signed || { $terminal kill-server; fail "signing on a terminal asked again, or never ended"; }
    $terminal kill-server
    [ "$(cat "$tmp/terminal.status")" = 0 ] || { cat "$tmp/terminal.log"; fail "signing on a terminal failed"; }
    rm -rf build/signed
    mv "$tmp/signed-by-file" build/signed
}
requires[sign]="keys"

# The checksums, of every file as it is published.
ci_checksums() {
    summed "$signed" || fail "build/signed fails its SHA256SUMS"
    gpg --batch --verify "$signed/SHA256SUMS.asc" "$signed/SHA256SUMS" 2>/dev/null
    # The key a user checks by the fingerprint of the notes, before trusting it.
    fingerprint=$(gpg --batch --with-colons --show-keys "$signed/KEY.asc" | awk -F: '/^fpr/ { print $10; exit }')
    [ "$fingerprint" = "$key" ] && grep -qx "    $key" "$signed/NOTES.md" ||
        fail "KEY.asc, or the notes, give another fingerprint than the key's, $key"
    cp "$signed/KEY.asc" "$tmp/pinned.asc"
    # The downloads are the release's files, the RPMs signed: the same header
    # and payload as the reproducible ones, with the releaser's signature.
    rpmkeys --dbpath "$tmp/rpmdb" --import "$tmp/pinned.asc"
    for file in build/dist/*; do
        published=$signed/${file##*/}
        case $file in
        # A signed RPM's SBOM names it, as checked below.
        */SHA256SUMS | *.rpm.cdx.json) ;;
        *.rpm)
            digests="%{SHA256HEADER} %{PAYLOADDIGEST}"
            [ "$(rpm -qp --nosignature --qf "$digests" "$file")" = \
                "$(rpm -qp --nosignature --qf "$digests" "$published")" ] ||
                fail "$published is not the release's ${file##*/}, signed"
            rpmkeys --dbpath "$tmp/rpmdb" -K "$published" | grep -q 'signatures OK' ||
                fail "$published has no good signature: $(rpmkeys --dbpath "$tmp/rpmdb" -K "$published")"
            ;;
        *) cmp -s "$file" "$published" || fail "$published is not the release's ${file##*/}" ;;
        esac
    done
    # Each SBOM published names its file as published: a signed RPM's, the
    # signed file, and the unsigned one it was with its header and payload.
    for sbom in "$signed"/*.cdx.json; do
        file=${sbom%.cdx.json}
        [ "$(jq -r .metadata.component.name "$sbom")" = "${file##*/}" ] &&
            [ "$(jq -r '.metadata.component.hashes | map(.content) | join(" ")' "$sbom")" = \
                "$(sha256sum <"$file" | cut -d' ' -f1) $(sha512sum <"$file" | cut -d' ' -f1)" ] ||
            fail "${sbom##*/} does not name ${file##*/} as published"
        case $file in *.rpm)
            [ "$(jq -r --arg unsigned "$name:unsigned:" \
                '.metadata.component.properties | map(select(.name | startswith($unsigned)) | .value) | join(" ")' \
                "$sbom")" = \
                "$(sha256sum <"build/dist/${file##*/}" | cut -d' ' -f1) $(rpm -qp --nosignature --qf \
                    '%{SHA256HEADER} %{PAYLOADDIGEST}' "build/dist/${file##*/}")" ] ||
                fail "${sbom##*/} does not name the unsigned ${file##*/} it was signed from"
            ;;
        esac
    done
    # What signing made and signed is on its record, signed.json, every
    # file as it is; a file changed, or one added, is not.
    /usr/bin/python3 release/manifest.py check-signed "$signed"
    cp -r "$signed" "$tmp/tampered" && echo >>"$tmp/tampered/NOTES.md" && : >"$tmp/tampered/apt/stray"
    refused "NOTES.md's SHA-256 is not" /usr/bin/python3 release/manifest.py check-signed "$tmp/tampered"
    refused "apt/stray is not listed" /usr/bin/python3 release/manifest.py check-signed "$tmp/tampered"
    rm -rf "$tmp/tampered"
    cp "$signed/SHA256SUMS" "$tmp/SHA256SUMS"
    printf 'X' | dd of="$tmp/SHA256SUMS" bs=1 seek=0 conv=notrunc 2>/dev/null
    if gpg --batch --verify "$signed/SHA256SUMS.asc" "$tmp/SHA256SUMS" 2>/dev/null; then
        fail "gpg passed SHA256SUMS with a byte changed"
    fi
}
requires[checksums]="sign"

# Renewed, its packages untouched.
ci_renew() {
    cp -r "$signed" "$tmp/before"
    sleep 1
    "${sign[@]}" --renew --valid-for 3 "$key" >/dev/null
    summed "$signed" || fail "the renewed build/signed fails its SHA256SUMS"
    /usr/bin/python3 release/manifest.py check-signed "$signed"
    # Only the metadata and the checksums change, the dnf metadata anew.
    changed=$({ diff -rq "$tmp/before" "$signed" || true; } |
        sed -e "s|^Files $tmp/before/\([^ ]*\) and .*|\1|" -e "s|^Only in [^:]*/rpm/repodata: .*|rpm/repodata/|" |
        grep -v '^rpm/repodata/' | LC_ALL=C sort | tr '\n' ' ')
    [ "$changed" = "SHA256SUMS SHA256SUMS.asc apt/dists/stable/InRelease apt/dists/stable/Release apt/dists/stable/Release.gpg signed.json " ] ||
        fail "renewing changed $changed"
    release=$signed/apt/dists/stable/Release
    date=$(sed -n 's/^Date: //p' "$release") until=$(sed -n 's/^Valid-Until: //p' "$release")
    [ $(($(date -d "$until" +%s) - $(date -d "$date" +%s))) -ge $((3 * 86400)) ] &&
        [ $(($(date -d "$until" +%s) - $(date -d "$date" +%s))) -le $((3 * 86400 + 60)) ] &&
        [ "$(date -d "$date" +%s)" -gt "$(date -d "$(sed -n 's/^Date: //p' "$tmp/before/apt/dists/stable/Release")" +%s)" ] ||
        fail "the renewed Release runs from $date to $until, not 3 days from now"
}
requires[renew]="sign"

ci_serve() {
    # The repositories, and broken copies of them, served on loopback.
    wheel=$(cd "$signed" && ls -- *"_$(uname -m).whl")
    mkdir "$tmp/www"
    release/publish.py --dry-run --files "$tmp/www" >"$tmp/dry.log"
    [ -z "$(ls -A "$tmp/www")" ] || fail "publish.py --dry-run put $(ls "$tmp/www") in the folder"
    grep -q "would put apt/dists/stable/InRelease in $tmp/www" "$tmp/dry.log" || fail "--dry-run did not say what it would put where"
    # Published under any umask, every file is readable by all, the web
    # server among them, and only the releaser writes any.
    (umask 077 && release/publish.py --files "$tmp/www" >/dev/null)
    (umask 000 && release/publish.py --files "$tmp/www-open" >/dev/null)
    for folder in "$tmp/www" "$tmp/www-open"; do
        odd=$(find "$folder" \( -type f ! -perm 644 \) -o \( -type d ! -perm 755 \) | awk 'NR <= 3')
        [ -z "$odd" ] || fail "publish.py left modes other than 644 and 755: $(stat -c '%a %n' $odd)"
    done
    rm -rf "$tmp/www-open"
    # Every file, the signed metadata after what it names.
    summed "$tmp/www" || fail "the folder published fails its SHA256SUMS"
    # (apt reads the indexes by their hash, the names being for older clients.)
    index=$tmp/www/apt/dists/stable/main/binary-amd64/by-hash/SHA256/$(sha256sum <"$signed/apt/dists/stable/main/binary-amd64/Packages.gz" | cut -d' ' -f1)
    [ -f "$index" ] && [ ! "$index" -nt "$tmp/www/apt/dists/stable/InRelease" ] &&
        [ ! "$tmp/www/apt/pool/main/${name}_${version}_amd64.deb" -nt "$tmp/www/apt/dists/stable/InRelease" ] &&
        [ ! "$tmp/www/rpm/repodata/repomd.xml" -nt "$tmp/www/SHA256SUMS" ] &&
        [ ! "$tmp/www/SHA256SUMS" -nt "$tmp/www/index.html" ] &&
        [ -f "$tmp/www/$wheel.metadata" ] && [ ! "$tmp/www/$wheel.metadata" -nt "$tmp/www/simple/$name/index.html" ] ||
        fail "publish.py put the metadata before what it names"
    release/publish.py --files "$tmp/www" >"$tmp/again.log"
    # Every file, but dnf's metadata, a folder of its own that counts as one.
    [ "$(cat "$tmp/again.log")" = "publish: $(find "$signed" -type f ! -path '*/rpm/repodata/*' | wc -l | awk '{ print $1 + 1 }') files are in $tmp/www already, the same: skipped" ] ||
        fail "publishing again did not skip every file: $(cat "$tmp/again.log")"
    # A disk without room for it is found before anything is put there.
    mkdir "$tmp/small"
    mount -t tmpfs -o size=2m tmpfs "$tmp/small"
    status=0
    (refused "bytes free, and publishing needs" release/publish.py --files "$tmp/small") || status=$?
    [ -z "$(ls -A "$tmp/small")" ] || status=1
    umount "$tmp/small"
    [ $status = 0 ] || fail "publish.py did not refuse a disk without room for it, or put files there"
    # Nor room for as many files.
    mount -t tmpfs -o size=512m,nr_inodes=100 tmpfs "$tmp/small"
    status=0
    (refused "has room for" release/publish.py --files "$tmp/small") || status=$?
    [ -z "$(ls -A "$tmp/small")" ] || status=1
    umount "$tmp/small"
    [ $status = 0 ] || fail "publish.py did not refuse a disk without inodes for it, or put files there"
    mkdir "$tmp/www-other"
    echo other >"$tmp/www-other/$name-$version.tar.gz"
    refused "$tmp/www-other/$name-$version.tar.gz is there with other content" release/publish.py --files "$tmp/www-other"
    cp -r "$signed/apt" "$tmp/www/apt-live"
    cp -r "$signed/apt" "$tmp/www/apt-tampered"
    deb=$(ls "$tmp/www/apt-tampered/pool/main/"*_amd64.deb)
    printf 'x' | dd of="$deb" bs=1 seek=$(($(stat -c %s "$deb") - 100)) conv=notrunc 2>/dev/null
    cp -r "$signed/rpm" "$tmp/www/rpm-unsigned"
    cp build/dist/*.rpm "$tmp/www/rpm-unsigned"
    createrepo_c --quiet "$tmp/www/rpm-unsigned"
    gpg --batch --yes --local-user "$key" "${unlock[@]}" --armor --detach-sign \
        -o "$tmp/www/rpm-unsigned/repodata/repomd.xml.asc" "$tmp/www/rpm-unsigned/repodata/repomd.xml"
    cp -r "$signed/rpm" "$tmp/www/rpm-tampered"
    sed -i 's|<revision>|<revision>1|' "$tmp/www/rpm-tampered/repodata/repomd.xml"
    cp -r "$signed/rpm" "$tmp/www/rpm-stranger"
    gpg --batch --yes --local-user stranger@example.org --armor --detach-sign \
        -o "$tmp/www/rpm-stranger/repodata/repomd.xml.asc" "$tmp/www/rpm-stranger/repodata/repomd.xml"
    cp -r "$tmp/older-signed/rpm" "$tmp/www/rpm-live"
    serve_folder "$tmp/www" "$port" "$tmp/http.log"
}
requires[serve]="checksums"

ci_apt() {
    aptroot "$tmp/apt" "$tmp/pinned.asc" apt-live
    touch "$tmp/stamp"
    before=$(find /etc /var/lib/dpkg /var/lib/apt /var/cache/apt -newer "$tmp/stamp" 2>/dev/null | sort)
    APT_CONFIG=$tmp/apt/apt.conf apt-get -q update >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get update failed"; }
    APT_CONFIG=$tmp/apt/apt.conf apt-get -q -y install "$name" >"$tmp/apt.log" 2>&1 ||
        { cat "$tmp/apt.log"; fail "apt-get install $name failed"; }
    sh tests/run.sh tests/expected.txt "$tmp/apt/usr/bin/x"
    after=$(find /etc /var/lib/dpkg /var/lib/apt /var/cache/apt -newer "$tmp/stamp" 2>/dev/null | sort)
    [ "$after" = "$before" ] || fail "apt changed files outside its scratch root: $(comm -13 <(echo "$before") <(echo "$after"))"

    aptroot "$tmp/apt-stranger" "$tmp/stranger.asc" apt
    refused "NO_PUBKEY" env APT_CONFIG="$tmp/apt-stranger/apt.conf" apt-get -q -o APT::Update::Error-Mode=any update
    aptroot "$tmp/apt-tampered" "$tmp/pinned.asc" apt-tampered
    APT_CONFIG=$tmp/apt-tampered/apt.conf apt-get -q update >/dev/null 2>&1
    refused "Hash Sum mismatch" env APT_CONFIG="$tmp/apt-tampered/apt.conf" apt-get -q -y install "$name"

    # Once apt has a release, an older one, signed as well, is not taken: apt
    # keeps what it has.
    rm -r "$tmp/www/apt-live"
    cp -r "$tmp/older-signed/apt" "$tmp/www/apt-live"
    APT_CONFIG=$tmp/apt/apt.conf apt-get -q update >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get update failed"; }
    # Read whole: grep -q would leave before the end, and pipefail would count
    # the writer's SIGPIPE as a failure.
    grep -q "Candidate: $version\$" <<<"$(APT_CONFIG=$tmp/apt/apt.conf apt-cache policy "$name")" ||
        fail "apt went back to the older release: $(APT_CONFIG=$tmp/apt/apt.conf apt-cache policy "$name")"
    # Past its Valid-Until, the repository is refused.
    aptroot "$tmp/apt-expired" "$tmp/pinned.asc" apt
    refused "is expired" faketime -f +8d env APT_CONFIG="$tmp/apt-expired/apt.conf" apt-get -q \
        -o APT::Update::Error-Mode=any update
}
requires[apt]="serve"

ci_dnf() {
    grep -q '^autorefresh=1$' <(dotrepo rpm) && grep -q '^metadata_expire=' <(dotrepo rpm) ||
        fail "docs/INSTALL.md's .repo does not refresh its metadata"

    dnfinstall() { # folder root
        dnfroot "$2" "$1" "$tmp/pinned.asc"
        dnf_for "$2"
        "${dnf_in[@]}" --disablerepo='*' --enablerepo="$name" install "$name"
    }
    dnfinstall rpm "$tmp/dnf" >"$tmp/dnf.log" 2>&1 || { cat "$tmp/dnf.log"; fail "dnf install $name failed"; }
    sh tests/run.sh --static tests/expected.txt "$tmp/dnf/usr/bin/x"
    rpm --root "$tmp/dnf" -V "$name" || fail "rpm -V finds the installed $name changed"
    man_finds "dnf install $name" "$tmp/dnf/usr/bin" "$tmp/dnf/usr/share/man/man1/x.1.gz"
    refused "GPG check FAILED" dnfinstall rpm-unsigned "$tmp/dnf-unsigned"
    refused "repomd.xml GPG signature verification error: Bad GPG signature" \
        dnfinstall rpm-tampered "$tmp/dnf-tampered"
    [ ! -e "$tmp/dnf-tampered/usr/bin/x" ] || fail "dnf installed from a tampered repomd.xml"
    # The key is the one pinned, not what the repository serves.
    refused "repomd.xml GPG signature verification error" dnfinstall rpm-stranger "$tmp/dnf-stranger"
    [ ! -e "$tmp/dnf-stranger/usr/bin/x" ] || fail "dnf installed from a repository signed by another key"
    # repomd.xml has no signed lifetime: dnf takes an older one, signed, for
    # the newer it had, as docs/INSTALL.md says.
    grep -qF 'dnf and zypper take an older' docs/INSTALL.md || fail "docs/INSTALL.md does not say dnf takes an older repomd.xml"
    cp -r "$signed/rpm" "$tmp/www/rpm-frozen"
    dnfroot "$tmp/dnf-frozen" rpm-frozen "$tmp/pinned.asc"
    frozen() {
        dnf_for "$tmp/dnf-frozen"
        "${dnf_in[@]}" -q --setopt=skip_if_unavailable=False --disablerepo='*' \
            --enablerepo="$name" --refresh repoquery --qf '%{version}' "$name" 2>"$tmp/dnf.log" | sort -u
    }
    [ "$(frozen)" = "$rpmversion" ] || { cat "$tmp/dnf.log"; fail "dnf sees $(frozen), not $rpmversion"; }
    rm -r "$tmp/www/rpm-frozen"
    cp -r "$tmp/older-signed/rpm" "$tmp/www/rpm-frozen"
    [ "$(frozen)" = "$rpmversion~snapshot" ] ||
        { cat "$tmp/dnf.log"; fail "dnf, given an older repomd.xml, sees $(frozen), not $rpmversion~snapshot"; }
}
requires[dnf]="serve"

ci_zypper() {
    # A scratch root with INSTALL.md's .repo and the pinned key; first the
    # older release is served, then the newer.
    zypperroot "$tmp/zypper" rpm-live "$tmp/pinned.asc"
    zypper --root "$tmp/zypper" -n install "$name" >"$tmp/zypper.log" 2>&1 ||
        { cat "$tmp/zypper.log"; fail "zypper install $name failed"; }
    rpm --root "$tmp/zypper" -q "$name" | grep -qF "$name-$rpmversion~snapshot-1" ||
        fail "zypper installed $(rpm --root "$tmp/zypper" -q "$name"), not the older release"
    rm -r "$tmp/www/rpm-live"
    cp -r "$signed/rpm" "$tmp/www/rpm-live"
    # libzypp refreshes an autorefresh repository at most every 10 minutes
    # (zypp.conf's repo.refresh.delay): let those minutes have passed. It reads
    # this machine's zypp.conf, not the root's, unless told.
    printf '[main]\nrepo.refresh.delay = 0\n' >"$tmp/zypp.conf"
    ZYPP_CONF=$tmp/zypp.conf zypper --root "$tmp/zypper" -n update >"$tmp/zypper.log" 2>&1 ||
        { cat "$tmp/zypper.log"; fail "zypper update failed"; }
    rpm --root "$tmp/zypper" -q "$name" | grep -qxF "$name-$rpmversion-1.x86_64" ||
        fail "zypper update gave $(rpm --root "$tmp/zypper" -q "$name"), not the newer release"
    sh tests/run.sh --static tests/expected.txt "$tmp/zypper/usr/bin/x"
    # Nor does zypper refuse an older repomd.xml, signed, for the newer.
    rm -r "$tmp/www/rpm-live"
    cp -r "$tmp/older-signed/rpm" "$tmp/www/rpm-live"
    ZYPP_CONF=$tmp/zypp.conf zypper --root "$tmp/zypper" -n refresh >"$tmp/zypper.log" 2>&1 ||
        { cat "$tmp/zypper.log"; fail "zypper refused an older repomd.xml"; }
    zypper --root "$tmp/zypper" -n -x search -s -r "$name" "$name" >"$tmp/zypper.log" 2>&1
    grep -qF "name=\"$name\" kind=\"package\" edition=\"$rpmversion~snapshot-1\"" "$tmp/zypper.log" &&
        ! grep -qF "name=\"$name\" kind=\"package\" edition=\"$rpmversion-1\"" "$tmp/zypper.log" ||
        { cat "$tmp/zypper.log"; fail "zypper, given an older repomd.xml, does not list the older release alone"; }
    for repo in rpm-stranger rpm-tampered; do
        zypperroot "$tmp/zypper-$repo" "$repo" "$tmp/pinned.asc"
        refused "repomd.xml" zypper --root "$tmp/zypper-$repo" -n install "$name"
        [ ! -e "$tmp/zypper-$repo/usr/bin/x" ] || fail "zypper installed from $repo"
    done
}
requires[zypper]="serve"

# Cut off, at each client's shipped defaults: a machine set up from a
# repository (on a port of its own) that then serves newer metadata signed
# by a key the machine lacks, or no longer answers. Each row is what a user
# runs, after the client's options for its root; later: past zypper's
# refresh delay of 10 minutes since its last look; the exit status; and the
# line the client says, which docs/INSTALL.md quotes. apt and dnf take the
# cut-off for success, zypper within its delay does not look; the strict
# runs INSTALL.md gives fail.
ci_defaults() {
    local cut=$tmp/cut cut_port cut_url release way client args later status says got run shown
    local apt=(env APT_CONFIG="$cut/apt/apt.conf" apt-get -q -y)
    local dnf_in
    dnf_for "$cut/dnf"
    local dnf=("${dnf_in[@]}" --config=/etc/dnf/dnf.conf)
    local zypper=(zypper --root "$cut/zypper" -n)
    local cases="
apt    | update                                        | no  | 0   | W: Some index files failed to download. They have been ignored, or old ones used instead.
apt    | -o APT::Update::Error-Mode=any update         | no  | 100 | E: Some index files failed to download.
dnf    | upgrade                                       | no  | 0   | Last metadata expiration check:
dnf    | --refresh upgrade                             | no  | 0   | Ignoring repositories: $name
dnf    | --refresh --setopt=skip_if_unavailable=False upgrade | no | 1 | Error: Failed to download metadata for repo '$name'
zypper | update                                        | no  | 0   | Nothing to do.
zypper | update                                        | yes | 106 | Some of the repositories have not been refreshed because of an error.
zypper | refresh                                       | no  | 4   | Could not refresh the repositories because of errors."
    # dnf reads this machine's dnf.conf, as Debian ships it, and Fedora.
    grep -qx 'skip_if_unavailable=True' /etc/dnf/dnf.conf || fail "/etc/dnf/dnf.conf is not dnf.conf as shipped"
    : >"$tmp/zypp-default.conf"
    printf '[main]\nrepo.refresh.delay = 0\n' >"$tmp/zypp-later.conf"
    # The metadata of a release signed since by another key.
    mkdir -p "$cut/other"
    cp -r "$signed/apt" "$signed/rpm" "$cut/other"
    release=$cut/other/apt/dists/stable
    gpg --batch --yes --local-user stranger@example.org --clearsign -o "$release/InRelease" "$release/Release"
    gpg --batch --yes --local-user stranger@example.org --detach-sign -o "$release/Release.gpg" "$release/Release"
    sed -i 's|<revision>|<revision>1|' "$cut/other/rpm/repodata/repomd.xml"
    gpg --batch --yes --local-user stranger@example.org --armor --detach-sign \
        -o "$cut/other/rpm/repodata/repomd.xml.asc" "$cut/other/rpm/repodata/repomd.xml"
    cut_port=$(freeport)
    cut_url=http://127.0.0.1:$cut_port/
    for way in "another key" "no answer"; do
        rm -rf "$cut/www" "$cut/apt" "$cut/dnf" "$cut/zypper"
        mkdir -p "$cut/www"
        cp -r "$signed/apt" "$signed/rpm" "$cut/www"
        serve_folder "$cut/www" "$cut_port" "$cut/http.log"
        url=$cut_url aptroot "$cut/apt" "$tmp/pinned.asc" apt
        url=$cut_url dnfroot "$cut/dnf" rpm "$tmp/pinned.asc"
        url=$cut_url zypperroot "$cut/zypper" rpm "$tmp/pinned.asc"
        { "${apt[@]}" update && "${apt[@]}" install "$name" && "${dnf[@]}" install "$name" &&
            ZYPP_CONF=$tmp/zypp-default.conf "${zypper[@]}" install "$name"; } >"$cut/log" 2>&1 ||
            { cat "$cut/log"; fail "the clients did not install $name before they were cut off"; }
        case $way in
        "another key") rm -rf "$cut/www"/* && cp -r "$cut/other"/* "$cut/www" ;;
        "no answer") kill "${servers[-1]}" && wait "${servers[-1]}" 2>/dev/null || true ;;
        esac
        while IFS='|' read -r client args later status says; do
            [ -n "$client" ] || continue
            read -r client <<<"$client"
            read -r later <<<"$later"
            read -r status <<<"$status"
            args=$(sed 's/^ *//; s/ *$//' <<<"$args") says=$(sed 's/^ *//; s/ *$//' <<<"$says")
            case $client in
            apt) run=("${apt[@]}") ;;
            dnf) run=("${dnf[@]}") ;;
            zypper) run=(env ZYPP_CONF="$tmp/zypp-$([ "$later" = yes ] && echo later || echo default).conf" "${zypper[@]}") ;;
            esac
            shown="$client $args"
            [ "$later" = no ] || shown+=", 10 minutes on"
            got=0
            # shellcheck disable=SC2086 # the row's words
            "${run[@]}" $args >"$cut/log" 2>&1 || got=$?
            [ "$got" = "$status" ] && grep -qF -- "$says" "$cut/log" ||
                { cat "$cut/log"; fail "$shown, cut off by $way, exits $got, not $status saying: $says"; }
            grep -qF -- "$says" docs/INSTALL.md || fail "docs/INSTALL.md does not quote what $shown says cut off: $says"
        done <<<"$cases"
        kill "${servers[-1]}" 2>/dev/null || true
    done
}
requires[defaults]="serve"

ci_pip() {
    /usr/bin/python3 -m venv "$tmp/venv"
    # pip resolves by the wheel's metadata file (PEP 658), which it says it
    # read, before it takes the wheel to install it.
    "$tmp/venv/bin/pip" install -v --no-cache-dir --index-url "${url}simple/" "$name" >"$tmp/pip.log" 2>&1 ||
        { cat "$tmp/pip.log"; fail "pip install $name failed"; }
    grep -qF "Obtaining dependency information for $name from $url$wheel.metadata" "$tmp/pip.log" ||
        { cat "$tmp/pip.log"; fail "pip did not resolve $name by $wheel.metadata"; }
    /usr/bin/python3 .ci/simple.py "$tmp/www"
    # A metadata file that is not the one the index names is refused.
    mkdir "$tmp/www/pip-tampered"
    cp -r "$tmp/www/simple" "$tmp/www/pip-tampered"
    ln -s "$tmp/www/$wheel" "$tmp/www/pip-tampered"
    { cat "$tmp/www/$wheel.metadata"; echo changed; } >"$tmp/www/pip-tampered/$wheel.metadata"
    refused "THESE PACKAGES DO NOT MATCH THE HASHES" "$tmp/venv/bin/pip" install --no-cache-dir --dry-run --ignore-installed \
        --index-url "${url}pip-tampered/simple/" "$name"
    # Served as docs/INSTALL.md sets a server up, pip takes the JSON form
    # (PEP 691) that it asks for first.
    json_port=$(freeport)
    serve_folder "$tmp/www" "$json_port" "$tmp/http-json.log" --simple-json
    "$tmp/venv/bin/pip" install -vv --no-cache-dir --dry-run --ignore-installed --index-url "http://127.0.0.1:$json_port/simple/" "$name" \
        >"$tmp/pip-json.log" 2>&1 || { cat "$tmp/pip-json.log"; fail "pip install $name from the JSON index failed"; }
    grep -qF "Fetched page http://127.0.0.1:$json_port/simple/$name/ as application/vnd.pypi.simple.v1+json" "$tmp/pip-json.log" &&
        grep -qxF "Would install $name-$(pep440 "$version")" "$tmp/pip-json.log" ||
        { cat "$tmp/pip-json.log"; fail "pip did not install $name from the JSON index"; }
    file -b "$(readlink -f "$tmp/venv/bin/x")" | grep -q "^ELF 64-bit LSB .*x86-64" ||
        fail "pip installed an x that is not this machine's program"
    sh tests/run.sh --static tests/expected.txt "$tmp/venv/bin/x"
    # The docs' Python examples hold as written, run by the environment's
    # python without the environment activated, with no x on PATH.
    for doc in docs/examples.md python/README.md; do
        sed -n '/^```python$/,/^```$/{/^```/d;p}' "$doc" >"$tmp/example.py"
        env PATH=/nonexistent "$tmp/venv/bin/python" "$tmp/example.py" || fail "$doc's Python fails"
    done
    refused "is not a supported wheel on this platform" \
        "$tmp/venv/bin/pip" install --no-index "$(ls build/dist/*aarch64*.whl)"
}
requires[pip]="serve"

# A container registry, and the image's signatures among the downloads.
ci_registry() {
    # On the free port of 127.0.0.1 the image was signed for.
    serve_registry "$tmp/registry" "$registry_port"
    skopeo=(skopeo --registries-conf "$CONTAINERS_REGISTRIES_CONF")
    archive=oci-archive:build/dist/$name-$version-oci.tar:$version
    pushed=docker://127.0.0.1:$registry_port/$name:$version
    release/publish.py --dry-run --image "127.0.0.1:$registry_port/$name:$version" >"$tmp/dry.log"
    ! "${skopeo[@]}" inspect --raw "$pushed" >/dev/null 2>&1 || fail "publish.py --dry-run pushed the image"
    release/publish.py --image "127.0.0.1:$registry_port/$name:$version" >/dev/null
    skopeo inspect --raw "$archive" >"$tmp/index.json"
    "${skopeo[@]}" inspect --raw "$pushed" >"$tmp/pushed.json"
    [ "$(skopeo manifest-digest "$tmp/index.json")" = "$(skopeo manifest-digest "$tmp/pushed.json")" ] ||
        fail "the registry's index has another digest than the archive's"
    # The tags of its lines of releases, MAJOR.MINOR, MAJOR and latest, are
    # its image too, as --dry-run said they would be.
    for tag in "${version%.*}" "${version%%.*}" latest; do
        grep -qxF "publish: would copy the image to 127.0.0.1:$registry_port/$name:$tag" "$tmp/dry.log" ||
            { cat "$tmp/dry.log"; fail "publish.py --dry-run did not say it would push the tag $tag"; }
        "${skopeo[@]}" inspect --raw "docker://127.0.0.1:$registry_port/$name:$tag" >"$tmp/tag.json"
        [ "$(skopeo manifest-digest "$tmp/index.json")" = "$(skopeo manifest-digest "$tmp/tag.json")" ] ||
            fail "the registry's tag $tag is not the archive's index"
    done
    grep -q "is the image already, .*: skipped" <<<"$(release/publish.py --image "127.0.0.1:$registry_port/$name:$version")" ||
        fail "publishing the image again did not skip it"
    refused "does not answer" release/publish.py --image "127.0.0.1:1/$name:$version"
    # The label that x(1) names gives the version of latest, as skopeo reads
    # it there.
    label=$(tar -xOzf "build/dist/$name-$version-linux-x86_64.tar.gz" "$name-$version-linux-x86_64/x.1" |
        sed -n 's/^\.BR \(org\.opencontainers\.image\.[a-z]*\) :$/\1/p')
    [ "$("${skopeo[@]}" inspect --format "{{ index .Labels \"$label\" }}" "${pushed%:*}:latest")" = "$version" ] ||
        fail "the image's label '$label', which x(1) names, does not give $version"
    # Pulled for each platform, the image's one layer is that CPU's program.
    jq -r '.manifests[].platform | [.architecture, .variant // ""] | join(" ")' "$tmp/index.json" |
    while read -r arch variant; do
        rm -rf "$tmp/pulled"
        "${skopeo[@]}" copy -q --override-os linux --override-arch "$arch" \
            ${variant:+--override-variant "$variant"} "$pushed" "dir:$tmp/pulled"
        layer=$(jq -r '.layers[0].digest | ltrimstr("sha256:")' "$tmp/pulled/manifest.json")
        config=$tmp/pulled/$(jq -r '.config.digest | ltrimstr("sha256:")' "$tmp/pulled/manifest.json")
        tarball=$(jq -r '.history[0].created_by | ltrimstr("x from ")' "$config")
        tar -xOzf "build/dist/$tarball" "${tarball%.tar.gz}/x" | cmp -s - <(tar -xOzf "$tmp/pulled/$layer" x) ||
            fail "the $arch${variant:+/$variant} image from the registry is not the program of $tarball"
    done
    # publish.py pushes nothing whose signatures users would refuse: none
    # for the repository pushed to.
    refused "no good signature of the image's manifest" release/publish.py --image "127.0.0.1:$registry_port/other:$version"
    ! "${skopeo[@]}" inspect --raw "docker://127.0.0.1:$registry_port/other:$version" >/dev/null 2>&1 ||
        fail "publish.py pushed an image it has no signatures for"
    # Users' registries.d file, KEY.asc and policy.json, as docs/INSTALL.md
    # gives them, for this registry and the downloads served here.
    block() { # text
        awk -v want="$1" '/^```[a-z]+$/ { inside = 1; block = ""; next }
            /^```$/ { if (inside && index(block, want)) printf "%s", block; inside = 0 } inside { block = block $0 "\n" }' "$top/docs/INSTALL.md"
    }
    users() { # text
        sed -e "s|IMAGE-REGISTRY|127.0.0.1:$registry_port|g; s|https://REPO/|$url|g; s|/etc/containers/|$tmp/users/|g; s|sudo ||g" <<<"$1"
    }
    mkdir -p "$tmp/users/registries.d"
    users "$(block 'lookaside:')" >"$tmp/users/$name.yaml"
    users "$(block '"signedBy"')" >"$tmp/users/policy.json"
    curl -fsS -o "$tmp/users/KEY.asc" "${url}KEY.asc"
    (cd "$tmp/users" && sh -e -c "$(users "$(block 'gpg --dearmor')")")
    [ -s "$tmp/users/$name.yaml" ] && [ -s "$tmp/users/policy.json" ] && [ -s "$tmp/users/$name.gpg" ] ||
        fail "docs/INSTALL.md gives no registries.d file, policy.json or key for the image"
    # The other cases' signatures, in folders of their own served here: the
    # image's signed by another key; and the first platform's signature
    # beside that platform's manifest changed, which an index names that is
    # pushed under the version's tag, last. (skopeo checks each platform's
    # manifest, not the index.)
    stranger=$(key_fingerprint stranger@example.org)
    for digest in $(image_manifests "$signed/$name-$version-oci.tar" "$version" "$tmp/manifests"); do
        mkdir -p "$tmp/www/stranger/$name@sha256=${digest#sha256:}"
        skopeo standalone-sign -o "$tmp/www/stranger/$name@sha256=${digest#sha256:}/signature-1" \
            "$tmp/manifests/${digest#sha256:}.json" "$image:$version" "$stranger"
    done
    first=$(jq -r '.manifests[0].digest' "$tmp/pushed.json")
    jq -c '.annotations["org.opencontainers.image.version"] = "changed"' "$tmp/manifests/${first#sha256:}.json" \
        >"$tmp/changed-manifest.json"
    changed=$(sha256sum <"$tmp/changed-manifest.json" | cut -d' ' -f1)
    jq -c --arg digest "sha256:$changed" --argjson size "$(stat -c %s "$tmp/changed-manifest.json")" \
        '.manifests[0].digest = $digest | .manifests[0].size = $size' "$tmp/pushed.json" >"$tmp/changed.json"
    mkdir -p "$tmp/www/moved/$name@sha256=$changed"
    cp "$tmp/www/signatures/$name@sha256=${first#sha256:}/signature-1" "$tmp/www/moved/$name@sha256=$changed/"
    "${skopeo[@]}" copy -q --all "$pushed" "docker://$image:other"
    # (The registry's API, as a push would call it.)
    put() { # type file reference
        curl -fsS -X PUT -H "Content-Type: application/vnd.oci.image.$1.v1+json" --data-binary "@$2" \
            "http://127.0.0.1:$registry_port/v2/$name/manifests/$3" >/dev/null
    }
    # podman reads the same two files from its user's ~/.config/containers,
    # before /etc's. Its images are kept here, apart from the machine's.
    # (Its runroot's path may be 50 bytes at most, which one in TMPDIR may
    # pass.)
    podman_run=$(mktemp -d /tmp/podman.XXXXXX)
    trap 'rm -rf "$podman_run"; stop_servers' EXIT
    podman=(env HOME="$tmp/podman" GNUPGHOME=/nonexistent podman --root "$tmp/podman/storage"
        --runroot "$podman_run" --tmpdir "$tmp/podman/tmp" --storage-driver vfs)
    mkdir -p "$tmp/podman/.config/containers"
    ln -s "$tmp/users/registries.d" "$tmp/podman/.config/containers/registries.d"
    ln -s "$tmp/users/policy.json" "$tmp/podman/.config/containers/policy.json"
    # The image podman pulled, for this machine, runs. (This machine refuses
    # runc the resource limits podman gives root's containers by default, so
    # it is given small ones.)
    podman_runs() { # image
        local status=0
        "${podman[@]}" run --rm --network none --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 \
            "$1" >"$tmp/podman.out" 2>"$tmp/podman.err" || status=$?
        [ "$status" = 255 ] && cmp -s "$tmp/podman.out" tests/expected.txt && [ ! -s "$tmp/podman.err" ] ||
            { cat "$tmp/podman.err"; fail "$1, pulled by podman, ran with status $status, not the 1930 bytes and 255"; }
    }
    # Each case: the tag pulled, the lookaside folder, what is pulled (all,
    # or one platform), and the refusal, or - where it passes; skopeo and
    # podman each pull it.
    while read -r tag folder platforms refusal; do
        sed "s|/signatures\$|/$folder|" "$tmp/users/$name.yaml" >"$tmp/users/registries.d/$name.yaml"
        [ "$tag" != changed ] ||
            { put manifest "$tmp/changed-manifest.json" "sha256:$changed" && put index "$tmp/changed.json" "$version"; }
        rm -rf "$tmp/pulled"
        pull=("${skopeo[@]}" --registries.d "$tmp/users/registries.d" --policy "$tmp/users/policy.json" copy -q)
        [ "$platforms" = all ] && pull+=(--all) || pull+=(--override-os linux --override-arch "$platforms")
        pull+=("docker://$image:${tag/changed/$version}" "dir:$tmp/pulled")
        if [ "$refusal" = - ]; then
            env GNUPGHOME=/nonexistent "${pull[@]}" >"$tmp/pull.log" 2>&1 ||
                { cat "$tmp/pull.log"; fail "the policy of docs/INSTALL.md refused $image:$tag ($platforms) from $folder"; }
        else
            refused "$refusal" env GNUPGHOME=/nonexistent "${pull[@]}"
        fi
        "${podman[@]}" rmi -a -f >/dev/null
        pull=("${podman[@]}" pull -q)
        [ "$platforms" = all ] || pull+=(--arch "$platforms")
        pull+=("docker://$image:${tag/changed/$version}")
        if [ "$refusal" = - ]; then
            "${pull[@]}" >"$tmp/pull.log" 2>&1 ||
                { cat "$tmp/pull.log"; fail "podman refused $image:$tag ($platforms) from $folder under docs/INSTALL.md's policy"; }
            [ "$platforms" != all ] || podman_runs "$image:$tag"
        else
            refused "$refusal" "${pull[@]}"
        fi
    done <<EOF
$version signatures all -
latest signatures arm64 -
$version stranger all Invalid GPG signature
other signatures all is not accepted
changed signatures all A signature was required, but no signature exists
changed moved all does not match
EOF
    "${podman[@]}" rmi -a -f >/dev/null
}

# Every file published but the repositories' has its own signature, good
# by KEY.asc alone; a file changed has none.
ci_signatures() {
    local asc count=0
    mkdir -m 700 "$tmp/only-key"
    GNUPGHOME=$tmp/only-key gpg --batch --quiet --import "$signed/KEY.asc" 2>/dev/null
    while read -r asc; do
        GNUPGHOME=$tmp/only-key gpg --batch --verify "$signed/$asc" "$signed/${asc%.asc}" 2>/dev/null ||
            fail "$asc is no good signature of ${asc%.asc} by KEY.asc"
        count=$((count + 1))
    done < <(cd "$signed" && find . -name '*.asc' ! -name KEY.asc ! -name SHA256SUMS.asc ! -path './apt/*' ! -path './releases/*' \
        ! -path './rpm/*' ! -path './packaging/debian/*' | sed 's|^\./||')
    # The release's own record, kept beside later releases, holds.
    (cd "$signed" && GNUPGHOME=$tmp/only-key gpg --batch --verify "releases/$version/SHA256SUMS.asc" \
        "releases/$version/SHA256SUMS" 2>/dev/null && sha256sum -c --quiet "releases/$version/SHA256SUMS") ||
        fail "releases/$version/SHA256SUMS is not signed by KEY.asc, or fails"
    [ -f "$signed/$name-$version.tar.gz.asc" ] && [ -f "$signed/install.sh.asc" ] && ((count > 50)) ||
        fail "only $count files have their own signature"
    cp "$signed/$name-$version.tar.gz" "$tmp/changed.tar.gz"
    echo changed >>"$tmp/changed.tar.gz"
    ! GNUPGHOME=$tmp/only-key gpg --batch --verify "$signed/$name-$version.tar.gz.asc" "$tmp/changed.tar.gz" 2>/dev/null ||
        fail "gpg passed a changed source tarball"
}
requires[signatures]="sign"

# install.sh, as users run it from the release served here, under dash and
# busybox's sh, with curl and with wget: x and its page under the prefix,
# passing the driver, and a last line that says whether the signature was
# checked, and which release it installed: unless given a version, the
# newest that LATEST names, so that a kept install.sh installs a release
# published after it. Refused in one line each, with nothing installed and
# the prefix as it was: no LATEST; a tarball that is not the one SHA256SUMS names; a SHA256SUMS
# signed by another key, by a key revoked since (a thief's) or by one
# expired since; a version not released; a machine with no program; no
# sha256sum; a prefix it can't write in, or whose bin/x is a folder; and a
# server that stalls, with curl and with wget.
ci_installer() {
    local shell prefix tool left revoked expired stall_port
    # Copies of the release's own record and its tarball, changed.
    copy_release() { # folder
        mkdir -p "$tmp/www/$1/releases"
        cp -r "$tmp/www/releases/$version" "$tmp/www/$1/releases"
        cp "$tmp/www/$name-$version-linux-x86_64.tar.gz" "$tmp/www/LATEST" "$tmp/www/$1"
    }
    # A later release, published beside this one, signed: its tarball holds
    # this one's files under its own name.
    local later=$version.1 stem=$name-$version-linux-x86_64
    copy_release later
    mkdir -p "$tmp/www/later/releases/$later" "$tmp/later"
    tar -C "$tmp/later" -xzf "$tmp/www/$stem.tar.gz"
    mv "$tmp/later/$stem" "$tmp/later/${stem/$version/$later}"
    tar -C "$tmp/later" -czf "$tmp/www/later/${stem/$version/$later}.tar.gz" "${stem/$version/$later}"
    (cd "$tmp/www/later" && sha256sum "${stem/$version/$later}.tar.gz" >"releases/$later/SHA256SUMS")
    gpg --batch --yes --local-user "$key" "${unlock[@]}" --armor --detach-sign "$tmp/www/later/releases/$later/SHA256SUMS"
    echo "$later" >"$tmp/www/later/LATEST"
    copy_release tampered
    echo changed >>"$tmp/www/tampered/$name-$version-linux-x86_64.tar.gz"
    # Signed by throwaway keys while they were good: one revoked since, the
    # other made 3 days ago to last a day, and given in KEY.asc as they are
    # now.
    gpg --batch --passphrase '' --quick-gen-key "x revoked <revoked@example.org>" rsa3072 sign never 2>/dev/null
    faketime -f -3d gpg --batch --passphrase '' --quick-gen-key "x expired <expired@example.org>" rsa3072 sign 1d 2>/dev/null
    revoked=$(key_fingerprint revoked@example.org) expired=$(key_fingerprint expired@example.org)
    copy_release revoked
    gpg --batch --yes --local-user revoked@example.org --armor --detach-sign \
        -o "$tmp/www/revoked/releases/$version/SHA256SUMS.asc" "$tmp/www/revoked/releases/$version/SHA256SUMS"
    sed 's/^://' "$GNUPGHOME/openpgp-revocs.d/$revoked.rev" | gpg --batch --import 2>/dev/null
    copy_release expired
    faketime -f -60h gpg --batch --yes --local-user expired@example.org --armor --detach-sign \
        -o "$tmp/www/expired/releases/$version/SHA256SUMS.asc" "$tmp/www/expired/releases/$version/SHA256SUMS"
    gpg --batch --armor --export revoked@example.org >"$tmp/revoked.asc"
    gpg --batch --armor --export expired@example.org >"$tmp/expired.asc"
    mkdir -p "$tmp/machine"
    printf '#!/bin/sh\ncase $1 in -m) echo sparc64 ;; *) echo Linux ;; esac\n' >"$tmp/machine/uname"
    chmod +x "$tmp/machine/uname"
    # PATHs of every tool install.sh runs but one: so a tool it takes up
    # and this leaves out fails the install with wget.
    for left in sha256sum curl; do
        mkdir "$tmp/no-$left"
        for tool in dash busybox uname od tr awk dirname mktemp rm rmdir mkdir gpg curl wget timeout true grep \
            sha256sum cut tar gzip cp chmod mv; do
            [ "$tool" = "$left" ] || ln -s "$(type -P "$tool")" "$tmp/no-$left/$tool"
        done
    done
    mkdir -p "$tmp/folder-prefix/bin/x"
    : >"$tmp/a-file"
    # A server that answers every download with a byte a second, but for
    # its own page, which says it is up.
    stall_port=$(freeport)
    python3 - "$stall_port" >"$tmp/stall.log" 2>&1 <<'EOF' &
import http.server, sys, time
class Dribble(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2" if self.path == "/" else str(1 << 30))
        self.end_headers()
        try:
            self.wfile.write(b"up" if self.path == "/" else b"")
            while self.path != "/":
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(1)
        except OSError:
            pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Dribble).serve_forever()
EOF
    servers+=($!)
    answers "http://127.0.0.1:$stall_port/" "$tmp/stall.log" "the stalling server"
    # install.sh alone, with no KEY.asc beside it.
    mkdir "$tmp/alone"
    cp "$tmp/www/install.sh" "$tmp/alone"
    for shell in dash "busybox sh"; do
        prefix=$tmp/prefix-${shell%% *}
        # As published, KEY.asc beside it; given the key; with wget; and alone.
        # shellcheck disable=SC2086 # the shell's words
        installs "$prefix" "signed by $key" $shell "$tmp/www/install.sh"
        sh tests/run.sh --static tests/expected.txt "$prefix/bin/x"
        # shellcheck disable=SC2086 # the shell's words
        installs "$prefix-key" "signed by $key" $shell "$tmp/www/install.sh" --key "$tmp/pinned.asc"
        # shellcheck disable=SC2086 # the shell's words
        installs "$prefix-wget" "signed by $key" env PATH="$tmp/no-curl" $shell "$tmp/www/install.sh"
        # shellcheck disable=SC2086 # the shell's words
        installs "$prefix-alone" "its signature not (no --key or KEY.asc)" $shell "$tmp/alone/install.sh"
        # With PREFIX/bin on PATH, as itself or with a slash after it, it says
        # nothing of PATH.
        # shellcheck disable=SC2086 # the shell's words
        install_on_path=yes installs "$prefix-on-path" "signed by $key" \
            env PATH="$prefix-on-path/bin:$PATH" $shell "$tmp/www/install.sh"
        # shellcheck disable=SC2086 # the shell's words
        install_on_path=yes installs "$prefix-on-path-slash" "signed by $key" \
            env PATH="/nonexistent:$prefix-on-path-slash/bin/:$PATH" $shell "$tmp/www/install.sh"
        # Kept, it installs the release published after it, and a version
        # given.
        # shellcheck disable=SC2086 # the shell's words
        install_release="$later (the newest at ${url}later/)" installs "$prefix-later" "signed by $key" \
            $shell "$tmp/alone/install.sh" --base-url "${url}later/" --key "$tmp/pinned.asc"
        # shellcheck disable=SC2086 # the shell's words
        install_release="$version (as asked)" installs "$prefix-version" "signed by $key" \
            $shell "$tmp/alone/install.sh" --base-url "${url}later/" --version "$version" --key "$tmp/pinned.asc"
        refused_install "$shell" "names no newest release: can't download ${url}releases/LATEST" --base-url "${url}releases/"
        refused_install "$shell" "is not the one SHA256SUMS names" --base-url "${url}tampered/"
        refused_install "$shell" "has no good signature" --key "$tmp/stranger.asc"
        refused_install "$shell" "is signed by a revoked key ${revoked: -16}" --base-url "${url}revoked/" --key "$tmp/revoked.asc"
        refused_install "$shell" "is signed by an expired key ${expired: -16}" --base-url "${url}expired/" --key "$tmp/expired.asc"
        refused_install "$shell" "has no release 0.0.1" --version 0.0.1
        install_path=$tmp/machine:$PATH refused_install "$shell" "no program for sparc64"
        install_path=$tmp/no-sha256sum refused_install "$shell" "needs sha256sum to check the download"
        install_prefix=$tmp/folder-prefix refused_install "$shell" "$tmp/folder-prefix/bin/x is there and is not a file"
        install_prefix=$tmp/a-file/prefix refused_install "$shell" "$tmp/a-file is not a folder"
        install_prefix=/proc/x-prefix refused_install "$shell" "can't make /proc/x-prefix"
        INSTALL_STALL=2 refused_install "$shell" "stalled or took too long" --base-url "http://127.0.0.1:$stall_port/"
        INSTALL_TIMEOUT=3 install_path=$tmp/no-curl refused_install "$shell" "stalled or took too long" \
            --base-url "http://127.0.0.1:$stall_port/"
    done
}
# "${@:3}", install.sh and its arguments, must put the release's x and
# page under the prefix $1, where man finds the page once PREFIX/bin is on
# PATH, and end saying so, its signature $2 and the release install_release
# (this one, the newest, unless given). On standard error it says nothing
# where install_on_path is set (the command puts PREFIX/bin on PATH),
# else the one line of what to add to PATH.
installs() { # prefix signature command...
    local prefix=$1 signature=$2 release=${install_release:-"$version (the newest at $url)"} note
    shift 2
    "$@" --prefix "$prefix" >"$tmp/install.log" 2>"$tmp/install.err" ||
        { cat "$tmp/install.log" "$tmp/install.err"; fail "$* failed"; }
    cmp -s "$prefix/bin/x" <(tar -xOzf "$tmp/www/$name-$version-linux-x86_64.tar.gz" "$name-$version-linux-x86_64/x") &&
        cmp -s "$prefix/share/man/man1/x.1" <(tar -xOzf "$tmp/www/$name-$version-linux-x86_64.tar.gz" \
            "$name-$version-linux-x86_64/x.1") || fail "$* put another x or page in place"
    man_finds "$*" "$prefix/bin" "$prefix/share/man/man1/x.1"
    [ "$(tail -n 1 "$tmp/install.log")" = \
        "install.sh: $prefix/bin/x, $name $release for linux-x86_64; SHA256SUMS checked, $signature" ] ||
        fail "$* ended: $(tail -n 1 "$tmp/install.log")"
    note="install.sh: $prefix/bin is not on PATH: add it (export PATH=\"$prefix/bin:\$PATH\") to run x and man x"
    [ -z "${install_on_path-}" ] || note=
    [ "$(cat "$tmp/install.err")" = "$note" ] ||
        fail "$*, ${install_on_path:+with PREFIX/bin on PATH, }said on standard error: $(cat "$tmp/install.err")"
}
# install.sh under the shell $1, given "${@:3}", with PATH install_path and
# the prefix install_prefix, must refuse in one line that says $2, and
# leave the prefix as it was.
refused_install() { # shell message argument...
    local shell=$1 message=$2 prefix=${install_prefix:-$tmp/refused-prefix} before
    shift 2
    before=$(find "$prefix" 2>/dev/null | sort) || true
    # shellcheck disable=SC2086 # the shell's words
    if env PATH="${install_path:-$PATH}" $shell "$tmp/www/install.sh" --prefix "$prefix" "$@" \
        >"$tmp/out" 2>"$tmp/err"; then
        fail "install.sh under $shell took $*"
    fi
    [ "$(wc -l <"$tmp/err")" = 1 ] && grep -qF -- "$message" "$tmp/err" && [ ! -s "$tmp/out" ] ||
        fail "install.sh under $shell, given $*, said: $(cat "$tmp/out" "$tmp/err")"
    [ "$(find "$prefix" 2>/dev/null | sort)" = "$before" ] ||
        fail "install.sh under $shell, refusing $*, changed $prefix: $(find "$prefix" | tr '\n' ' ')"
}
requires[installer]="serve"

# The packagers' recipes build the very source tarball served here,
# unpatched. Debian's debian/ folder, with dh and CMake: its copyright
# covering every licence licensecheck finds in the source, built as source
# and binary packages, clean by lintian and blhc, its autopkgtest passed,
# and its watch file finds the source and its good signature (the step
# watch), uscan taking no template of the source for a debian/ folder.
# Fedora's spec: built by rpmbuild with Fedora's macros, clean by rpmlint
# with Fedora's settings. Arch's PKGBUILD: built by makepkg as a user with
# no rights, the signature checked, with Arch's flags, its depends those of
# what x loads. Fedora's and Arch's debug packages hold the sources, and
# their build roots have no perl but where the recipe asks for it.
ci_packagers() {
    local debian=$tmp/debian source=$name-$version sources=(x.cpp stdout-buffer.cpp) file
    # The PATH of a build root: $3, where the recipe's list of what it
    # needs, $1, names perl as $2; else every command of this one's but perl.
    mkdir "$tmp/no-perl"
    find /usr/bin /usr/sbin -maxdepth 1 ! -type d ! -name 'perl*' -exec ln -sf -t "$tmp/no-perl" {} +
    buildroot_path() { # needs name path
        if grep -qx "$2" <<<"$1"; then echo "$3"; else echo "$tmp/no-perl"; fi
    }
    # The listing $1 of a debug package holds the program's sources, under
    # /usr/src/debug.
    holds_sources() { # listing package
        for file in "${sources[@]}"; do
            grep -q "^/\?usr/src/debug/.*/$file\$" <<<"$1" || { echo "$1"; fail "$2 does not hold $file"; }
        done
    }

    mkdir -p "$debian"
    cp "$tmp/www/$source.tar.gz" "$debian/${name}_$version.orig.tar.gz"
    cp "$tmp/www/$source.tar.gz.asc" "$debian/${name}_$version.orig.tar.gz.asc"
    tar -C "$debian" -xzf "$debian/${name}_$version.orig.tar.gz"
    # uscan, run in the unpacked source, finds no debian/ folder of it: none
    # of the templates is read as a changelog.
    (cd "$debian/$source" && uscan --no-conf --verbose --report) >"$debian/uscan.log" 2>&1 || true
    ! grep -q 'badly formatted\|Process watch file' "$debian/uscan.log" ||
        { cat "$debian/uscan.log"; fail "uscan takes a template of the source for a debian/ folder"; }
    cp -r "$tmp/www/packaging/debian" "$debian/$source/debian"
    python3 .ci/copyright.py "$debian/$source" "$debian/$source/debian/copyright" ||
        fail "the recipe's copyright leaves out a licence of the source"
    # (As it would with the paragraphs of the other licences left out.)
    sed '/^Files: \.ci\//,$d' "$debian/$source/debian/copyright" >"$tmp/copyright"
    refused ".ci/schemas/winget-1.12.0/LICENSE: Expat" python3 .ci/copyright.py "$debian/$source" "$tmp/copyright"
    (cd "$debian/$source" && dpkg-buildpackage -us -uc) >"$debian/build.log" 2>&1 ||
        { tail -n 50 "$debian/build.log"; fail "dpkg-buildpackage of the recipe failed"; }
    # The recipe's one changelog entry closes no bug: a distribution's first
    # upload closes its own request for the package.
    lintian --pedantic --fail-on warning --suppress-tags initial-upload-closes-no-bugs \
        "$debian/${name}_${version}-1_amd64.changes" >"$debian/lintian.log" 2>&1 ||
        { cat "$debian/lintian.log"; fail "lintian finds fault with the recipe's packages"; }
    ! grep -q '^[EWIP]:' "$debian/lintian.log" || { cat "$debian/lintian.log"; fail "lintian has more to say"; }
    grep -qx 'Architecture: source amd64' "$debian/${name}_${version}-1_amd64.changes" ||
        fail "the recipe's .changes holds no source package for lintian"
    blhc "$debian/build.log" || fail "blhc finds the recipe's build flags wanting"
    # The package's own test, on this machine, as a distribution's CI runs
    # it. apt reads no source but the one autopkgtest serves the packages
    # from, with lists of its own, so that nothing is fetched and this
    # machine's lists stay as they are; it waits for another's lock.
    mkdir -p "$debian/lists/partial"
    printf '%s\n' 'Dir::Etc::SourceList "/etc/apt/sources.list.d/autopkgtest.list";' \
        'Dir::Etc::SourceParts "/nonexistent";' "Dir::State::Lists \"$debian/lists\";" 'DPkg::Lock::Timeout "300";' \
        >"$debian/apt.conf"
    APT_CONFIG=$debian/apt.conf autopkgtest "$debian/${name}_${version}-1_amd64.changes" -- null \
        >"$debian/autopkgtest.log" 2>&1 ||
        { cat "$debian/autopkgtest.log"; fail "the recipe's autopkgtest failed"; }
    grep -q '^installed *PASS' "$debian/autopkgtest.log" || { cat "$debian/autopkgtest.log"; fail "autopkgtest ran no test"; }
    dpkg -r "$name" >/dev/null

    local fedora=$tmp/fedora spec=$tmp/www/packaging/$name.spec
    mkdir -p "$fedora/SOURCES"
    cp "$tmp/www/$source.tar.gz" "$tmp/www/$source.tar.gz.asc" "$tmp/www/KEY.asc" "$fedora/SOURCES"
    # Debian's rpm database holds none of the build's dependencies.
    env PATH="$(buildroot_path "$(rpmspec -q --buildrequires "$spec")" perl-interpreter "$PATH")" \
        rpmbuild -ba --nodeps --define "_topdir $fedora" --load .ci/fedora.macros --define "gpgverify $top/.ci/gpgverify" \
        "$spec" >"$fedora/build.log" 2>&1 ||
        { tail -n 50 "$fedora/build.log"; fail "rpmbuild of the recipe failed"; }
    grep -q 'gpgv: Good signature' "$fedora/build.log" || fail "the spec did not check the source's signature"
    # The debuginfo package is the build system's own.
    rpmlint --strict -c .ci/rpmlint-fedora.toml "$fedora/RPMS/x86_64/$name-$version-1.x86_64.rpm" \
        "$fedora/SRPMS/$name-$version-1.src.rpm" >"$fedora/rpmlint.log" 2>&1 ||
        { cat "$fedora/rpmlint.log"; fail "rpmlint finds fault with the recipe's RPM"; }
    holds_sources "$(rpm -qlp "$fedora/RPMS/x86_64/$name-debugsource-$version-1.x86_64.rpm")" "$name-debugsource"
    unpack "$fedora/RPMS/x86_64/$name-$version-1.x86_64.rpm" "$fedora/unpacked"
    sh tests/run.sh tests/expected.txt "$fedora/unpacked/usr/bin/x"

    local arch=$tmp/arch
    mkdir -p "$arch/home" "$arch/build"
    cp "$tmp/www/packaging/PKGBUILD" "$arch/build"
    # Debian's makepkg.conf leaves Arch's flags and debug package out.
    {
        cat /etc/makepkg.conf
        echo 'CARCH="x86_64"' 'CHOST="x86_64-pc-linux-gnu"'
        echo 'CFLAGS="-march=x86-64 -mtune=generic -O2 -pipe -fno-plt -fexceptions -Wp,-D_FORTIFY_SOURCE=3 -Wformat -Werror=format-security -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer"'
        echo 'CXXFLAGS="$CFLAGS -Wp,-D_GLIBCXX_ASSERTIONS"'
        echo 'LDFLAGS="-Wl,-O1 -Wl,--sort-common -Wl,--as-needed -Wl,-z,relro -Wl,-z,now -Wl,-z,pack-relative-relocs"'
        echo 'DEBUG_CFLAGS="-g"' 'DEBUG_CXXFLAGS="$DEBUG_CFLAGS"' 'OPTIONS+=(debug)'
    } >"$arch/makepkg.conf"
    chown -R nobody:nogroup "$arch"
    # Its user must reach it through this run's folders.
    local up=$arch
    while up=$(dirname "$up") && [ "$up" != / ]; do
        [ -n "$(find "$up" -maxdepth 0 -perm -o+x)" ] || chmod o+x "$up"
    done
    # makepkg refuses root; its user has the key of the release alone, and no
    # pacman (-d), which it looks for all the same.
    local nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups
        env HOME="$arch/home" GNUPGHOME="$arch/home/gnupg" TMPDIR="$arch/home" MAKEPKG_CONF="$arch/makepkg.conf"
        PACMAN=true)
    "${nobody[@]}" sh -c 'mkdir -m 700 "$GNUPGHOME" && gpg --batch --quiet --import' <"$tmp/pinned.asc" 2>/dev/null
    local needs
    needs=$(cd "$arch/build" && "${nobody[@]}" PATH=/usr/bin:/bin makepkg --printsrcinfo |
        sed -n 's/^\t\(make\|check\|\)depends = //p')
    (cd "$arch/build" && "${nobody[@]}" PATH="$(buildroot_path "$needs" perl /usr/bin:/bin)" makepkg -d) \
        >"$arch/build.log" 2>&1 || { tail -n 50 "$arch/build.log"; fail "makepkg of the recipe failed"; }
    grep -q "$source.tar.gz ... Passed" "$arch/build.log" && grep -q '100% tests passed' "$arch/build.log" ||
        { cat "$arch/build.log"; fail "makepkg did not check the signature, or run the tests"; }
    mkdir "$arch/package"
    tar -C "$arch/package" -xf "$arch/build/$name-$version-1-x86_64.pkg.tar."*
    sh tests/run.sh tests/expected.txt "$arch/package/usr/bin/x"
    holds_sources "$(tar -tf "$arch/build/$name-debug-$version-1-x86_64.pkg.tar."*)" "$name-debug"
    # Each library x loads is of a package it depends on.
    local library package
    for library in $(readelf -d "$arch/package/usr/bin/x" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
        case $library in
        libc.so.* | libm.so.*) package=glibc ;;
        libstdc++.so.* | libgcc_s.so.*) package=gcc-libs ;;
        *) fail "x loads $library, of no Arch package known here" ;;
        esac
        grep -qx "depend = $package" "$arch/package/.PKGINFO" || fail "the PKGBUILD's depends leaves out $package, of $library"
    done
}
requires[packagers]="serve"

# The Debian recipe's watch file, run by uscan in the unpacked source,
# finds the source tarball served here and its good signature.
ci_watch() {
    local watch=$tmp/watch source=$name-$version
    # Served as most web servers are, listing no folder: uscan finds the
    # source through the download page alone.
    [ "$(curl -s -o /dev/null -w '%{http_code}' "${url}apt/")" = 404 ] || fail "the server lists folders"
    mkdir -p "$watch/uscan"
    tar -C "$watch" -xzf "$tmp/www/$source.tar.gz"
    cp -r "$tmp/www/packaging/debian" "$watch/$source/debian"
    (cd "$watch/$source" && uscan --no-conf --verbose --force-download --destdir "$watch/uscan") \
        >"$watch/uscan.log" 2>&1 || { cat "$watch/uscan.log"; fail "uscan failed"; }
    grep -q 'gpgv: Good signature' "$watch/uscan.log" && cmp -s "$watch/uscan/$source.tar.gz" "$tmp/www/$source.tar.gz" ||
        { cat "$watch/uscan.log"; fail "uscan did not find the source tarball and its good signature"; }
}
requires[watch]="serve"

# The download page, in a browser, offers every file of the release as
# published, by its size and SHA-256, and links nothing that is not there.
ci_page() {
    page_check "$url" "$tmp/www" "$key"
}
requires[page]="serve"

# mise's http backend installs the static tarball served here, and refuses
# it under a wrong checksum.
ci_mise() {
    local mise=$tmp/mise sum
    mkdir -p "$mise/project"
    timeout 300 npm install -q --no-audit --no-fund --prefix "$mise/tool" \
        "@jdxcode/mise@$(jq -r '.dependencies["@jdxcode/mise"]' .ci/clients.json)" >"$mise/npm.log" 2>&1 ||
        { cat "$mise/npm.log"; fail "npm can't install mise"; }
    sum=$(sum_of "$name-$version-linux-x86_64.tar.gz" "$tmp/www/SHA256SUMS")
    local env=(env HOME="$mise/home" MISE_DATA_DIR="$mise/data" MISE_CACHE_DIR="$mise/cache"
        MISE_CONFIG_DIR="$mise/config" MISE_STATE_DIR="$mise/state" MISE_YES=1 "$mise/tool/node_modules/.bin/mise")
    # The mise.toml of docs/INSTALL.md, of this release served here, with
    # the checksum $1.
    toml() { # sha256
        sed -n '/^```toml$/,/^```$/{/^```/d;p}' docs/INSTALL.md |
            sed "s|https://REPO/|$url|; s|VERSION|$version|g; s|PLATFORM|linux-x86_64|; s|SHA256|$1|" >"$mise/project/mise.toml"
    }
    toml "$(printf '%064d' 0)"
    if (cd "$mise/project" && "${env[@]}" trust -q && "${env[@]}" install) >"$mise/install.log" 2>&1; then
        fail "mise installed x under a wrong checksum"
    fi
    grep -q "Expected: sha256:$(printf '%064d' 0)" "$mise/install.log" ||
        { cat "$mise/install.log"; fail "mise refused a wrong checksum, but not as it should"; }
    toml "$sum"
    (cd "$mise/project" && "${env[@]}" trust -q && "${env[@]}" install) >"$mise/install.log" 2>&1 ||
        { cat "$mise/install.log"; fail "mise install failed"; }
    sh tests/run.sh --static tests/expected.txt "$(cd "$mise/project" && "${env[@]}" which x)"
    # Its page is beside x, where man does not look: docs/INSTALL.md gives
    # the command that shows it.
    page_of_release "mise install" "$(cd "$mise/project" && "${env[@]}" where "http:$name")/x.1"
}
requires[mise]="serve"

# winget's and Scoop's manifests name the Windows zips served here, by
# their SHA-256, and the licence texts; Scoop's checkver finds this version
# in what is served.
ci_manifests() {
    local pairs zip_url hash
    pairs=$(sed -n 's/^ *InstallerUrl: "\(.*\)"$/\1/p; s/^ *InstallerSha256: "\(.*\)"$/\1/p' \
        "$tmp/www/packaging/winget/"*.installer.yaml | paste - -)
    pairs+=$'\n'$(jq -r '.architecture[] | "\(.url)\t\(.hash)"' "$tmp/www/packaging/scoop/$name.json")
    [ "$(wc -l <<<"$pairs")" = 4 ] || fail "the manifests name $(wc -l <<<"$pairs") zips, not 4"
    while IFS=$'\t' read -r zip_url hash; do
        [ "$(curl -fs "$zip_url" | sha256sum | cut -d' ' -f1)" = "${hash,,}" ] ||
            fail "$zip_url is not served here with the SHA-256 $hash"
    done <<<"$pairs"
    [ "$(curl -fs "$(jq -r .checkver.url "$tmp/www/packaging/scoop/$name.json")" |
        grep -oP "$(jq -r .checkver.regex "$tmp/www/packaging/scoop/$name.json")" | head -n 1)" = \
        "$name-$version-windows-x86_64.zip" ] || fail "Scoop's checkver does not find $version"
    # Their licence addresses serve the zips' licence texts, ours first.
    local licence
    for licence in "$(sed -n 's/^LicenseUrl: "\(.*\)"$/\1/p' "$tmp/www/packaging/winget/"*.locale.en-US.yaml)" \
        "$(jq -r .license.url "$tmp/www/packaging/scoop/$name.json")"; do
        curl -fs "$licence" >"$tmp/licence.txt" && cmp -s -n "$(stat -c %s LICENSE)" LICENSE "$tmp/licence.txt" ||
            fail "the manifests' licence address, $licence, does not serve the licence texts, ours first"
    done
}
requires[manifests]="serve"

requires[registry]="serve"

steps=(cleanup keys refusals sign checksums signatures renew serve apt dnf zypper defaults pip installer packagers watch page mise manifests registry)
run_steps "$@"
echo "repos: all well"
