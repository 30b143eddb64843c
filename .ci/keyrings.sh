#!/usr/bin/env bash
# The releaser's keys over the years, as users live them, on 127.0.0.1:
# machines set up from the keyring packages alone, as docs/INSTALL.md says
# (apt and dnf, each into a root of its own), keep installing and upgrading
# with no file edited by hand, through a rotation to a new key (the
# metadata signed by both, then by the new one alone) and past the old end
# of a key that was extended; the release's in-toto links pass, as
# docs/RELEASING.md has users check them, with the key that signed it once
# the new one took over; past a key revoked, a thief's renewal signed by it
# refused by each; taken off again as docs/INSTALL.md says, they leave
# nothing behind. Each runs a package manager of this machine
# that sees, for /etc and /usr/share/keyrings, its root's files over this
# machine's, since the packages name their keys by those absolute paths.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
. .ci/lib.sh
fail() { echo "keyrings: $*" >&2; exit 1; }
facts
tmp=$(mktemp -d)
trap stop_servers EXIT
# The builder who made this tree's release, with its in-toto link, with
# the keys of .ci/run's keyring.
builder=$(builder_key)
gpg --batch --armor --export "$builder" >"$tmp/builder.asc"
export TMPDIR=$tmp GNUPGHOME=$tmp/gnupg

# Runs "$@" as if the root $1's /etc and /usr/share/keyrings were this
# machine's, read-only, in a mount namespace of its own.
inroot() { # root command...
    local root=$1
    shift
    unshare -m --propagation private sh -c '
        mount -t overlay overlay -o "lowerdir=$1/etc:/etc" /etc &&
        mount -t overlay overlay -o "lowerdir=$1/usr/share/keyrings:/usr/share/keyrings" /usr/share/keyrings &&
        shift && exec "$@"' sh "$root" "$@"
}

# The release, this tree's packages, signed by sign.py given "$@", and
# published into the folder served.
release() { # sign.py's arguments...
    release/sign.py --url "$url" "$@" "$tmp/release" >"$tmp/sign.log" 2>&1 ||
        { cat "$tmp/sign.log"; fail "sign.py $* failed"; }
    release/publish.py --files "$tmp/www" >/dev/null
}
# The same as a renewal, at the time when where set.
renew() { # sign.py's arguments...
    ${when:+faketime -f "$when"} release/sign.py --renew "$@" >"$tmp/sign.log" 2>&1 ||
        { cat "$tmp/sign.log"; fail "sign.py --renew $* failed${when:+ at $when}"; }
    release/publish.py --files "$tmp/www" >/dev/null
}

# Under faketime (the time when, where set): its files' times as they are,
# or apt would ask the server for what is newer than its lists by then.
export NO_FAKE_STAT=1
when=""
apt=$tmp/apt dnf=$tmp/dnf zypper=$tmp/zypper
apt_get() { # apt-get's arguments...
    inroot "$apt" ${when:+faketime -f "$when"} env APT_CONFIG="$apt/apt.conf" \
        apt-get -q -y -o APT::Update::Error-Mode=any "$@" >"$tmp/apt.log" 2>&1 ||
        { cat "$tmp/apt.log"; fail "apt-get $* failed${when:+ at $when}"; }
}
# dnf skips a repository it can't read, as Fedora's dnf.conf has it, but
# says so: here, it stops.
dnf_() { # dnf's arguments...
    local dnf_in
    dnf_for "$dnf"
    inroot "$dnf" ${when:+faketime -f "$when"} "${dnf_in[@]}" --setopt=skip_if_unavailable=False "$@" \
        >"$tmp/dnf.log" 2>&1 || { cat "$tmp/dnf.log"; fail "dnf $* failed${when:+ at $when}"; }
}
zypper_() { # zypper's arguments...
    inroot "$zypper" ${when:+faketime -f "$when"} zypper --root "$zypper" -n "$@" \
        >"$tmp/zypper.log" 2>&1 || { cat "$tmp/zypper.log"; fail "zypper $* failed${when:+ at $when}"; }
}

# Each client upgrades as README.md says, and has the keyring packages the
# repositories list, and x.
upgrade() {
    apt_get update
    apt_get upgrade
    dnf_ --refresh upgrade
    # dnf keeps its own copy of the keys it checks the repository with, and
    # never renews a key it has: INSTALL.md has users remove that copy
    # after each upgrade, for dnf to take the package's keys again.
    rm -rf "$dnf"/var/cache/dnf/"$name"-*/pubring
    zypper_ refresh
    zypper_ update
    # zypper trusts the keys of rpm's database alone, which INSTALL.md has
    # users add the keys of the package to after each upgrade.
    inroot "$zypper" rpm --root "$zypper" --import "/etc/pki/rpm-gpg/RPM-GPG-KEY-$name" ||
        fail "rpm --import of the keys of $name-release failed"
    [ "$(dpkg-query --admindir="$tmp/apt/var/lib/dpkg" -W -f '${Version}' "$name-archive-keyring")" = \
        "$(dpkg-deb -f "$tmp/www/$name-archive-keyring.deb" Version)" ] ||
        fail "apt did not upgrade $name-archive-keyring"
    [ "$(rpm --root "$tmp/dnf" -q "$name-release")" = "$(rpm -qp "$tmp/www/$name-release.noarch.rpm" 2>/dev/null)" ] ||
        fail "dnf did not upgrade $name-release"
    sh tests/run.sh tests/expected.txt "$tmp/apt/usr/bin/x"
    [ "$(rpm --root "$zypper" -q "$name-release")" = "$(rpm -qp "$tmp/www/$name-release.noarch.rpm" 2>/dev/null)" ] ||
        fail "zypper did not upgrade $name-release"
    sh tests/run.sh --static tests/expected.txt "$tmp/dnf/usr/bin/x"
    sh tests/run.sh --static tests/expected.txt "$zypper/usr/bin/x"
}

# The keys: the first, ed25519 (gpg's future default), and the one it
# hands over to, RSA, ending in 60 days.
ci_setup() {
    mkdir -m 700 "$GNUPGHOME"
    gpg --batch --passphrase '' --quick-gen-key "x first <first@example.org>" ed25519 sign 2y 2>/dev/null
    gpg --batch --passphrase '' --quick-gen-key "x second <second@example.org>" rsa3072 sign 60d 2>/dev/null
    first=$(key_fingerprint first@example.org) second=$(key_fingerprint second@example.org)
    gpg --batch --quiet --import "$tmp/builder.asc"
    mkdir "$tmp/release" "$tmp/www"
    # The whole release, which the builder's link names.
    cp build/dist/* "$tmp/release"
    port=$(freeport)
    url=http://127.0.0.1:$port/
    serve_folder "$tmp/www" "$port" "$tmp/http.log"
    release --links build --builders "$builder" --threshold 1 "$first"
}

# Set up as INSTALL.md says: the keyring package, downloaded and checked,
# then x from the repository.
ci_clients() {
    local keys
    keys=$(compgen -G "$tmp/www/keys/*/")
    mkdir -m 700 "$tmp/user"
    GNUPGHOME=$tmp/user gpg --batch --quiet --import "$keys/KEY.asc"
    (cd "$keys" && GNUPGHOME=$tmp/user gpg --batch --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null &&
        sha256sum -c --quiet --ignore-missing SHA256SUMS) || fail "the keys fail their signed SHA256SUMS"
    aptroot "$tmp/apt"
    mkdir -p "$tmp/apt/usr/share/keyrings"
    apt_get install "$keys/$name-archive-keyring.deb"
    apt_get update
    apt_get install "$name"
    dnfroot "$dnf"
    mkdir -p "$dnf/usr/share/keyrings"
    dnf_ install "$keys/$name-release.noarch.rpm"
    cmp -s <(dotrepo rpm) "$dnf/etc/yum.repos.d/$name.repo" ||
        fail "$name-release's .repo is not docs/INSTALL.md's: $(diff <(dotrepo rpm) "$dnf/etc/yum.repos.d/$name.repo")"
    dnf_ install "$name"
    mkdir -p "$zypper/etc" "$zypper/usr/share/keyrings"
    rpm --root "$zypper" --import "$keys/KEY.asc"
    # (Debian's rpm says to use alien.)
    rpm --root "$zypper" -i "$keys/$name-release.noarch.rpm" 2>/dev/null
    zypper_ addrepo "$zypper/etc/yum.repos.d/$name.repo"
    zypper_ install "$name"
    upgrade
}
requires[clients]="setup"

# Copies of the three machines, as they are now, in the folder $1, for
# checks that a machine that did not upgrade is cut off.
stale() { # folder
    mkdir "$1"
    cp -a "$apt" "$dnf" "$zypper" "$1"
    sed -i "s|$apt|$1/apt|g" "$1/apt/apt.conf"
}
# Each machine of the folder $1 fails to update, saying $2, $3 and $4, but
# zypper where $4 is not given.
cut_off() { # folder apt dnf [zypper]
    refused "$2" inroot "$1/apt" ${when:+faketime -f "$when"} env APT_CONFIG="$1/apt/apt.conf" \
        apt-get -q -o APT::Update::Error-Mode=any update
    local dnf_in
    dnf_for "$1/dnf"
    refused "$3" inroot "$1/dnf" ${when:+faketime -f "$when"} "${dnf_in[@]}" --setopt=skip_if_unavailable=False \
        --refresh makecache
    [ -z "${4-}" ] || refused "$4" inroot "$1/zypper" ${when:+faketime -f "$when"} zypper --root "$1/zypper" -n refresh
}

# The second key takes over: the metadata signed by both, and the keyring
# packages holding both, which the clients upgrade to; then by the second
# alone.
ci_rotation() {
    stale "$tmp/before-rotation"
    renew --next-key "$second" "$first"
    [ "$(gpg --batch --verify "$tmp/www/apt/dists/stable/InRelease" 2>&1 | grep -c 'Good signature')" = 2 ] &&
        [ "$(gpg --batch --verify "$tmp/www/apt/dists/stable/Release.gpg" "$tmp/www/apt/dists/stable/Release" 2>&1 |
            grep -c 'Good signature')" = 2 ] || fail "APT's metadata is not signed by both keys"
    upgrade
    renew "$second"
    # The first key signed the RPMs listed (EdDSA, in the DSA header):
    # the keyring packages keep it, for dnf to install them.
    for package in "$name-archive-keyring.deb:usr/share/keyrings/$name-archive-keyring.pgp" \
        "$name-release.noarch.rpm:etc/pki/rpm-gpg/RPM-GPG-KEY-$name"; do
        unpack "$tmp/www/${package%%:*}" "$tmp/held-${package%%:*}"
        # (grep reads the whole list: one that stopped at the first match
        # could leave gpg writing to a closed pipe, a failure by pipefail.)
        held=$(gpg --batch --with-colons --show-keys "$tmp/held-${package%%:*}/${package#*:}" 2>/dev/null)
        grep -q "^fpr:*$first:" <<<"$held" || fail "${package%%:*} dropped $first, which signed the RPMs it lists"
    done
    upgrade
    # The release's links pass with the key that signed it, as the docs say.
    provenance "$tmp/www" "$first" >"$tmp/verify.log" ||
        { cat "$tmp/verify.log"; fail "in-toto-verify fails with $first, which signed the release, once $second took over"; }
    cut_off "$tmp/before-rotation" NO_PUBKEY "Bad GPG signature" "signed with an unknown key"
    # A key the keyring packages lack, never brought in, would cut every
    # user off: refused, unless the releaser says the old key is lost.
    gpg --batch --passphrase '' --quick-gen-key "x third <third@example.org>" rsa3072 sign 2y 2>/dev/null
    cp -a build/signed "$tmp/signed-before"
    refused "have no key $(key_fingerprint third@example.org): bring it in first with --next-key" \
        release/sign.py --renew third@example.org
    diff -r "$tmp/signed-before" build/signed >/dev/null || fail "a refused renewal changed build/signed"
    release/sign.py --renew --new-key-without-overlap third@example.org >"$tmp/sign.log" 2>&1 ||
        { cat "$tmp/sign.log"; fail "sign.py --new-key-without-overlap refused"; }
    grep -q "until set up again from the new KEY.asc" "$tmp/sign.log" ||
        fail "sign.py --new-key-without-overlap did not say what users will see"
    rm -rf build/signed && mv "$tmp/signed-before" build/signed
}
requires[rotation]="clients"

# The second key, extended before it ends and published by a renewal, which
# the clients upgrade to; 90 days on, past its old end, they still take the
# repositories, which are renewed then.
ci_extension() {
    stale "$tmp/before-extension"
    gpg --batch --quick-set-expire "$second" 2y
    renew "$second"
    # KEY.asc is published again, with the key's new end.
    [ "$(gpg --batch --with-colons --show-keys "$tmp/www/KEY.asc" | awk -F: -v key="$second" '
        $1 == "pub" { end = $7 } $1 == "fpr" && $10 == key { print end; exit }')" -gt $(($(date +%s) + 365 * 86400)) ] ||
        fail "KEY.asc does not give the second key's new end"
    upgrade
    when=+90d
    gpgconf --kill gpg-agent
    renew "$second"
    upgrade
    # zypper takes metadata signed by a key past its end all the same.
    cut_off "$tmp/before-extension" EXPKEYSIG "Bad GPG signature"
    when=''
}
requires[extension]="rotation"

# The version of the package $2 that the client $1 has installed.
installed_version() { # client package
    case $1 in
    apt) dpkg-query --admindir="$apt/var/lib/dpkg" -W -f '${Version}' "$2" ;;
    *) rpm --root "${!1}" -q --qf '%{VERSION}-%{RELEASE}' "$2" ;;
    esac
}

# The first key, whose secret a thief holds, is revoked as RELEASING.md
# says, and the renewal that publishes the revocation taken by every client
# as INSTALL.md says; then the thief's renewal, signed by that key (keyring
# packages holding it alone, the metadata, and an x of a higher version),
# published in its place, is refused by each client as users upgrade, at
# the defaults, and nothing of it installed.
ci_revocation() {
    local client says package rpmkey
    mkdir -m 700 "$tmp/thief"
    gpg --batch --export-secret-keys "$first" | GNUPGHOME=$tmp/thief gpg --batch --quiet --import
    sed 's/^://' "$GNUPGHOME/openpgp-revocs.d/$first.rev" | gpg --batch --quiet --import
    renew "$second"
    upgrade
    # rpm's database records no revocation: dnf and zypper users remove
    # the key from it, by the name RELEASING.md's command prints.
    rpmkey=$(sed -n 's/^ *\(gpg --with-colons --list-keys FINGERPRINT | .*\)$/\1/p' docs/RELEASING.md |
        sed "s/FINGERPRINT/$first/" | sh)
    [ -n "$rpmkey" ] || fail "docs/RELEASING.md gives no command for the name of the key in rpm's database"
    for client in dnf zypper; do
        # (Debian's rpm says to use alien.)
        inroot "${!client}" rpm --root "${!client}" -e "$rpmkey" 2>"$tmp/rpm.log" ||
            fail "$client: rpm -e $rpmkey failed: $(cat "$tmp/rpm.log")"
        # The import INSTALL.md has users run after each change of the
        # keys, run again, does not bring it back.
        inroot "${!client}" rpm --root "${!client}" --import "/etc/pki/rpm-gpg/RPM-GPG-KEY-$name"
        ! rpm --root "${!client}" -q "$rpmkey" >/dev/null || fail "$client: rpm --import trusts $rpmkey again"
    done
    declare -A had
    for package in apt:$name apt:$name-archive-keyring dnf:$name dnf:$name-release zypper:$name zypper:$name-release; do
        had[$package]=$(installed_version "${package%%:*}" "${package#*:}")
    done

    # The thief's: an x that is not, at a higher version, beside the
    # releaser's packages, and the repositories renewed over them.
    cp -a build/signed "$tmp/signed-before"
    dpkg-deb -R "$(compgen -G "build/signed/apt/pool/main/${name}_*_amd64.deb")" "$tmp/evil-deb"
    sed -i 's/^Version: .*/Version: 99/' "$tmp/evil-deb/DEBIAN/control"
    printf '#!/bin/sh\necho stolen\n' >"$tmp/evil-deb/usr/bin/x"
    dpkg-deb -b "$tmp/evil-deb" "build/signed/apt/pool/main/${name}_99_amd64.deb" >/dev/null
    printf '%s\n' "Name: $name" 'Version: 99' 'Release: 1' 'Summary: x' 'License: ISC' 'AutoReqProv: no' \
        '%description' 'x' '%install' 'mkdir -p %{buildroot}/usr/bin' \
        "printf '#!/bin/sh\\necho stolen\\n' >%{buildroot}/usr/bin/x" '%files' '%attr(0755, root, root) /usr/bin/x' \
        >"$tmp/evil.spec"
    rpmbuild -bb --quiet --target x86_64 --define "_topdir $tmp/evil-rpm" "$tmp/evil.spec" >/dev/null 2>&1 ||
        fail "the thief's RPM does not build"
    GNUPGHOME=$tmp/thief rpmsign --addsign --define "_gpg_name $first" --define "__gpg /usr/bin/gpg" \
        "$tmp/evil-rpm/RPMS/x86_64/$name-99-1.x86_64.rpm" >/dev/null 2>&1 || fail "the thief's RPM is not signed"
    cp "$tmp/evil-rpm/RPMS/x86_64/$name-99-1.x86_64.rpm" build/signed/rpm/
    GNUPGHOME=$tmp/thief renew "$first"
    rm -rf build/signed && mv "$tmp/signed-before" build/signed
    [ "$(dpkg-deb -f "$tmp/www/$name-archive-keyring.deb" Version)" != "${had[apt:$name-archive-keyring]}" ] ||
        fail "the thief's renewal made no keyring packages"

    # Each client, upgrading as README.md says, refuses the thief's metadata,
    # saying so: apt and dnf, at their defaults, go on with what they had
    # and exit 0; zypper's refresh fails, and its update goes on likewise.
    inroot "$apt" env APT_CONFIG="$apt/apt.conf" sh -c 'apt-get -q -y update && apt-get -q -y upgrade' \
        >"$tmp/apt.log" 2>&1 || fail "apt: $(cat "$tmp/apt.log")"
    dnf_for "$dnf"
    inroot "$dnf" "${dnf_in[@]}" --refresh upgrade >"$tmp/dnf.log" 2>&1 ||
        fail "dnf: $(cat "$tmp/dnf.log")"
    inroot "$zypper" sh -c 'zypper --root "$1" -n refresh; zypper --root "$1" -n update' sh "$zypper" \
        >"$tmp/zypper.log" 2>&1 || true
    while IFS='|' read -r client says; do
        grep -qF -- "$says" "$tmp/$client.log" || fail "$client did not say $says: $(cat "$tmp/$client.log")"
    done <<EOF
apt|The following signatures were invalid: REVKEYSIG ${first: -16}
dnf|Bad GPG signature
zypper|signed with an unknown key
EOF
    for package in "${!had[@]}"; do
        [ "$(installed_version "${package%%:*}" "${package#*:}")" = "${had[$package]}" ] ||
            fail "${package%%:*} installed the thief's ${package#*:}"
    done
    sh tests/run.sh tests/expected.txt "$apt/usr/bin/x"
    sh tests/run.sh --static tests/expected.txt "$dnf/usr/bin/x"
    sh tests/run.sh --static tests/expected.txt "$zypper/usr/bin/x"
}
requires[revocation]="rotation"
# (Debian's rpm says to use alien, but for a failure.)
rpm_() { # root rpm's arguments...
    rpm --root "$@" 2>"$tmp/rpm.log" || { cat "$tmp/rpm.log"; fail "rpm --root $* failed"; }
}
# Taken off each machine by docs/INSTALL.md's commands, each run on the
# machines its comment names, x and the repositories leave nothing: none
# of their files, no repository zypper has, no key in rpm's database (each
# key the keyring package held, by its KEYID), and no warning of apt's.
ci_removal() {
    local removal line command machines words ids id root left
    removal=$(awk '/^```sh$/ { block = ""; inside = 1; next }
        /^```$/ { if (inside && block ~ /apt purge/) printf "%s", block; inside = 0 }
        inside { block = block $0 "\n" }' docs/INSTALL.md)
    [ -n "$removal" ] || fail "docs/INSTALL.md does not say how to take x and the repositories off a machine"
    ids=$(gpg --batch --with-colons --show-keys "$tmp/held-$name-release.noarch.rpm/etc/pki/rpm-gpg/RPM-GPG-KEY-$name" |
        awk -F: '$1 == "fpr" { print tolower(substr($10, length($10) - 7)) }')
    while read -r line; do
        command=${line%%#*} machines=${line#*#}
        read -ra words <<<"${command#sudo }"
        for root in apt dnf zypper; do
            case $root:$machines in apt:*Debian* | dnf:*Fedora* | zypper:*openSUSE*) ;; *) continue ;; esac
            case ${words[0]}:${words[2]-} in
            apt:*) apt_get "${words[@]:1}" ;;
            dnf:*) dnf_ "${words[@]:1}" ;;
            zypper:*) zypper_ "${words[@]:1}" ;;
            rpm:gpg-pubkey-KEYID)
                for id in $ids; do
                    ! rpm --root "$tmp/$root" -q "gpg-pubkey-$id" >/dev/null || rpm_ "$tmp/$root" -e "gpg-pubkey-$id"
                done
                ;;
            rpm:*) rpm_ "$tmp/$root" "${words[@]:1}" ;;
            *) fail "docs/INSTALL.md's removal runs ${words[0]}, which this does not know" ;;
            esac
        done
    done <<<"$removal"
    left=$(
        cd "$tmp" && ls -d {apt,dnf,zypper}/usr/bin/x apt/etc/apt/sources.list.d/"$name".* apt/usr/share/keyrings/"$name"* \
            {dnf,zypper}/etc/yum.repos.d/* {dnf,zypper}/etc/pki/rpm-gpg/* zypper/etc/zypp/repos.d/* 2>/dev/null || true
        for root in dnf zypper; do rpm --root "$tmp/$root" -qa "$name*" 'gpg-pubkey*' | sed "s|^|$root: |"; done
    )
    [ -z "$left" ] || fail "taken off as docs/INSTALL.md says, these are left: $left"
    # (The folders the packages alone held in the root, which apt's own
    # package holds on a machine, and inroot lays over this machine's.)
    mkdir -p "$apt/usr/share/keyrings" "$apt/etc/apt/sources.list.d"
    apt_get update
    ! grep '^W:' "$tmp/apt.log" || fail "apt warns, once x and the repository are gone"
}
requires[removal]="extension"

steps=(setup clients rotation revocation extension removal)
run_steps "$@"
echo "keyrings: all well"
