#!/bin/sh
# Installs x, the static program of this machine's platform, and its manual
# page under a prefix, from the release published at a base URL: it fetches
# the platform's tarball and the release's own SHA256SUMS (in
# releases/VERSION/, where every release keeps its own), checks the one
# against the other
# (and SHA256SUMS against its signature, with gpg, where KEY.asc is given
# with --key or lies beside this script), and only then puts x in
# PREFIX/bin and its page in PREFIX/share/man/man1. Refused, it says why in
# one line and changes nothing.
#
# usage: sh install.sh [--prefix DIR] [--version VERSION] [--base-url URL] [--key KEY.asc]
# PREFIX is ~/.local unless given; VERSION @VERSION@, and URL @URL@,
# those of the release this script was published with.
set -eu

name=@NAME@
version=@VERSION@
base=@URL@
prefix=${HOME:-}/.local
key=

fail() {
    echo "install.sh: $*" >&2
    exit 1
}
usage="usage: sh install.sh [--prefix DIR] [--version VERSION] [--base-url URL] [--key KEY.asc]"
while [ $# -gt 0 ]; do
    case $1 in
    --prefix | --version | --base-url | --key)
        [ $# -ge 2 ] && [ -n "$2" ] || fail "$1 needs a value; $usage"
        case $1 in
        --prefix) prefix=$2 ;;
        --version) version=$2 ;;
        --base-url) base=$2 ;;
        --key) key=$2 ;;
        esac
        shift 2
        ;;
    -h | --help) echo "$usage" && exit 0 ;;
    *) fail "$usage" ;;
    esac
done
case $base in */) ;; *) base=$base/ ;; esac
case $prefix in /*) ;; *) fail "--prefix must be an absolute path, not '$prefix'" ;; esac
[ -n "$key" ] || [ ! -f "$(dirname "$0")/KEY.asc" ] || key=$(dirname "$0")/KEY.asc

# This machine's platform: uname -m, and the byte order of the programs
# here (EI_DATA of an ELF program: 1 little-endian, 2 big-endian), which
# uname -m does not tell for MIPS.
[ "$(uname -s)" = Linux ] || fail "no program for $(uname -s): the static programs are for Linux"
machine=$(uname -m)
order=$(od -An -tu1 -j5 -N1 /proc/self/exe 2>/dev/null | tr -d ' ') || order=
case $order in 1) order=LSB ;; 2) order=MSB ;; *) order= ;; esac
# Each machine/order with the platform of its program, as the table of
# targets has them.
platforms='@PLATFORMS@'
platform=$(echo "$platforms" | awk -v this="$machine/$order" '$1 == this { print $2 }')
[ -n "$platform" ] || fail "no program for $machine${order:+ ($order)}: see the release's downloads"

# Quiet: a refusal is one line, which names what could not be downloaded.
if command -v curl >/dev/null 2>&1; then
    fetch() { curl -fsL -o "$2" "$1"; }
elif command -v wget >/dev/null 2>&1; then
    fetch() { wget -q -O "$2" "$1"; }
else
    fail "needs curl or wget to download"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
stem=$name-$version-$platform
sums=${base}releases/$version/SHA256SUMS
fetch "$sums" "$tmp/SHA256SUMS" || fail "$base has no release $version: can't download $sums"
if [ -n "$key" ]; then
    command -v gpg >/dev/null 2>&1 || fail "needs gpg to check SHA256SUMS with $key"
    fetch "$sums.asc" "$tmp/SHA256SUMS.asc" || fail "can't download $sums.asc"
    mkdir -m 700 "$tmp/gnupg"
    gpg --batch --quiet --homedir "$tmp/gnupg" --import "$key" 2>/dev/null || fail "$key is not an OpenPGP key"
    gpg --batch --quiet --homedir "$tmp/gnupg" --verify "$tmp/SHA256SUMS.asc" "$tmp/SHA256SUMS" 2>/dev/null ||
        fail "SHA256SUMS from $base has no good signature by $key"
fi
sum=$(awk -v file="$stem.tar.gz" '$2 == file { print $1 }' "$tmp/SHA256SUMS")
[ -n "$sum" ] || fail "SHA256SUMS from $base lists no $stem.tar.gz"
fetch "$base$stem.tar.gz" "$tmp/$stem.tar.gz" || fail "can't download $base$stem.tar.gz"
got=$(sha256sum "$tmp/$stem.tar.gz" | cut -d' ' -f1)
[ "$got" = "$sum" ] ||
    fail "$stem.tar.gz from $base is not the one SHA256SUMS names: nothing was installed"
tar -C "$tmp" -xzf "$tmp/$stem.tar.gz" || fail "$stem.tar.gz does not unpack"
[ -f "$tmp/$stem/x" ] && [ -f "$tmp/$stem/x.1" ] || fail "$stem.tar.gz holds no x and x.1"

# Each file goes in whole: copied beside its place, then moved into it.
mkdir -p "$prefix/bin" "$prefix/share/man/man1" || fail "can't make the folders of $prefix"
cp "$tmp/$stem/x" "$prefix/bin/.x.new" && chmod 755 "$prefix/bin/.x.new" &&
    cp "$tmp/$stem/x.1" "$prefix/share/man/man1/.x.1.new" ||
    { rm -f "$prefix/bin/.x.new" "$prefix/share/man/man1/.x.1.new"; fail "can't write in $prefix"; }
mv "$prefix/share/man/man1/.x.1.new" "$prefix/share/man/man1/x.1"
mv "$prefix/bin/.x.new" "$prefix/bin/x"
echo "install.sh: $prefix/bin/x, $name $version for $platform"
