#!/usr/bin/env bash
# Signs the release in RELEASE (build/dist unless named) with the
# releaser's OpenPGP key and makes
# the repositories users install from, in build/signed: SHA256SUMS and its
# detached signature SHA256SUMS.asc, the public key KEY.asc, an APT
# repository of the .debs (apt/) and a dnf repository of the RPMs, signed
# (rpm/), each with the key. Signatures carry the time they are made, so
# this comes after the reproducible build and nothing of it is compared.
#
# usage: dist/sign.sh KEY [RELEASE]
# KEY names a secret key of the keyring in GNUPGHOME (or ~/.gnupg).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
cd "$top"
. dist/lib.sh
# SHA256SUMS is in the C locale's order, and so is every list compared with
# it.
export LC_ALL=C
facts

usage="usage: dist/sign.sh KEY [RELEASE]"
case ${1-} in
--help | -h) echo "$usage" && exit 0 ;;
esac
[ $# = 1 ] || [ $# = 2 ] || die "$usage"
key=$1 release=${2:-build/dist}
list=$(packages sign)
needs $list
export GNUPGHOME=${GNUPGHOME:-$HOME/.gnupg}
[ -d "$GNUPGHOME" ] && [ -r "$GNUPGHOME" ] && [ -x "$GNUPGHOME" ] ||
    die "GNUPGHOME ($GNUPGHOME) is not a folder gpg can read"
gpg --batch --list-secret-keys -- "$key" >/dev/null 2>&1 ||
    die "no secret key '$key' in $GNUPGHOME: name one that gpg --list-secret-keys shows"
[ -f "$release/SHA256SUMS" ] && (cd "$release" && sha256sum --quiet --strict -c SHA256SUMS) ||
    die "$release is not a whole release (sha256sum -c SHA256SUMS fails): make it with dist/build.sh"
[ "$(cd "$release" && printf '%s\n' * | grep -vx SHA256SUMS)" = "$(cut -d' ' -f3- "$release/SHA256SUMS")" ] ||
    die "$release holds other files than its SHA256SUMS lists"

out=build/signed.new tmp=$(mktemp -d)
trap 'rm -rf "$out" "$tmp"' EXIT
rm -rf "$out"
mkdir -p "$out"
gpg=(gpg --batch --yes --local-user "$key")

cp "$release/SHA256SUMS" "$out"
step "signing SHA256SUMS" "${gpg[@]}" --armor --detach-sign -o "$out/SHA256SUMS.asc" "$out/SHA256SUMS"
step "exporting the public key" gpg --batch --armor -o "$out/KEY.asc" --export "$key"

# APT: one suite, stable, of one component, main, for every architecture of
# the .debs; Release signed inline (InRelease) and apart (Release.gpg).
apt=$out/apt
mkdir -p "$apt/pool/main"
cp "$release"/*.deb "$apt/pool/main"
architectures=$(for deb in "$apt"/pool/main/*.deb; do dpkg-deb -f "$deb" Architecture; done | sort -u)
for arch in $architectures; do
    mkdir -p "$apt/dists/stable/main/binary-$arch"
    (cd "$apt" && apt-ftparchive --arch "$arch" packages pool/main) >"$apt/dists/stable/main/binary-$arch/Packages"
    gzip -9nk "$apt/dists/stable/main/binary-$arch/Packages"
done
(cd "$apt/dists/stable" && apt-ftparchive \
    -o APT::FTPArchive::Release::Origin="$name" -o APT::FTPArchive::Release::Label="$name" \
    -o APT::FTPArchive::Release::Suite=stable -o APT::FTPArchive::Release::Codename=stable \
    -o APT::FTPArchive::Release::Components=main \
    -o APT::FTPArchive::Release::Architectures="$(echo $architectures)" \
    -o APT::FTPArchive::Release::Date="$(date -u -R)" release .) >"$tmp/Release"
mv "$tmp/Release" "$apt/dists/stable/Release"
step "signing the APT repository" "${gpg[@]}" --clearsign -o "$apt/dists/stable/InRelease" "$apt/dists/stable/Release"
step "signing the APT repository" "${gpg[@]}" --armor --detach-sign -o "$apt/dists/stable/Release.gpg" "$apt/dists/stable/Release"
cp "$out/KEY.asc" "$apt"

# dnf: the RPMs signed, their metadata made by createrepo_c, and repomd.xml
# signed apart.
rpm=$out/rpm
mkdir -p "$rpm"
cp "$release"/*.rpm "$rpm"
step "signing the RPMs" rpmsign --addsign --define "_gpg_name $key" --define "__gpg /usr/bin/gpg" "$rpm"/*.rpm
step "createrepo_c" createrepo_c --quiet "$rpm"
step "signing the dnf repository" "${gpg[@]}" --armor --detach-sign -o "$rpm/repodata/repomd.xml.asc" "$rpm/repodata/repomd.xml"
cp "$out/KEY.asc" "$rpm"

replace "$out" build/signed
echo "build/signed: SHA256SUMS.asc, KEY.asc, apt/, rpm/"
