"""Writes the in-toto layout of one release, signed by the releaser's OpenPGP
key: the one step "build", which THRESHOLD of the BUILDERS' keys must have
recorded (release/attest.py), all alike, making only build/dist's files; and
two inspections, run where a user verifies, in the folder of the downloads.
"downloads" checks the release's own SHA256SUMS, releases/VERSION/, against
the releaser's signature and the files against it, requires it to name the
release's source tarball by its SHA-256, and requires each file to be one
those builds made, but for the files signed after the build, those only
publishing adds, and the files of the releases published before it. "rpms"
requires each of the release's RPMs there to be as that SHA256SUMS lists it,
and to hold the header and payload of the build's RPM of that name, which
signing keeps. The release's own SHA256SUMS is never signed again, so the
layout passes with the key that signed the release after the repositories
have moved to another.

Beside OUT, apt.layout is the layout for apt-transport-in-toto, which
checks each .deb as apt downloads it: the same step "build", whose links
it fetches from each builder's folder (release/sign.py), and one
inspection, "deb", that the .deb downloaded is one those builds made. It
names no release, so it holds for the later ones the same builders make.

usage: /usr/bin/python3 release/layout.py KEY THRESHOLD EXPIRES OUT NAME VERSION SHA256 RPMS OTHERS BUILDER...
KEY and each BUILDER are key ids of the keyring in GNUPGHOME, EXPIRES the
layout's end (YYYY-MM-DDTHH:MM:SSZ), OUT the file written, NAME and VERSION
the release's, SHA256 its source tarball's digest, RPMS a file of a line for
each of the build's RPMs, its name, header digest and payload digest, OTHERS
a file of the paths of the other releases' files published beside it, a
line each. It needs Debian's in-toto (python3-in-toto); the inspections need
gpg, sha256sum and rpm.
"""

import glob
import os
import sys

from in_toto.models.layout import Inspection, Layout, Step
from in_toto.models.metadata import Metablock
from securesystemslib.gpg.functions import export_pubkey

# What publishing adds beside the build's files, NAME and VERSION the
# release's, RPMS the names of its RPMs; the paths of the other releases'
# files are added to it. in-toto's patterns are fnmatch's, whose * takes a
# slash too, so each is as narrow as its files' names allow.
def published(name, version, rpms):
    repodata = "rpm/repodata." + "[0-9a-f]" * 16 + "/*"
    return ([path for rpm in rpms for path in (rpm, f"{rpm}.cdx.json", f"rpm/{rpm}")]
            + [f"{name}-archive-keyring.deb", f"apt/pool/main/{name}-archive-keyring_*_all.deb",
               f"{name}-release.noarch.rpm", f"rpm/{name}-release-*.noarch.rpm",
               "SHA256SUMS", "signed.json", "*.asc", "NOTES.md", "SECURITY.md", "index.html", "in-toto/*", "install.sh", "LATEST",
               "packaging/*", "apt/dists/stable/*", "rpm/repodata/*", repodata, "rpm/.repodata.before",
               "simple/index.html", "simple/index.json", f"simple/{name}/index.html", f"simple/{name}/index.json",
               f"{name.replace('-', '_')}-*.metadata", "signatures/*@sha256=*/signature-*",
               f"{name}-{version}.intoto.jsonl",
               f"releases/{version}/*", "keys/*", "WITHDRAWN", "downloads.link", "rpms.link"])


# The release's own SHA256SUMS signed by the releaser (gpg's VALIDSIG ends
# with the primary key's fingerprint), naming this release's source, and
# every file there that it lists as it lists it.
DOWNLOADS = """set -e
gpg --batch --status-fd 1 --verify {record}.asc {record} 2>/dev/null | grep -qi '^\\[GNUPG:\\] VALIDSIG .* {key}$'
grep -qxF '{sha256}  {source}' {record}
sha256sum --quiet --strict --ignore-missing -c {record}
"""

# Each of the release's RPMs, among the downloads and in the repository,
# as the release's own SHA256SUMS lists it under its name, and with the
# header and payload of the build's RPM of that name; the keyring package
# and the other releases' RPMs are not the build's. in-toto-verify puts the
# command in a message that it formats, where a brace would be taken for a
# field: rpm's query format is written with printf's \\173 and \\175.
RPMS = """query=$(printf '%%\\173SHA256HEADER\\175 %%\\173PAYLOADDIGEST\\175')
for rpm in *.rpm rpm/*.rpm; do
    file=$(basename "$rpm")
    case " {names} " in *" $file "*) ;; *) continue ;; esac
    if ! grep -qxF "$(sha256sum <"$rpm" | cut -d' ' -f1)  $file" {record}; then
        echo "$rpm is not the $file that {record} lists" >&2
        exit 1
    fi
    case "$file $(rpm -qp --nosignature --qf "$query" "$rpm")" in
    {digests}) ;;
    *)
        echo "$rpm is not the build's" >&2
        exit 1
        ;;
    esac
done
"""


def main(key, threshold, expires, out, name, version, sha256, rpms, others, *builders):
    source = f"{name}-{version}.tar.gz"
    record = f"releases/{version}/SHA256SUMS"
    home = os.environ.get("GNUPGHOME")
    layout = Layout()
    layout.readme = f"The release of {source}, whose SHA-256 is {sha256}."
    layout.expires = expires
    layout.keys = {builder: export_pubkey(builder, homedir=home) for builder in builders}

    build = Step(name="build")
    build.pubkeys = list(layout.keys)
    build.threshold = int(threshold)
    build.expected_command = ["/usr/bin/python3", "release/build.py"]
    build.expected_materials = [["ALLOW", "*"]]
    build.expected_products = [["CREATE", "build/dist/*"], ["DISALLOW", "*"]]
    layout.steps = [build]

    downloads = Inspection(name="downloads")
    downloads.run = ["sh", "-c", DOWNLOADS.format(key=key, sha256=sha256, source=source, record=record)]
    with open(rpms) as lines:
        built = [line.split() for line in lines if line.strip()]
    with open(others) as lines:
        beside = [glob.escape(line.rstrip("\n")) for line in lines if line.strip()]
    downloads.expected_materials = (
        [["MATCH", "*", "WITH", "PRODUCTS", "IN", "build/dist", "FROM", "build"],
         ["MATCH", "*.deb", "IN", "apt/pool/main", "WITH", "PRODUCTS", "IN", "build/dist", "FROM", "build"]]
        + [["ALLOW", pattern] for pattern in published(name, version, [rpm for rpm, *_ in built]) + beside]
        + [["DISALLOW", "*"]])
    downloads.expected_products = [["ALLOW", "*"]]

    digests = " | ".join(f"'{' '.join(line)}'" for line in built)
    signed_rpms = Inspection(name="rpms")
    signed_rpms.run = ["sh", "-c", RPMS.format(digests=digests, record=record,
                                               names=" ".join(rpm for rpm, *_ in built))]
    signed_rpms.expected_materials = [["ALLOW", "*"]]
    signed_rpms.expected_products = [["ALLOW", "*"]]
    layout.inspect = [downloads, signed_rpms]

    sign(layout, key, home, out)

    apt = Layout()
    apt.readme = f"The .debs of {name} that {threshold} of its builders made alike."
    apt.expires = expires
    apt.keys = layout.keys
    apt.steps = [build]
    # The transport puts the .deb, under the name apt gave it, which is the
    # pool's, beside the links, which in-toto leaves out of what it records.
    deb = Inspection(name="deb")
    deb.run = ["true"]
    deb.expected_materials = [["MATCH", f"{name}_*.deb", "WITH", "PRODUCTS", "IN", "build/dist", "FROM", "build"],
                              ["DISALLOW", "*"]]
    deb.expected_products = [["ALLOW", "*"]]
    apt.inspect = [deb]
    sign(apt, key, home, os.path.join(os.path.dirname(out), "apt.layout"))


def sign(layout, key, home, out):
    layout.validate()
    signed = Metablock(signed=layout)
    signed.sign_gpg(gpg_keyid=key, gpg_home=home)
    signed.dump(out)


if __name__ == "__main__":
    if len(sys.argv) < 11:
        sys.exit(__doc__.split("\n\n")[1])
    main(*sys.argv[1:])
