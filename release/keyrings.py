"""The packages that set a machine up for the repositories, as distributions
set up their own: for apt, NAME-archive-keyring, installing the keys at
/usr/share/keyrings/NAME-archive-keyring.pgp and the deb822 source that is
trusted by them alone; for dnf and zypper, NAME-release, installing
/etc/yum.repos.d/NAME.repo and the keys it names, in
/etc/pki/rpm-gpg/RPM-GPG-KEY-NAME. Both are the releaser's, who holds the
keys and the address, so release/sign.py makes them; published in the
repositories, a key extended or added reaches every machine that has them
as an ordinary upgrade. The files in /etc are configuration a user may
change, which an upgrade keeps.

usage: release/keyrings.py OUT URL VERSION TIME KEY...

Writes NAME-archive-keyring_VERSION_all.deb and
NAME-release-VERSION-1.noarch.rpm, unsigned, to OUT: the packages of the
keys given (of GNUPGHOME's keyring), for the repositories at URL (its apt/
and rpm/), at VERSION, every file dated TIME (seconds since 1970). Each is
checked by lintian or rpmlint.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time as clock
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "release"))
import facts as release_facts  # noqa: E402


class Failed(Exception):
    """A step that failed, with what it printed."""


def run(what, command, **env):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=os.environ | env)
    if done.returncode != 0:
        raise Failed(f"{done.stdout}{what} failed (its output is above)")
    return done.stdout


def export(keys, armor=False):
    return b"".join(subprocess.run(["gpg", "--batch", *(["--armor"] if armor else []), "--export", key],
                                   check=True, capture_output=True).stdout for key in keys)


# The keys given but those revoked. rpm's database, which zypper trusts a
# repository by and rpm a package by, records no revocation: a revoked key
# that rpm --import reads is trusted again, so NAME-release leaves it out
# (NAME-archive-keyring keeps it, for apt to refuse what it signs).
def unrevoked(keys):
    def revoked(key):
        listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-keys", "--", key],
                                 check=True, capture_output=True, text=True).stdout
        return next(line.split(":")[1] for line in listing.splitlines() if line.startswith("pub:")) == "r"
    return [key for key in keys if not revoked(key)]


# The copyright file of Debian's format: ours, of the licence of x's own
# code, whose text is LICENSE's.
def copyright_file(facts):
    holders, terms = release_facts.license_parts(TOP)
    return (f"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            f"Upstream-Name: {facts.name}\n\nFiles: *\nCopyright: {holders}\nLicense: {facts.license}\n"
            f"{release_facts.debian_text(terms)}\n")


def write(path, text, mode=0o644):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    path.chmod(mode)


def deb(out, url, version, time, keys, facts, scratch):
    name, package = facts.name, f"{facts.name}-archive-keyring"
    root = scratch / "keyring-deb"
    doc = root / "usr/share/doc" / package
    write(root / "usr/share/keyrings" / f"{package}.pgp", export(keys))
    write(root / "etc/apt/sources.list.d" / f"{name}.sources",
          f"Types: deb\nURIs: {url}apt\nSuites: stable\nComponents: main\n"
          f"Signed-By: /usr/share/keyrings/{package}.pgp\n")
    write(root / "DEBIAN/conffiles", f"/etc/apt/sources.list.d/{name}.sources\n")
    # Only a package named -apt-source may, by Debian's rule; one package for
    # both is what a user installs once and never thinks of again.
    write(root / "usr/share/lintian/overrides" / package,
          f"{package}: package-installs-apt-sources [etc/apt/sources.list.d/{name}.sources]\n")
    write(doc / "copyright", copyright_file(facts))
    changelog = (f"{package} ({version}) stable; urgency=medium\n\n"
                 f"  * The keys of the repositories, and their source.\n\n"
                 f" -- {facts.maintainer}  {clock.strftime('%a, %d %b %Y %H:%M:%S +0000', clock.gmtime(time))}\n")
    # gzip's own bytes, with no name or time in them.
    write(doc / "changelog.gz", subprocess.run(["gzip", "-9n"], input=changelog.encode(), check=True,
                                               capture_output=True).stdout)
    files = sorted(str(path.relative_to(root)) for top in ("usr", "etc")
                   for path in (root / top).rglob("*") if path.is_file())
    # du -sk's count: each folder and file in whole blocks of the file system.
    size = sum(os.lstat(path).st_blocks * 512 for path in root.rglob("*")
               if not path.relative_to(root).parts[0] == "DEBIAN") + os.lstat(root).st_blocks * 512
    write(root / "DEBIAN/control", "\n".join([
        f"Package: {package}", f"Version: {version}", "Architecture: all", f"Maintainer: {facts.maintainer}",
        f"Installed-Size: {-(-size // 1024)}", "Multi-Arch: foreign", "Section: misc", "Priority: optional",
        f"Description: keys and source of the {name} APT repository",
        f" The OpenPGP keys the releaser of {name} signs its APT repository",
        " with, and the source that has apt trust that repository by those keys", " alone."]) + "\n")
    write(root / "DEBIAN/md5sums", "".join(f"{hashlib.md5((root / f).read_bytes()).hexdigest()}  {f}\n"
                                            for f in files))
    for path in [root, *root.rglob("*")]:
        path.chmod(0o755 if path.is_dir() else 0o644)
        os.utime(path, (time, time), follow_symlinks=False)
    built = out / f"{package}_{version}_all.deb"
    run(f"dpkg-deb of {package}", ["dpkg-deb", "--root-owner-group", "-Zxz", "-b", str(root), str(built)],
        SOURCE_DATE_EPOCH=str(time))
    run(f"lintian on {package}", ["lintian", "--fail-on", "error,warning", str(built)])


def rpm(out, url, version, time, keys, facts, scratch):
    name, package = facts.name, f"{facts.name}-release"
    # RPM's version has a tilde where Debian's may have a dash.
    rv = version.replace("-", "~")
    top = scratch / "keyring-rpm"
    root = top / "root"
    write(root / "etc/pki/rpm-gpg" / f"RPM-GPG-KEY-{name}", export(unrevoked(keys), armor=True))
    write(root / "etc/yum.repos.d" / f"{name}.repo",
          f"[{name}]\nname={name}\nbaseurl={url}rpm/\nenabled=1\nautorefresh=1\nmetadata_expire=1d\n"
          f"gpgcheck=1\nrepo_gpgcheck=1\ngpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-{name}\n")
    write(root / "usr/share/licenses" / package / "LICENSE", (TOP / "LICENSE").read_bytes())
    write(root / "usr/share/doc" / package / "README",
          f"This package has dnf take {name} from {url}rpm/, trusting the\n"
          f"keys of /etc/pki/rpm-gpg/RPM-GPG-KEY-{name} alone. On openSUSE, add the\n"
          f"repository to zypper once: zypper addrepo /etc/yum.repos.d/{name}.repo\n")
    day = clock.strftime("%a %b %d %Y", clock.gmtime(time))
    write(top / f"{package}.spec", f"""\
Name:           {package}
Version:        {rv}
Release:        1
Summary:        Keys and configuration of the {name} repository
License:        {facts.license}
Group:          System Environment/Base
BuildArch:      noarch
Packager:       {facts.maintainer}

%description
The OpenPGP keys the releaser of {name} signs its RPM repository and
packages with, and the repository's configuration for dnf, which trusts
them alone.

%install
mkdir -p %{{buildroot}}
cp -R %{{_sourcedir}}/root/. %{{buildroot}}/

%files
%config(noreplace) %attr(0644, root, root) %{{_sysconfdir}}/yum.repos.d/{name}.repo
%config(noreplace) %attr(0644, root, root) %{{_sysconfdir}}/pki/rpm-gpg/RPM-GPG-KEY-{name}
%doc %attr(0644, root, root) %{{_docdir}}/{package}/README
%license %attr(0644, root, root) %{{_datadir}}/licenses/{package}/LICENSE

%changelog
* {day} {facts.maintainer} - {rv}-1
- The keys of the repository, and its configuration.
""")
    run(f"rpmbuild of {package}", [
        "rpmbuild", "-bb", "--quiet", "--define", f"_topdir {top}", "--define", f"_sourcedir {top}",
        "--define", "_buildhost reproducible", "--define", "use_source_date_epoch_as_buildtime 1",
        "--define", "clamp_mtime_to_source_date_epoch 1", "--define", "__os_install_post %{nil}",
        str(top / f"{package}.spec")], SOURCE_DATE_EPOCH=str(time))
    built = out / f"{package}-{rv}-1.noarch.rpm"
    shutil.move(top / "RPMS/noarch" / built.name, built)
    run(f"rpmlint on {package}", ["rpmlint", "--strict", "-c", str(TOP / "release/rpmlint.toml"), str(built)])


def main(argv):
    if argv[:1] in (["-h"], ["--help"]):
        print(__doc__.split("\n\n")[1])
        return 0
    if len(argv) < 5 or not argv[3].isdigit():
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    out, url, version, time, keys = Path(argv[0]), argv[1], argv[2], int(argv[3]), argv[4:]
    facts = release_facts.read_facts(TOP)
    try:
        # (Its scratch folder is in OUT, which a run cut short cleans away.)
        with tempfile.TemporaryDirectory(dir=out) as scratch:
            deb(out, url, version, time, keys, facts, Path(scratch))
            rpm(out, url, version, time, keys, facts, Path(scratch))
    except (Failed, OSError, subprocess.CalledProcessError) as error:
        print(f"release/keyrings.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    os.umask(0o022)
    sys.exit(main(sys.argv[1:]))
