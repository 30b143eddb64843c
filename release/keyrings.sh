# shellcheck shell=bash
# The packages that set a machine up for the repositories, as distributions
# set up their own: for apt, NAME-archive-keyring, installing the keys at
# /usr/share/keyrings/NAME-archive-keyring.pgp and the deb822 source that is
# trusted by them alone; for dnf and zypper, NAME-release, installing
# /etc/yum.repos.d/NAME.repo and the keys it names, in
# /etc/pki/rpm-gpg/RPM-GPG-KEY-NAME. Both are the releaser's, who holds the
# keys and the address, so release/sign.sh makes them; published in the
# repositories, a key extended or added reaches every machine that has them
# as an ordinary upgrade. The files in /etc are configuration a user may
# change, which an upgrade keeps.
#
# Sourced by release/sign.sh, whose tmp is its scratch folder.
# shellcheck source=release/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"

# The keys given, exported one after another, as OpenPGP's binary packets
# or, with --armor, as text.
export_keys() { # [--armor] key...
    local armor=() k
    [ "${1-}" != --armor ] || { armor=(--armor) && shift; }
    for k; do gpg --batch "${armor[@]}" --export "$k"; done
}

# The keys given but those revoked. rpm's database, which zypper trusts a
# repository by and rpm a package by, records no revocation: a revoked key
# that rpm --import reads is trusted again, so NAME-release leaves it out
# (NAME-archive-keyring keeps it, for apt to refuse what it signs).
unrevoked() { # key...
    local k
    for k; do
        [ "$(gpg --batch --with-colons --list-keys -- "$k" | awk -F: '$1 == "pub" { print $2; exit }')" = r ] ||
            echo "$k"
    done
}

# keyrings OUT URL VERSION TIME KEY...: the two packages of the keys given,
# for the repositories at URL (its apt/ and rpm/), at VERSION, every file
# dated TIME, written to OUT: NAME-archive-keyring_VERSION_all.deb and
# NAME-release-VERSION-1.noarch.rpm, unsigned.
keyrings() { # out url version time key...
    local out=$1 url=$2 v=$3 time=$4
    shift 4
    # RPM's version has a tilde where Debian's may have a dash.
    local rv=${v//-/\~}
    local deb=$tmp/keyring-deb package=$name-archive-keyring
    local doc=$deb/usr/share/doc/$package date
    date=$(date -u -R -d "@$time")
    rm -rf "$deb"
    mkdir -p "$deb/DEBIAN" "$deb/usr/share/keyrings" "$deb/etc/apt/sources.list.d" "$doc" \
        "$deb/usr/share/lintian/overrides"
    export_keys "$@" >"$deb/usr/share/keyrings/$package.pgp"
    printf 'Types: deb\nURIs: %sapt\nSuites: stable\nComponents: main\nSigned-By: /usr/share/keyrings/%s.pgp\n' \
        "$url" "$package" >"$deb/etc/apt/sources.list.d/$name.sources"
    echo "/etc/apt/sources.list.d/$name.sources" >"$deb/DEBIAN/conffiles"
    # Only a package named -apt-source may, by Debian's rule; one package for
    # both is what a user installs once and never thinks of again.
    echo "$package: package-installs-apt-sources [etc/apt/sources.list.d/$name.sources]" \
        >"$deb/usr/share/lintian/overrides/$package"
    keyring_copyright >"$doc/copyright"
    printf '%s (%s) stable; urgency=medium\n\n  * The keys of the repositories, and their source.\n\n -- %s  %s\n' \
        "$package" "$v" "$maintainer" "$date" | gzip -9n >"$doc/changelog.gz"
    {
        echo "Package: $package"
        echo "Version: $v"
        echo "Architecture: all"
        echo "Maintainer: $maintainer"
        echo "Installed-Size: $(du -sk --exclude=DEBIAN "$deb" | cut -f1)"
        echo "Multi-Arch: foreign"
        echo "Section: misc"
        echo "Priority: optional"
        echo "Description: keys and source of the $name APT repository"
        echo " The OpenPGP keys the releaser of $name signs its APT repository"
        echo " with, and the source that has apt trust that repository by those keys"
        echo " alone."
    } >"$deb/DEBIAN/control"
    (cd "$deb" && find usr etc -type f | LC_ALL=C sort | xargs md5sum) >"$deb/DEBIAN/md5sums"
    chmod -R u=rwX,go=rX "$deb"
    find "$deb" -exec touch -h -d "@$time" {} +
    SOURCE_DATE_EPOCH=$time dpkg-deb --root-owner-group -Zxz -b "$deb" "$out/${package}_${v}_all.deb" >/dev/null
    step "lintian on $package" lintian --fail-on error,warning "$out/${package}_${v}_all.deb"

    local rpm=$tmp/keyring-rpm
    rm -rf "$rpm"
    mkdir -p "$rpm/root/etc/yum.repos.d" "$rpm/root/etc/pki/rpm-gpg" "$rpm/root/usr/share/licenses/$name-release" \
        "$rpm/root/usr/share/doc/$name-release"
    # shellcheck disable=SC2046 # the keys, a word each
    export_keys --armor $(unrevoked "$@") >"$rpm/root/etc/pki/rpm-gpg/RPM-GPG-KEY-$name"
    printf '[%s]\nname=%s\nbaseurl=%srpm/\nenabled=1\nautorefresh=1\nmetadata_expire=1d\ngpgcheck=1\nrepo_gpgcheck=1\ngpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-%s\n' \
        "$name" "$name" "$url" "$name" >"$rpm/root/etc/yum.repos.d/$name.repo"
    cp "$top/LICENSE" "$rpm/root/usr/share/licenses/$name-release/LICENSE"
    printf '%s\n' "This package has dnf take $name from ${url}rpm/, trusting the" \
        "keys of /etc/pki/rpm-gpg/RPM-GPG-KEY-$name alone. On openSUSE, add the" \
        "repository to zypper once: zypper addrepo /etc/yum.repos.d/$name.repo" \
        >"$rpm/root/usr/share/doc/$name-release/README"
    cat >"$rpm/$name-release.spec" <<EOF
Name:           $name-release
Version:        $rv
Release:        1
Summary:        Keys and configuration of the $name repository
License:        $license
Group:          System Environment/Base
BuildArch:      noarch
Packager:       $maintainer

%description
The OpenPGP keys the releaser of $name signs its RPM repository and
packages with, and the repository's configuration for dnf, which trusts
them alone.

%install
mkdir -p %{buildroot}
cp -R %{_sourcedir}/root/. %{buildroot}/

%files
%config(noreplace) %attr(0644, root, root) %{_sysconfdir}/yum.repos.d/$name.repo
%config(noreplace) %attr(0644, root, root) %{_sysconfdir}/pki/rpm-gpg/RPM-GPG-KEY-$name
%doc %attr(0644, root, root) %{_docdir}/$name-release/README
%license %attr(0644, root, root) %{_datadir}/licenses/$name-release/LICENSE

%changelog
* $(date -u -d "@$time" '+%a %b %d %Y') $maintainer - $rv-1
- The keys of the repository, and its configuration.
EOF
    SOURCE_DATE_EPOCH=$time step "rpmbuild of $name-release" rpmbuild -bb --quiet \
        --define "_topdir $rpm" --define "_sourcedir $rpm" \
        --define "_buildhost reproducible" --define "use_source_date_epoch_as_buildtime 1" \
        --define "clamp_mtime_to_source_date_epoch 1" --define "__os_install_post %{nil}" \
        "$rpm/$name-release.spec"
    mv "$rpm/RPMS/noarch/$name-release-$rv-1.noarch.rpm" "$out"
    step "rpmlint on $name-release" rpmlint --strict -c "$top/release/rpmlint.toml" \
        "$out/$name-release-$rv-1.noarch.rpm"
}

# The copyright file of Debian's format: ours, of the licence of x's own
# code, whose text is LICENSE's.
keyring_copyright() {
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: $name"
    echo
    echo "Files: *"
    echo "Copyright: $(sed -n 's/^Copyright (c) //p' "$top/LICENSE" | head -n 1)"
    echo "License: $license"
    sed -n '/^Copyright/!{/./,$p}' "$top/LICENSE" | sed 's/^$/./; s/^/ /'
}
