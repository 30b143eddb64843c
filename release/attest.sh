#!/usr/bin/env bash
# Makes the release, as release/build.sh does, and records it as the in-toto
# step "build", signed by the builder's OpenPGP key KEY: its link,
# build/build.KEYID.link, names with their SHA-256 the files the release is
# built from (the committed files, or outside a checkout every file but
# COMMIT and SOURCE_DATE_EPOCH, which say which commit they are and its
# time) and every file it made in build/dist, and holds what the build
# printed. It also writes build/build.KEYID.intoto.json, the release's
# SLSA provenance in a DSSE envelope signed with KEY (release/provenance.py).
# Builders who each make the
# same commit's release on machines of their own and send in their links
# let a user check, with the layout that release/sign.py publishes beside
# them, that enough of them made the very files published.
#
# usage: release/attest.sh KEY
# KEY names a secret key of the keyring in GNUPGHOME (or ~/.gnupg).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
cd "$top"
. release/lib.sh

[ $# = 1 ] && [ "${1#-}" = "$1" ] || die "usage: release/attest.sh KEY"
needs in-toto gnupg
# in-toto finds a key by its id in lower case only.
key=$(key_fingerprint "$1" secret)
key=${key,,}
[ -n "$key" ] || die "no secret key '$1' in ${GNUPGHOME:-~/.gnupg}: name one that gpg --list-secret-keys shows"
mapfile -d '' materials < <(sources | grep -zvxE 'COMMIT|SOURCE_DATE_EPOCH')
mkdir -p build
link=build/build.${key:0:8}.link
rm -f "$link" "${link%.link}.intoto.json"
# in-toto-run kills what it runs after 10 seconds unless told otherwise; a
# release takes minutes.
IN_TOTO_LINK_CMD_EXEC_TIMEOUT=7200 in-toto-run --step-name build --record-streams \
    --gpg "$key" ${GNUPGHOME:+--gpg-home "$GNUPGHOME"} --metadata-directory build \
    --materials "${materials[@]}" --products build/dist -- bash release/build.sh
# in-toto names the link by the key that signed it, and the layout finds it
# by the builder's key: a signing subkey would not do.
[ -f "$link" ] || die "in-toto-run made no $link: is $key's signing key a subkey? sign with the primary key"
# in-toto-run records a failed build as it does one that worked, and
# build/dist would then be the last release, not this one.
jq -e '.signed.byproducts["return-value"] == 0' "$link" >/dev/null || { rm -f "$link"; die "the release failed"; }
facts
/usr/bin/python3 release/provenance.py make "$key" "$name" "$version" "${link%.link}.intoto.json"
echo "$link, ${link%.link}.intoto.json: the release in build/dist, as $key made it"
