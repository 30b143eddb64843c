"""What others package and install the release with, written when it is
signed, from the templates of packaging/ filled with the release's facts,
its files' SHA-256 and URL, and the address it is published at: install.sh
and LATEST, the version it installs; in packaging/, a debian/ folder (with
the upstream signing key), a Fedora spec and an Arch PKGBUILD that build the
source tarball, and winget's and Scoop's manifests of the Windows zips.

usage: release/recipes.py RELEASE URL FINGERPRINT OUT

RELEASE is the folder of the release (its files and SHA256SUMS), URL the
address it is published at (ending in /), FINGERPRINT the key that signs it,
whose KEY.asc is in OUT already; OUT is the folder written. A part of a
release, with no source tarball, has nothing to build: it writes nothing.
"""

import email.utils
from datetime import timezone
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "release"))
import facts as release_facts  # noqa: E402


class Refused(Exception):
    """A recipe that can't be written, and why."""


# Scoop's form of an SPDX expression: the licences of different files (AND)
# a list split by ",", those to choose from (OR) by "|", which is what scoop
# reads, each an identifier, WITH its exception; an expression of both, or
# in parentheses, has no such form.
def scoop_license(expression):
    if "(" in expression or (" AND " in expression and " OR " in expression):
        raise Refused(f"the Windows zips' licence, {expression}, has no form that Scoop reads")
    return expression.replace(" AND ", ",").replace(" OR ", "|")


# winget's and Scoop's names for each Windows platform's CPU.
WINDOWS_CPUS = {"x86_64": ("x64", "64bit"), "i686": ("x86", "32bit"), "aarch64": ("arm64", "arm64")}


# The licence texts of the Windows zips, each zip's LICENSE.txt, ours, and
# then its other LICENSE.*.txt files, the notices of what its program
# holds, in the order of their names: one text, the same in every zip.
def windows_licenses(zips):
    texts = set()
    for path in zips:
        with zipfile.ZipFile(path) as archive:
            names = sorted(n for n in archive.namelist()
                           if n.count("/") == 1 and n.split("/")[1].startswith("LICENSE."))
            ours = [n for n in names if n.endswith("/LICENSE.txt")]
            texts.add("\n".join(archive.read(n).decode().rstrip("\n") + "\n"
                                for n in ours + [n for n in names if n not in ours]))
    if len(texts) != 1:
        raise Refused("the Windows zips do not all hold the same licence texts")
    return texts.pop()


def recipes(release, url, fingerprint, out):
    facts = release_facts.read_facts(TOP)
    name, version = facts.name, facts.version
    if not (release / f"{name}-{version}.tar.gz").is_file():
        return
    digests = release_facts.sums(release / "SHA256SUMS")
    rows = release_facts.targets(TOP)

    def write(template, path, mode=0o644, **values):
        text = (TOP / "packaging" / template).read_text()
        given = dict(NAME=name, VERSION=version, URL=url, SUMMARY=facts.summary,
                     MAINTAINER=facts.maintainer, OWN_LICENSE=facts.license, FINGERPRINT=fingerprint)
        try:
            filled = release_facts.fill(text, given | values)
        except release_facts.FillError as error:
            raise Refused(f"packaging/{template}: {error}") from None
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(filled)
        path.chmod(mode)

    changed = subprocess.run(["dpkg-parsechangelog", "-l", str(TOP / "release" / "changelog"), "-S", "Date"],
                             check=True, capture_output=True, text=True).stdout.strip()
    when = email.utils.parsedate_to_datetime(changed).astimezone(timezone.utc)
    holders, terms = release_facts.license_parts(TOP)

    # install.sh: each machine of a static program, with its byte order.
    platforms = [f"{machine}/{re.search('LSB|MSB', row['format']).group()} {row['name']}"
                 for row in rows if row["machine"] != "-" for machine in row["machine"].split(",")]
    write("install.sh", out / "install.sh", 0o755, PLATFORMS="\n".join(platforms))
    # And the version it installs unless given one: the newest release's, as
    # every file without a version in its name is (a release withdrawn gives
    # it back to the one before).
    (out / "LATEST").write_text(version + "\n")

    # uscan, run in the unpacked source, takes any debian/ folder with a
    # watch file and a changelog for a package's: the templates of those two
    # end in .in, so that it finds the packager's folder alone.
    debian = out / "packaging" / "debian"
    for file in ["control", "rules", "watch.in", "changelog.in", "copyright", "source/format",
                 "upstream/metadata", "tests/control", "tests/installed"]:
        write(f"debian/{file}", debian / file.removesuffix(".in"),
              0o755 if file in ("rules", "tests/installed") else 0o644,
              DATE=changed, HOLDERS=holders, LICENSE_TEXT=release_facts.debian_text(terms),
              DESCRIPTION=release_facts.debian_text(facts.description))
    shutil.copyfile(out / "KEY.asc", debian / "upstream" / "signing-key.asc")
    write("fedora.spec", out / "packaging" / f"{name}.spec", RPMDATE=when.strftime("%a %b %d %Y"),
          DESCRIPTION=facts.description, SUMMARY=facts.summary[:1].upper() + facts.summary[1:])
    write("PKGBUILD", out / "packaging" / "PKGBUILD", SOURCE_SHA256=digests[f"{name}-{version}.tar.gz"])

    installers, architecture, autoupdate, zips = [], {}, {}, []
    for row in rows:
        if row["libc"] != "mingw":
            continue
        target, cpu = row["name"], row["triple"].split("-")[0]
        stem = f"{name}-{version}-{target}"
        zips.append(release / f"{stem}.zip")
        if cpu not in WINDOWS_CPUS:
            raise Refused(f"no winget or Scoop architecture for {target}'s CPU, {cpu}")
        winget, scoop = WINDOWS_CPUS[cpu]
        digest = digests[f"{stem}.zip"]
        installers += [f'  - Architecture: "{winget}"', f'    InstallerUrl: "{url}{stem}.zip"',
                       f'    InstallerSha256: "{digest.upper()}"', "    NestedInstallerFiles:",
                       f'      - RelativeFilePath: "{stem}\\\\x.exe"', '        PortableCommandAlias: "x"']
        architecture[scoop] = {"url": f"{url}{stem}.zip", "hash": digest, "extract_dir": stem}
        autoupdate[scoop] = {"url": f"{url}{name}-$version-{target}.zip", "extract_dir": f"{name}-$version-{target}",
                             "hash": {"url": f"{url}SHA256SUMS"}}
    sbom = json.loads((zips[-1].parent / f"{zips[-1].name}.cdx.json").read_text())
    windows_license = sbom["metadata"]["component"]["licenses"][0]["expression"]
    # The licence texts the zips hold, ours first, each zip's the same, at
    # an address of their own for the manifests' licence links.
    (out / "packaging").mkdir(parents=True, exist_ok=True)
    (out / "packaging" / "LICENSE.windows.txt").write_text(windows_licenses(zips))
    publisher = facts.maintainer.split(" <")[0]
    winget_id = f"{publisher.replace(' ', '-')}.{name}"
    for manifest, file in [("version", f"{winget_id}.yaml"), ("locale.en-US", f"{winget_id}.locale.en-US.yaml"),
                           ("installer", f"{winget_id}.installer.yaml")]:
        write(f"winget/{manifest}.yaml", out / "packaging" / "winget" / file, WINGET_ID=winget_id,
              PUBLISHER=publisher, LICENSE=windows_license, LICENSE_URL=f"{url}packaging/LICENSE.windows.txt",
              DAY=when.strftime("%Y-%m-%d"), INSTALLERS="\n".join(installers))
    scoop = out / "packaging" / "scoop" / f"{name}.json"
    write("scoop.json", scoop, LICENSE=scoop_license(windows_license),
          LICENSE_URL=f"{url}packaging/LICENSE.windows.txt",
          ARCHITECTURE=json.dumps(architecture), AUTOUPDATE=json.dumps(autoupdate))
    scoop.write_text(json.dumps(json.loads(scoop.read_text()), indent=2, ensure_ascii=False) + "\n")


def main(argv):
    if len(argv) != 4 or argv[0] in ("-h", "--help"):
        print(__doc__.split("\n\n")[1], file=sys.stderr if len(argv) != 1 else sys.stdout)
        return 0 if argv[:1] in (["-h"], ["--help"]) else 2
    release, url, fingerprint, out = argv
    try:
        recipes(Path(release), url, fingerprint, Path(out))
    except (Refused, OSError, subprocess.CalledProcessError, KeyError) as error:
        print(f"release/recipes.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    os.umask(0o022)
    sys.exit(main(sys.argv[1:]))
