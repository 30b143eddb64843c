#!/usr/bin/env bash
# Signs the release in RELEASE (build/dist unless named) with the
# releaser's OpenPGP key and makes what is published, in build/signed:
# every file of the release, the RPMs signed; the public keys KEY.asc;
# SECURITY.md, how to report a flaw; an
# APT repository of the .debs (apt/) and a dnf repository of the signed
# RPMs (rpm/), whose metadata is signed and, for APT, valid for DAYS days
# (7 unless given); the keyring packages that set a machine up for them
# (release/keyrings.py), in them and among the downloads; the release's
# notes; the download page index.html of every release (release/page.py);
# and SHA256SUMS of every file there, with its detached signature
# SHA256SUMS.asc. Signatures carry the
# time they are made, so this comes after the reproducible build, and the
# unsigned release stays as it was.
#
# --links DIR publishes, in in-toto/, the links of the builders named by
# --builders (key ids or fingerprints, comma-separated) found in DIR, as
# release/attest.sh writes them, and the layout that says THRESHOLD of them (2
# unless given) must have made this very release, signed by KEY and valid
# for a year (release/layout.py); it stops unless in-toto-verify passes.
# Each link is also in in-toto/rebuilders/KEYID/, where apt-transport-in-toto
# fetches it, beside in-toto/apt.layout, with which it checks the .debs.
# Their SLSA provenance (build.KEYID.intoto.json, of release/attest.sh too)
# goes, an envelope a line, in NAME-VERSION.intoto.jsonl, with the
# builders' public keys, in-toto/builders.asc, and the script that checks
# it, in-toto/provenance.py (release/provenance.py); it stops unless that
# passes for every builder found.
# Without it, the notes say the release has no in-toto/.
#
# --image REPOSITORY (REGISTRY/PATH, no tag) signs the image ahead of its
# push (release/publish.py --image REPOSITORY:VERSION), from the digests of
# the reproducible archive: skopeo's simple signing of the index and of each
# platform's manifest, as REPOSITORY:VERSION and, but for a snapshot, as
# the tags of its lines, MAJOR.MINOR, MAJOR and latest, in signatures/, laid
# out as a lookaside store of containers' registries.d has it
# (PATH@sha256=DIGEST/signature-N, in that order), which podman, CRI-O and skopeo check under a
# policy.json that asks for KEY (docs/INSTALL.md). Debian 12's accept a
# signature by a primary key only: a key that signs with a subkey is refused.
#
# --url URL is the address the downloads are published at, which
# install.sh, the packagers' recipes and winget's and Scoop's manifests
# name (release/recipes.py). Every file published but the repositories'
# has its detached signature, FILE.asc.
#
# --onto DIR names the folder the releases are published in (release/
# publish.py --files DIR), which is only read: the repositories then list
# every release DIR has but those withdrawn, beside this one, and each
# release keeps, in releases/VERSION/, its own signed SHA256SUMS and the
# files it had under names without its version (NOTES.md, install.sh ...).
#
# --renew signs the repositories of build/signed again, with a new date
# and DAYS more, touching no package: run it before the last one runs out.
# Where the keys are not those of the keyring packages (one extended, or
# another), it makes them anew, at a version after theirs, for the
# address they name unless --url gives another.
#
# --next-key NEWKEY signs APT's metadata with NEWKEY beside KEY, and puts
# it in KEY.asc and the keyring packages, for a rotation to that key
# (docs/RELEASING.md). The keyring packages also hold every key that
# signed an RPM the repository lists, whose public key GNUPGHOME must have.
# KEY must be one the keyring packages users hold have, or was brought in
# by --next-key before: --new-key-without-overlap signs with another, for
# a key lost, which cuts every user off until set up again.
#
# With --withdraw VERSION, they no longer list that release (its files
# stay, for whoever pinned it), which WITHDRAWN records; where it is the
# newest, the files without a version are the highest remaining release's
# again, from DIR/releases.
#
# usage: release/sign.sh --url URL [--onto DIR] [--valid-for DAYS] [--passphrase-file FILE]
#                        [--next-key NEWKEY] [--links DIR --builders KEY,KEY... [--threshold N]]
#                        [--image REPOSITORY] KEY [RELEASE]
#        release/sign.sh --renew [--url URL] [--onto DIR [--withdraw VERSION]] [--valid-for DAYS]
#                        [--passphrase-file FILE] [--next-key NEWKEY | --new-key-without-overlap] KEY
# KEY names a secret key of the keyring in GNUPGHOME (or ~/.gnupg). Where it
# has a passphrase, gpg-agent asks for it once, on the terminal, for every
# signature of the run, rpmsign's too; or it is read from FILE, for a run
# with no terminal, which NEWKEY must then share. It is never written
# anywhere else.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
cd "$top"
. release/lib.sh
# SHA256SUMS is in the C locale's order, and so is every list compared with
# it.
export LC_ALL=C
facts

# The keys given, exported one after another, as OpenPGP's binary packets
# or, with --armor, as text.
export_keys() { # [--armor] key...
    local armor=() k
    [ "${1-}" != --armor ] || { armor=(--armor) && shift; }
    for k; do gpg --batch "${armor[@]}" --export "$k"; done
}

usage="usage: release/sign.sh [--renew [--withdraw VERSION]] [--url URL] [--onto DIR] [--valid-for DAYS] [--passphrase-file FILE] [--next-key KEY | --new-key-without-overlap] [--links DIR --builders KEY,KEY... [--threshold N]] [--image REPOSITORY] KEY [RELEASE]"
renew=no days=7 passphrase='' links='' builders='' threshold=2 url='' onto='' withdraw='' next='' overlap=yes image=''

while [ $# -gt 0 ]; do
    case $1 in
    --help | -h) echo "$usage" && exit 0 ;;
    --renew) renew=yes && shift ;;
    --new-key-without-overlap) overlap=no && shift ;;
    --passphrase-file)
        passphrase=${2-}
        [ -f "$passphrase" ] && [ -r "$passphrase" ] || die "--passphrase-file needs a file it can read"
        passphrase=$(realpath "$passphrase")
        shift 2
        ;;
    --valid-for)
        days=${2-}
        case $days in '' | *[!0-9]* | 0) die "--valid-for takes a number of days, not '$days'" ;; esac
        shift 2
        ;;
    --links)
        links=${2-}
        [ -d "$links" ] || die "--links needs the folder of the builders' links"
        shift 2
        ;;
    --builders) builders=${2-} && shift 2 ;;
    --next-key)
        next=${2-}
        [ -n "$next" ] || die "--next-key needs the key that takes over"
        shift 2
        ;;
    --onto)
        onto=${2-}
        [ -d "$onto" ] || die "--onto needs the folder the releases are published in"
        onto=$(realpath "$onto")
        shift 2
        ;;
    --withdraw)
        withdraw=${2-}
        [[ $withdraw =~ ^[0-9A-Za-z.+~-]+$ ]] || die "--withdraw takes the version to withdraw, not '$withdraw'"
        shift 2
        ;;
    --url)
        # It is written into a script users run, and manifests: an address
        # of plain characters only.
        url=${2-}
        [[ $url =~ ^https?://[A-Za-z0-9._~:/%+@-]+$ ]] ||
            die "--url takes the http:// or https:// address the downloads are published at, not '$url'"
        url=${url%/}/
        shift 2
        ;;
    --image)
        # A registry's host (a dot, a port or localhost, as containers'
        # references tell one from a path) and a lower-case path, no tag.
        image=${2-}
        [[ $image =~ ^([a-z0-9-]+(\.[a-z0-9-]+)+(:[0-9]+)?|[a-z0-9-]+:[0-9]+|localhost)(/[a-z0-9]+([._-][a-z0-9]+)*)+$ ]] ||
            die "--image takes the repository the image is pushed to, REGISTRY/PATH with no tag, not '$image'"
        shift 2
        ;;
    --threshold)
        threshold=${2-}
        case $threshold in '' | *[!0-9]* | 0) die "--threshold takes a number of builders, not '$threshold'" ;; esac
        shift 2
        ;;
    -*) die "$usage" ;;
    *) break ;;
    esac
done
[ $# = 1 ] || { [ $# = 2 ] && [ $renew = no ]; } || die "$usage"
key=$1 release=${2:-build/dist}
[ $renew = yes ] || [ -n "$url" ] || die "--url is needed: the address the downloads are published at"
{ [ -z "$links" ] && [ -z "$builders" ]; } || { [ -n "$links" ] && [ -n "$builders" ] && [ $renew = no ]; } ||
    die "--links and --builders go together, and not with --renew"
[ -z "$withdraw" ] || { [ $renew = yes ] && [ -n "$onto" ]; } ||
    die "--withdraw goes with --renew and --onto DIR, the folder it was published in"
[ -z "$image" ] || [ $renew = no ] || die "--image goes without --renew, which keeps the image's signatures"
[ -z "$image" ] || [ -f "$release/$name-$version-oci.tar" ] ||
    die "$release has no $name-$version-oci.tar for --image to sign"
[ -z "$withdraw" ] || [ -d "$onto/releases/$withdraw" ] ||
    die "$onto has no release $withdraw to withdraw (its releases/ has $(ls "$onto/releases" 2>/dev/null | tr '\n' ' '))"
list=$(packages sign)
needs $list
# One run at a time in this tree, as release/build.sh and publish.py; the
# folder is read while no publish writes it.
mkdir -p build
lock build/release.lock
[ -z "$onto" ] || lock "$onto" shared
# The folder is input, which others may have written: nothing of it is
# read unless it holds only folders and regular files (release/lib.sh).
[ -z "$onto" ] || plain_folder "$onto"
out=build/signed.new tmp=$(mktemp -d)
trap 'rm -rf "$out" "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
releaser_home=$(realpath -m "${GNUPGHOME:-$HOME/.gnupg}")
[ -d "$releaser_home" ] && [ -r "$releaser_home" ] && [ -x "$releaser_home" ] ||
    die "GNUPGHOME ($releaser_home) is not a folder gpg can read"
# The releaser's keyring, reached by links from a home of this run's own,
# so that gpg, and rpmsign through it, talk to a gpg-agent of the run's
# alone, on its own socket: it starts with no passphrase cached, so a wrong
# one is always refused, and it is stopped at the end, whatever the end, so
# none outlives the run.
export GNUPGHOME=$tmp/gnupg
mkdir -m 700 "$GNUPGHOME"
for file in pubring.kbx pubring.gpg trustdb.gpg private-keys-v1.d gpg.conf gpg-agent.conf; do
    [ ! -e "$releaser_home/$file" ] || ln -s "$releaser_home/$file" "$GNUPGHOME/$file"
done
trap 'gpgconf --kill all 2>/dev/null; rm -rf "$out" "$tmp"' EXIT
# What a key can still sign, with which of its keys, and until when: one
# expired, revoked or with no signing key left is named as such; one that
# ends before the metadata signed now would have been renewed, with a margin
# of 14 days for a renewal missed, is refused, since every user would be cut
# off then. A name of more than one secret key is refused, listing them.
# Prints when it stops signing, the first of its primary key's end and the
# end of the signing key (never, where neither ends), and that signing
# key's fingerprint: the newest signing key whose secret is here, not
# expired or revoked, which is the one gpg takes, and which the signatures
# gpg and rpmsign make in the run are then pinned to (FPR!), so that what
# was checked is what signs.
key_ends() { # key
    local keyinfo primary extend signer
    gpg --batch --list-secret-keys -- "$1" >/dev/null 2>&1 ||
        die "no secret key '$1' in $releaser_home: name one that gpg --list-secret-keys shows"
    keyinfo=$(gpg --batch --with-colons --fixed-list-mode --list-secret-keys -- "$1")
    [ "$(grep -c '^sec:' <<<"$keyinfo")" = 1 ] ||
        die "'$1' names more than one secret key, $(primaries <<<"$keyinfo" | paste -sd, | sed 's/,/, /g'): name one by its fingerprint"
    primary=$(awk -F: '$1 == "fpr" { print $10; exit }' <<<"$keyinfo")
    extend="extend it (gpg --quick-set-expire $primary 2y, and gpg --quick-set-expire $primary 2y '*' for its subkeys) and sign again with --renew, which publishes it"
    case $(awk -F: '$1 == "sec" { print $2; exit }' <<<"$keyinfo") in
    e) die "the key $1 has expired: $extend" ;;
    r) die "the key $1 is revoked: sign with another key (docs/RELEASING.md)" ;;
    esac
    signer=$(awk -F: '$1 == "sec" { primary = $7 }
        $1 == "sec" || $1 == "ssb" { usable = $12 ~ /s/ && $2 !~ /[erid]/ && $15 != "" && $15 != "#"; created = $6; ends = $7 }
        $1 == "fpr" && usable && created >= newest { newest = created; signer = $10; end = ends }
        $1 == "fpr" { usable = 0 }
        END {
            if (signer == "") exit
            if (primary != "" && (end == "" || primary < end)) end = primary
            print (end == "" ? "never" : end), signer
        }' <<<"$keyinfo")
    [ -n "$signer" ] ||
        die "the key $1 has no signing key that is not expired or revoked, with its secret here: $extend, or add a signing subkey"
    if [ "${signer% *}" != never ] && [ "${signer% *}" -lt $(($(date -u +%s) + (days + 14) * 86400)) ]; then
        die "the key $1 signs with ${signer#* }, which expires on $(date -u -d "@${signer% *}" +%F), before the metadata signed now ($days days) and a margin of 14 days run out: $extend"
    fi
    echo "$signer"
}
info=$(key_ends "$key")
ends=${info% *} signer=${info#* }
if [ -n "$next" ]; then
    info=$(key_ends "$next")
    next_signer=${info#* }
fi
# How gpg, and rpmsign through it, are given the passphrase: from the file
# by loopback, or by gpg-agent's pinentry on this terminal.
unlock=()
if [ -n "$passphrase" ]; then
    unlock=(--pinentry-mode loopback --passphrase-file "$passphrase")
elif [ -t 0 ]; then
    GPG_TTY=$(tty)
    export GPG_TTY
fi
# A signature now, which also has gpg-agent keep the passphrase for the
# rest: without a terminal or the file, a key with one stops here, saying so.
probe=("${unlock[@]}")
[ -n "$passphrase" ] || [ -t 0 ] || probe=(--pinentry-mode error)
if ! echo | gpg --batch --yes --local-user "$signer!" ${next:+--local-user "$next_signer!"} "${probe[@]}" -o "$tmp/probe.sig" --sign 2>"$tmp/probe.log"; then
    cat "$tmp/probe.log" >&2
    [ -z "$passphrase" ] || die "the key $key${next:+ or $next} does not sign with the passphrase of $passphrase"
    die "the key $key${next:+ or $next} needs its passphrase: run release/sign.sh on a terminal, or give it with --passphrase-file FILE"
fi
if [ $renew = yes ]; then
    [ -f build/signed/SHA256SUMS.asc ] && summed build/signed ||
        die "build/signed is not a whole signed release: sign one first"
else
    summed "$release" ||
        die "$release is not a whole release (sha256sum -c SHA256SUMS fails): make it with release/build.sh"
    [ "$(cd "$release" && printf '%s\n' * | grep -vx SHA256SUMS)" = "$(cut -d' ' -f3- "$release/SHA256SUMS")" ] ||
        die "$release holds other files than its SHA256SUMS lists"
fi

# Each builder is named by the fingerprint of their key, in lower case as
# in-toto has it, and their link is the one of its first 8 digits.
fingerprints=()
for builder in ${builders//,/ }; do
    found=$(key_fingerprint "$builder")
    [ -n "$found" ] || die "no key '$builder' in $releaser_home, for --builders"
    fingerprints+=("${found,,}")
done
((${#fingerprints[@]} >= threshold)) || [ -z "$links" ] ||
    die "--threshold $threshold is more than the ${#fingerprints[@]} builders"

# Prints the primary fingerprint of the key that made the good signature
# $1 of the file $2, where that key is one of those given or one whose
# secret this keyring holds; fails otherwise.
signed_by() { # signature file key...
    local by
    by=$(gpg --batch --status-fd 1 --verify "$1" "$2" 2>/dev/null | awk '$2 == "VALIDSIG" { print $12; exit }' || true)
    [ -n "$by" ] || return 1
    shift 2
    grep -qxF "$by" <<<"$(printf '%s\n' "$@")" || gpg --batch --list-secret-keys -- "$by" >/dev/null 2>&1 || return 1
    echo "$by"
}

# The keys of the keyring packages users hold: build/signed's, on renewal,
# or the folder's, signed by a key of this keyring's; none before the
# first.
fingerprint=$(key_fingerprint "$key" secret)
# containers/image, as Debian 12 has it, takes a simple signing signature
# by the key's primary key alone: one by its subkey is "not accepted".
[ -z "$image" ] || [ "$signer" = "$fingerprint" ] ||
    die "the key $key signs with its subkey $signer, whose image signatures Debian 12's skopeo and podman refuse: sign with a key whose primary key signs, or without --image"
held="build/signed/apt/pool/main/$name-archive-keyring_*_all.deb"
[ $renew = yes ] || held=${onto:+$onto/$name-archive-keyring.deb}
held=$(compgen -G "$held" | head -n 1 || true)
users_keys=''
if [ -n "$held" ]; then
    [ $renew = yes ] || signed_by "$held.asc" "$held" >/dev/null ||
        die "$held is not signed by a key whose secret $releaser_home holds: it is not the keyring package published"
    users_keys=$(dpkg-deb --fsys-tarfile "$held" | tar -xO "./usr/share/keyrings/$name-archive-keyring.pgp" |
        gpg --batch --with-colons --show-keys 2>/dev/null | primaries) ||
        die "$held is not the keyring package it is named"
fi
# Users trust only the keys they hold: a key of none, but one brought in by
# --next-key before, would cut every one of them off, so it is refused
# unless the releaser says that is meant, the old key being lost.
if [ -n "$users_keys" ] && ! grep -qxF "$fingerprint" <<<"$users_keys"; then
    lost="every user's apt, dnf and zypper then refuses the repositories (NO_PUBKEY, Bad GPG signature, signed with an unknown key) until set up again from the new KEY.asc (docs/INSTALL.md)"
    [ $overlap = no ] ||
        die "the keyring packages users hold ($held) have no key $fingerprint: bring it in first with --next-key $key, signing with the key they hold (docs/RELEASING.md), or, where that key is lost, sign with --new-key-without-overlap, after which $lost"
    echo "$0: signing with $fingerprint, which the keyring packages users hold lack, as --new-key-without-overlap says: $lost" >&2
fi

# Stops unless the file $1, read from the folder (or copied from it), is
# the file $2 that the release $3's signed SHA256SUMS names.
as_recorded() { # file name version
    [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$(sum_of "$2" "$onto/releases/$3/SHA256SUMS")" ] ||
        die "$1 is not the $2 that $onto/releases/$3/SHA256SUMS names: it is not what $3 published"
}

# Every release's SHA256SUMS there is signed by a key users hold, or one
# of this keyring's, and every file taken from it, its packages, wheels,
# sdist and releases/VERSION/, is as that SHA256SUMS says (and checked
# again once copied); WITHDRAWN lists versions. Checked before anything is
# made of it.
if [ -n "$onto" ]; then
    [ ! -f "$onto/WITHDRAWN" ] || ! odd=$(grep -m 1 -nvE '^[0-9][0-9A-Za-z.+~-]*$' "$onto/WITHDRAWN") ||
        die "$onto/WITHDRAWN has a line that is not a version ($odd): it is not the one this release published"
    for v in $(releases_in "$onto"); do
        [ "$v" != "$version" ] || continue
        record=$onto/releases/$v/SHA256SUMS
        [ -f "$record" ] && [ -f "$record.asc" ] || die "$onto/releases/$v has no SHA256SUMS and SHA256SUMS.asc"
        # shellcheck disable=SC2086 # the keys, a word each
        signed_by "$record.asc" "$record" "$fingerprint" ${next:+"$(key_fingerprint "$next" secret)"} $users_keys >/dev/null ||
            die "$record is not signed by a key users hold: it is not a release this folder published"
        for file in "$onto/apt/pool/main/${name}_${v/-/\~}_"*.deb "$onto/rpm/$name-${v/-/\~}-"*.rpm \
            "$onto/${name//-/_}-$(pep440 "$v")"{-*.whl,.tar.gz}; do
            [ ! -e "$file" ] || as_recorded "$file" "${file##*/}" "$v"
        done
        (cd "$onto/releases/$v" && find . -type f ! -name 'SHA256SUMS*' -printf '%P\n') | while read -r file; do
            as_recorded "$onto/releases/$v/$file" "$file" "$v"
        done
    done
fi

rm -rf "$out"
gpg=(gpg --batch --yes --local-user "$signer!" "${unlock[@]}")
# APT's metadata is signed by the next key too, while users' keyring
# packages take it over; the rest by the key alone: zypper refuses a
# repomd.xml signed by a key it does not know yet beside one it trusts.
meta=("${gpg[@]}" ${next:+--local-user "$next_signer!"})
now=$(date -u +%s)
keys=("$fingerprint")
[ -z "$next" ] || keys+=("$(key_fingerprint "$next" secret)")
# The layout is valid for a year, or until the key that signs it expires.
layout_ends=$((now + 365 * 86400))
[ "$ends" = never ] || [ "$ends" -ge "$layout_ends" ] || layout_ends=$ends

# APT's Release, of one suite, stable, of one component, main, for every
# architecture of the .debs, dated now and valid for the days given; signed
# inline (InRelease) and apart (Release.gpg).
apt_release() {
    local dists=$out/apt/dists/stable architectures
    architectures=$(cd "$dists/main" && ls -d binary-* | sed 's/^binary-//' | tr '\n' ' ')
    rm -rf "$dists"/{Release,InRelease,Release.gpg} "$dists"/main/binary-*/by-hash
    # Clients fetch the indexes by their hash, so a new Release and the
    # indexes it names are never seen beside the old ones.
    (cd "$dists" && apt-ftparchive \
        -o APT::FTPArchive::DoByHash=true -o APT::FTPArchive::Release::Acquire-By-Hash=yes \
        -o APT::FTPArchive::Release::Origin="$name" -o APT::FTPArchive::Release::Label="$name" \
        -o APT::FTPArchive::Release::Suite=stable -o APT::FTPArchive::Release::Codename=stable \
        -o APT::FTPArchive::Release::Components=main \
        -o APT::FTPArchive::Release::Architectures="${architectures% }" \
        -o APT::FTPArchive::Release::ValidTime=$((days * 86400)) \
        release .) >"$tmp/Release"
    mv "$tmp/Release" "$dists/Release"
    step "signing the APT repository" "${meta[@]}" --clearsign -o "$dists/InRelease" "$dists/Release"
    step "signing the APT repository" "${meta[@]}" --armor --detach-sign -o "$dists/Release.gpg" "$dists/Release"
}

# dnf's metadata of the signed RPMs, made by createrepo_c (anew from the
# packages, but for their checksums, on renewal), and repomd.xml signed
# apart.
rpm_metadata() {
    step "createrepo_c" createrepo_c --quiet --revision "$now" ${1+"$1"} "$out/rpm"
    step "signing the dnf repository" "${gpg[@]}" --armor --detach-sign \
        -o "$out/rpm/repodata/repomd.xml.asc" "$out/rpm/repodata/repomd.xml"
}

# The SBOM $1 of an RPM, for the RPM $2 it is once signed: the signed file's
# SHA-256 and SHA-512, and the unsigned one's SHA-256, with the header and
# payload digests that the signature leaves as they were; a new version of
# the same BOM.
signed_sbom() { # sbom rpm
    local unsigned=${1%.cdx.json}
    jq --arg name "$name" --arg sha256 "$(sha256sum <"$2" | cut -d' ' -f1)" \
        --arg sha512 "$(sha512sum <"$2" | cut -d' ' -f1)" \
        --arg unsigned "$(sha256sum <"$unsigned" | cut -d' ' -f1)" \
        --arg header "$(rpm -qp --nosignature --qf '%{SHA256HEADER}' "$unsigned")" \
        --arg payload "$(rpm -qp --nosignature --qf '%{PAYLOADDIGEST}' "$unsigned")" '
        .version += 1
        | .metadata.component.hashes = [{alg: "SHA-256", content: $sha256}, {alg: "SHA-512", content: $sha512}]
        | .metadata.component.properties += [
            {name: "\($name):unsigned:sha256", value: $unsigned},
            {name: "\($name):unsigned:rpm-header-sha256", value: $header},
            {name: "\($name):unsigned:rpm-payload-digest", value: $payload}]' "$1"
}

# The image's signatures, made before it is pushed: the archive is the
# reproducible build's, so the digests the registry will have are known.
# Each manifest, the index's and each platform's (which a pull of one
# platform checks), is signed for every tag publish.py pushes, by the
# primary key (checked above), in the folder a lookaside store reads.
image_signatures() {
    local digests digest folder n tag tags
    tags=$(image_tags "$version")
    digests=$(image_manifests "$release/$name-$version-oci.tar" "$version" "$tmp/manifests")
    for digest in $digests; do
        folder=$out/signatures/${image#*/}@sha256=${digest#sha256:}
        mkdir -p "$folder"
        n=0
        for tag in $tags; do
            n=$((n + 1))
            step "signing the image" skopeo standalone-sign ${passphrase:+--passphrase-file "$passphrase"} \
                -o "$folder/signature-$n" "$tmp/manifests/${digest#sha256:}.json" "$image:$tag" "$fingerprint"
        done
    done
}

# The index of every architecture's .debs in the pool.
apt_indexes() {
    local arch
    rm -rf "$out/apt/dists"
    # A package of every architecture, all, is in each one's index.
    for arch in $(for deb in "$out"/apt/pool/main/*.deb; do dpkg-deb -f "$deb" Architecture; done | sort -u | grep -vx all); do
        mkdir -p "$out/apt/dists/stable/main/binary-$arch"
        (cd "$out/apt" && apt-ftparchive --arch "$arch" packages pool/main) \
            >"$out/apt/dists/stable/main/binary-$arch/Packages"
        gzip -9nk "$out/apt/dists/stable/main/binary-$arch/Packages"
    done
}

# pip's simple index of every release's wheels and sdist, beside which it
# is published, with their metadata (release/simple.py): each file by the
# checksum its release signed.
pip_index() {
    local v py file
    rm -f "$out"/*.metadata
    for v in $(published; echo "$version"); do
        py=$(pep440 "$v")
        for file in "$out/${name//-/_}-$py"{-*.whl,.tar.gz} "$onto/${name//-/_}-$py"{-*.whl,.tar.gz}; do
            [ -f "$file" ] || continue
            case $file in
            "$out"/*) echo "$v $(sha256sum <"$file" | cut -d' ' -f1) $file" ;;
            *) echo "$v $(sum_of "${file##*/}" "$onto/releases/$v/SHA256SUMS") $file" ;;
            esac
        done
    done >"$tmp/distributions"
    step "writing pip's simple index" /usr/bin/python3 "$top/release/simple.py" "$out" "$name" "$out/WITHDRAWN" \
        "$tmp/distributions"
}

# The releases DIR has, oldest first.
published() {
    [ -n "$onto" ] || return 0
    releases_in "$onto" | grep -vxF "$version" || true
}

rpm_sign() { # rpm...
    step "signing the RPMs" rpmsign --addsign --define "_gpg_name $signer!" --define "__gpg /usr/bin/gpg" \
        --define "_gpg_sign_cmd_extra_args --batch ${unlock[*]}" "$@"
}

# The keys, for users to take: KEY.asc, and the keyring packages at the
# version $1, in the repositories and among the downloads by names that
# stay (release/keyrings.py); and the same in keys/VERSION/, with their
# SHA256SUMS signed, which is never replaced, so that a user fetching a
# file and its signature never gets one of each of two versions.
keyring_packages() { # version
    local deb=$name-archive-keyring_$1_all.deb rpm=$name-release-${1//-/\~}-1.noarch.rpm
    export_keys --armor "${keys[@]}" >"$out/KEY.asc"
    rm -f "$out/apt/pool/main/$name-archive-keyring_"*.deb "$out/rpm/$name-release-"*.rpm
    /usr/bin/python3 release/keyrings.py "$tmp" "$url" "$1" "$now" "${keys[@]}" ||
        die "the keyring packages can't be made (above)"
    rpm_sign "$tmp/$rpm"
    mv "$tmp/$deb" "$out/apt/pool/main"
    mv "$tmp/$rpm" "$out/rpm"
    cp "$out/apt/pool/main/$deb" "$out/$name-archive-keyring.deb"
    cp "$out/rpm/$rpm" "$out/$name-release.noarch.rpm"
    for file in "$name-archive-keyring.deb" "$name-release.noarch.rpm"; do
        step "signing $file" "${gpg[@]}" --armor --detach-sign -o "$out/$file.asc" "$out/$file"
    done
    rm -rf "$out/keys"
    mkdir -p "$out/keys/$1"
    cp "$out/KEY.asc" "$out/$name-archive-keyring.deb"{,.asc} "$out/$name-release.noarch.rpm"{,.asc} "$out/keys/$1"
    (cd "$out/keys/$1" && sha256sum -- * >SHA256SUMS)
    step "signing keys/$1/SHA256SUMS" "${gpg[@]}" --armor --detach-sign -o "$out/keys/$1/SHA256SUMS.asc" \
        "$out/keys/$1/SHA256SUMS"
}

# Adds to the keys users are given (the key, the next one) each key that
# signed an RPM the repository lists, which dnf needs to install it, and
# makes their keyring packages: anew, at the release's version, or on
# renewal, where they are not those the keyring packages have (a key
# extended or added), at VERSION+kTIME, which comes after it, so that they
# reach users as an upgrade. A renewal given no --url keeps the address
# the keyring packages have.
keys_for_users() {
    local current by found
    for by in $(find "$out/rpm" -maxdepth 1 -name '*.rpm' ! -name "$name-release-*" \
        -exec rpm -qp --qf '%{RSAHEADER:pgpsig}\n%{DSAHEADER:pgpsig}\n' {} + 2>/dev/null |
        sed -n 's/.*Key ID \([0-9a-f]*\)$/\1/p' | sort -u); do
        found=$(key_fingerprint "$by")
        [ -n "$found" ] || die "the repository's RPMs are signed by the key $by, which $releaser_home lacks: import its public key"
        [[ " ${keys[*]} " = *" $found "* ]] || keys+=("$found")
    done
    if [ $renew = no ]; then
        keyring_packages "$debversion"
        return
    fi
    current=$(ls "$out/apt/pool/main/$name-archive-keyring_"*_all.deb 2>/dev/null | head -n 1 || true)
    if [ -n "$current" ] && cmp -s <(export_keys "${keys[@]}") \
        <(dpkg-deb --fsys-tarfile "$current" | tar -xO "./usr/share/keyrings/$name-archive-keyring.pgp"); then
        return
    fi
    [ -n "$url" ] || [ -z "$current" ] || url=$(dpkg-deb --fsys-tarfile "$current" |
        tar -xO "./etc/apt/sources.list.d/$name.sources" | sed -n 's|^URIs: \(.*/\)apt$|\1|p')
    [ -n "$url" ] || die "--url is needed: the address the downloads are published at"
    keyring_packages "$debversion+k$(date -u -d "@$now" +%Y%m%d%H%M%S)"
}

# The packages of every release DIR has, beside this one's, but those
# withdrawn, whose record WITHDRAWN goes on from release to release.
merge_releases() {
    local v file
    { cat "$onto/WITHDRAWN" "$out/WITHDRAWN" 2>/dev/null || true; [ -z "$withdraw" ] || echo "$withdraw"; } |
        sed '/^$/d' | sort -u >"$tmp/WITHDRAWN"
    rm -f "$out/WITHDRAWN"
    [ ! -s "$tmp/WITHDRAWN" ] || cp "$tmp/WITHDRAWN" "$out/WITHDRAWN"
    for v in $(published); do
        grep -qxF "$v" "$tmp/WITHDRAWN" && continue
        for file in "$onto/apt/pool/main/${name}_${v/-/\~}_"*.deb; do
            [ ! -f "$file" ] || { cp -n "$file" "$out/apt/pool/main/" && as_recorded "$out/apt/pool/main/${file##*/}" "${file##*/}" "$v"; }
        done
        for file in "$onto/rpm/$name-${v/-/\~}-"*.rpm; do
            [ ! -f "$file" ] || { cp -n "$file" "$out/rpm/" && as_recorded "$out/rpm/${file##*/}" "${file##*/}" "$v"; }
        done
    done
    while read -r v; do
        rm -f "$out/apt/pool/main/${name}_${v/-/\~}_"*.deb "$out/rpm/$name-${v/-/\~}-"*.rpm
    done <"$tmp/WITHDRAWN"
}

# This release withdrawn, the files without a version are the highest
# remaining release's again.
go_back() {
    local back file
    if grep -qxF "$version" "$tmp/WITHDRAWN"; then
        back=$(published | grep -vxFf "$tmp/WITHDRAWN" | tail -n 1 || true)
        [ -n "$back" ] || die "withdrawing $version leaves no release of $onto to go back to"
        (cd "$out/releases/$version" && find . -type f ! -name 'SHA256SUMS*' -printf '%P\n') |
            while read -r file; do rm -f "$out/$file"; done
        (cd "$onto/releases/$back" && find . -type f ! -name 'SHA256SUMS*' -printf '%P\n') |
            while read -r file; do
                mkdir -p "$(dirname "$out/$file")"
                cp "$onto/releases/$back/$file" "$out/$file"
                as_recorded "$out/$file" "$file" "$back"
            done
    fi
}

# The repositories, listing every release DIR has and this one but those
# withdrawn, with the keys users are given, indexed and signed.
repositories() {
    merge_releases
    go_back
    [ -n "$(ls "$out"/apt/pool/main)" ] || die "withdrawing leaves the repositories empty"
    keys_for_users
    apt_indexes
    apt_release
    rpm_metadata ${1+"$1"}
    pip_index
}

if [ $renew = yes ]; then
    cp -a build/signed "$out"
    repositories --update
else
    mkdir -p "$out/apt/pool/main" "$out/rpm"
    # Every file of the release, as it is published: the RPMs signed, the
    # same files in the dnf repository and among the downloads.
    cp "$release"/*.rpm "$out/rpm"
    rpm_sign "$out"/rpm/*.rpm
    for file in "$release"/*; do
        case $file in
        */SHA256SUMS) ;;
        *.rpm) cp "$out/rpm/${file##*/}" "$out" ;;
        *.rpm.cdx.json) signed_sbom "$file" "$out/rpm/$(basename "$file" .cdx.json)" >"$out/${file##*/}" ;;
        *) cp "$file" "$out" ;;
        esac
    done
    cp "$release"/*.deb "$out/apt/pool/main"
    [ -z "$image" ] || image_signatures
    repositories
    # The notes for the release page: the changelog's top entry, the key's
    # fingerprint, and how to check the downloads with them.
    {
        echo "# $name $version"
        echo
        changes
        echo
        echo "The downloads are signed with the OpenPGP key KEY.asc, whose fingerprint is"
        echo
        echo "    $fingerprint"
        echo
        echo "Check that \`gpg --show-keys KEY.asc\` shows that fingerprint, import the"
        echo "key, then check the downloads:"
        echo
        echo "    gpg --import KEY.asc"
        echo "    gpg --verify SHA256SUMS.asc SHA256SUMS"
        echo "    sha256sum -c --ignore-missing SHA256SUMS"
        echo
        echo "Each download also has its own signature, FILE.asc (gpg --verify FILE.asc"
        echo "FILE). For packagers: the source is $name-$version.tar.gz, with its"
        echo "signature beside it, and KEY.asc is what debian/upstream/signing-key.asc,"
        echo "validpgpkeys and %{gpgverify} take; packaging/ has recipes that build it."
        echo
        echo "To take $name from the APT or RPM repository, check and install"
        echo "$name-archive-keyring.deb (apt) or $name-release.noarch.rpm (dnf,"
        echo "zypper), which keep the keys up to date: docs/INSTALL.md says how."
        echo "keys/$debversion/ holds them with KEY.asc and their signed SHA256SUMS,"
        echo "never replaced, as releases/$version/ holds this release's own."
        if [ -n "$image" ]; then
            echo
            echo "The image, $image:$version, is signed with the same key in"
            echo "signatures/, which podman, CRI-O and skopeo check under the"
            echo "registries.d file and policy.json that docs/INSTALL.md gives."
        fi
        if [ -n "$next" ]; then
            echo
            echo "The repositories are moving to a new key, which KEY.asc and those"
            echo "packages hold too: its fingerprint is"
            echo
            echo "    ${keys[1]}"
        fi
    } >"$out/NOTES.md"
    # How to report a flaw, which the download page links.
    cp SECURITY.md "$out"
    /usr/bin/python3 release/recipes.py "$release" "$url" "$fingerprint" "$out" ||
        die "the packagers' recipes can't be written (above)"
fi

# The builders' links, and the layout that says how many must agree.
if [ -n "$links" ]; then
    mkdir -p "$out/in-toto"
    # Each link also where apt-transport-in-toto fetches it, the builder's
    # folder being a rebuilder's address: sources/NAME/VERSION/metadata, by
    # the name and version of the .deb apt downloads, which the link names
    # among its products.
    provenance=()
    for found in "${fingerprints[@]}"; do
        [ ! -f "$links/build.${found:0:8}.intoto.json" ] || provenance+=("$found")
        [ -f "$links/build.${found:0:8}.link" ] || continue
        cp "$links/build.${found:0:8}.link" "$out/in-toto"
        mkdir -p "$out/in-toto/rebuilders/${found:0:8}/sources/$name/${version/-/\~}"
        cp "$links/build.${found:0:8}.link" "$out/in-toto/rebuilders/${found:0:8}/sources/$name/${version/-/\~}/metadata"
    done
    if [ ${#provenance[@]} != 0 ]; then
        for found in "${provenance[@]}"; do cat "$links/build.${found:0:8}.intoto.json"; done \
            >"$out/$name-$version.intoto.jsonl"
        gpg --batch --armor --export "${provenance[@]}" >"$out/in-toto/builders.asc"
        cp "$top/release/provenance.py" "$out/in-toto/provenance.py"
    fi
    # The release it is of: its source tarball, and its RPMs as built.
    for file in "$release"/*.rpm; do
        echo "${file##*/} $(rpm -qp --nosignature --qf '%{SHA256HEADER} %{PAYLOADDIGEST}' "$file")"
    done >"$tmp/rpms"
    # The files of the releases published before, which stay beside it:
    # each one's record, the files its SHA256SUMS names by its version, and
    # its packages in the repositories.
    for v in $(published); do
        (cd "$onto" && find "releases/$v" -type f)
        { cut -d' ' -f3- "$onto/releases/$v/SHA256SUMS" | grep -F -- "$v" || true; }
        (cd "$onto" && compgen -G "apt/pool/main/${name}_${v/-/\~}_*.deb"; compgen -G "rpm/$name-${v/-/\~}-*.rpm" || true)
    done >"$tmp/others"
    step "writing the in-toto layout" /usr/bin/python3 "$top/release/layout.py" \
        "${fingerprint,,}" "$threshold" "$(date -u -d "@$layout_ends" +%FT%TZ)" "$out/in-toto/root.layout" \
        "$name" "$version" "$(sum_of "$name-$version.tar.gz" "$release/SHA256SUMS")" "$tmp/rpms" "$tmp/others" \
        "${fingerprints[@]}"
    cat >>"$out/NOTES.md" <<EOF

The release was also made by $threshold or more of its ${#fingerprints[@]} builders, each on a
machine of their own, to the same files; in-toto/ holds what each recorded,
and the layout, signed with KEY.asc. With Debian's in-toto, in the folder of
the downloads, with KEY.asc imported:

    in-toto-verify --layout in-toto/root.layout --link-dir in-toto --gpg ${fingerprint,,}

It passes only if releases/$version/SHA256SUMS is signed with that key
and names this release's source, every file there is as it says, the
builders agree, and each download is a file they made, but for the signed
RPMs, which must hold the header and payload of the RPMs they made; it
needs gpg and rpm, and writes downloads.link and rpms.link, what it found.
That key is the one that signed this release, also once the repositories
have moved to another: releases/$version/ is never signed again.

apt checks each .deb as it downloads it with apt-transport-in-toto, set
up as docs/INSTALL.md says, with in-toto/apt.layout and the builders'
folders:

$(for found in "${fingerprints[@]}"; do echo "    ${url}in-toto/rebuilders/${found:0:8}"; done)
EOF
    [ ${#provenance[@]} = 0 ] || cat >>"$out/NOTES.md" <<EOF

$name-$version.intoto.jsonl holds their SLSA provenance (in-toto
Statements v1 in DSSE envelopes), each signed with that builder's key,
which in-toto/builders.asc holds. With python3, gpg and rpm, in the folder
of the downloads:

    python3 in-toto/provenance.py verify $name-$version.intoto.jsonl in-toto/builders.asc ${provenance[*]}

It passes only if each of those builders signed a statement there and every
file it names is here as they made it (a signed RPM with the header and
payload they made; its SBOM, which names the signed file, is signed here).
EOF
elif [ $renew = no ]; then
    cat >>"$out/NOTES.md" <<EOF

The release was signed without its builders' records: it has no in-toto/,
and in-toto-verify can't check it.
EOF
fi

# Each file published, signed apart: but the repositories' (pip's metadata
# files among them, which its index names by their SHA-256) and the links,
# signed in their own way, the signatures themselves, and the debian/
# folder of the recipes, which a packager copies whole into the source.
if [ $renew = no ]; then
    (cd "$out" && find . -type f ! -name '*.asc' ! -name SHA256SUMS ! -path './apt/*' ! -path './rpm/*' \
        ! -path './simple/*' ! -name '*.metadata' ! -path './keys/*' ! -name WITHDRAWN ! -path './in-toto/*' \
        ! -path './packaging/debian/*' ! -path './signatures/*' \
        ! -name "$name-archive-keyring.deb" ! -name "$name-release.noarch.rpm" |
        sed 's|^\./||' | sort) >"$tmp/unsigned"
    while read -r file; do
        "${gpg[@]}" --armor --detach-sign -o "$out/$file.asc" "$out/$file" 2>"$tmp/sign.log" ||
            { cat "$tmp/sign.log" >&2; die "signing $file failed (above)"; }
    done <"$tmp/unsigned"
    # The release's own record, kept beside the later ones: its downloads'
    # checksums, signed, and its files that have no version in their names,
    # which a later release replaces; but the keys, which are always the
    # newest, and the image's signatures, signed themselves, by digest.
    mkdir -p "$out/releases/$version"
    (cd "$out" && find . -type f ! -path './apt/*' ! -path './rpm/*' ! -path './simple/*' ! -name '*.metadata' \
        ! -path './releases/*' ! -path './keys/*' ! -path './signatures/*' ! -name WITHDRAWN ! -name KEY.asc \
        ! -name "$name-archive-keyring.deb*" ! -name "$name-release.noarch.rpm*" |
        sed 's|^\./||' | sort) >"$tmp/record"
    (cd "$out" && xargs -d '\n' sha256sum -- <"$tmp/record") >"$out/releases/$version/SHA256SUMS"
    step "signing SHA256SUMS" "${gpg[@]}" --armor --detach-sign -o "$out/releases/$version/SHA256SUMS.asc" \
        "$out/releases/$version/SHA256SUMS"
    { grep -vF -- "$version" "$tmp/record" || true; } | while read -r file; do
        mkdir -p "$(dirname "$out/releases/$version/$file")"
        cp "$out/$file" "$out/releases/$version/$file"
    done
fi

# The download page, of every release the folder has and this one, which
# a visitor and uscan read; renewed without the folder, the page stays.
if [ $renew = no ] || [ -n "$onto" ] || [ ! -f "$out/index.html" ]; then
    [ ! -f "$out/index.html" ] || cp "$out/index.html" "$tmp/index.before"
    # shellcheck disable=SC2046 # the versions, a word each
    step "writing the download page" /usr/bin/python3 "$top/release/page.py" "$out/index.html" "$top/targets" \
        "$top/release/changelog" "$out/WITHDRAWN" "$name" "$summary" "$description" "$(IFS=, && echo "${keys[*]}")" \
        "$out" ${onto:+"$onto"} -- $({ published; echo "$version"; } | in_order)
    # Signed apart as every download is; where it is as it was, its
    # signature stays.
    cmp -s "$out/index.html" "$tmp/index.before" && [ -f "$out/index.html.asc" ] ||
        step "signing index.html" "${gpg[@]}" --armor --detach-sign -o "$out/index.html.asc" "$out/index.html"
fi

# The checksums of every file published, signed.
(cd "$out" && find . -type f ! -name SHA256SUMS ! -name SHA256SUMS.asc | sed 's|^\./||' | sort |
    xargs sha256sum --) >"$tmp/SHA256SUMS"
mv "$tmp/SHA256SUMS" "$out/SHA256SUMS"
step "signing SHA256SUMS" "${gpg[@]}" --armor --detach-sign -o "$out/SHA256SUMS.asc" "$out/SHA256SUMS"

# Verified as a user would, in a copy of what is published.
if [ -n "$links" ]; then
    # dnf's metadata in a folder of its own, through the link, as
    # release/publish.py lays it out.
    cp -a "$out" "$tmp/verify"
    repodata=$(repodata_id "$tmp/verify/rpm/repodata")
    mv "$tmp/verify/rpm/repodata" "$tmp/verify/rpm/$repodata"
    ln -s "$repodata" "$tmp/verify/rpm/repodata"
    (cd "$tmp/verify" && step "in-toto-verify" in-toto-verify --layout in-toto/root.layout \
        --link-dir in-toto --gpg "${fingerprint,,}" --gpg-home "$GNUPGHOME")
    [ ${#provenance[@]} = 0 ] || (cd "$tmp/verify" && step "checking the provenance" /usr/bin/python3 in-toto/provenance.py \
        verify "$name-$version.intoto.jsonl" in-toto/builders.asc "${provenance[@]}")
fi

replace "$out" build/signed
echo "build/signed, signed by $fingerprint: the release, apt/, rpm/, NOTES.md, SHA256SUMS.asc"
