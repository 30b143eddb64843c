"""Writes the in-toto layout of one release, signed by the releaser's OpenPGP
key: the one step "build", which THRESHOLD of the BUILDERS' keys must have
recorded (release/attest.sh), all alike, making only build/dist's files; and
two inspections, run where a user verifies, in the folder of the downloads.
"downloads" checks SHA256SUMS against the releaser's signature and the files
against it, requires it to name the release's source tarball by its
SHA-256, and requires each file to be one those builds made, but for the
files signed after the build and those only publishing adds. "rpms" requires
every RPM there to be listed in SHA256SUMS, and each of the release's to hold
the header and payload of the build's RPM of that name, which signing keeps.

usage: /usr/bin/python3 release/layout.py KEY THRESHOLD EXPIRES OUT SOURCE SHA256 RPMS BUILDER...
KEY and each BUILDER are key ids of the keyring in GNUPGHOME, EXPIRES the
layout's end (YYYY-MM-DDTHH:MM:SSZ), OUT the file written, SOURCE and SHA256
the source tarball's name and digest, RPMS a file of a line for each of the
build's RPMs, its name, header digest and payload digest. It needs Debian's
in-toto (python3-in-toto); the inspections need gpg, sha256sum and rpm.
"""

import os
import sys

from in_toto.models.layout import Inspection, Layout, Step
from in_toto.models.metadata import Metablock
from securesystemslib.gpg.functions import export_pubkey

# What publishing adds beside the build's files, and the RPMs it signs.
PUBLISHED = ["*.rpm", "*.rpm.cdx.json", "*-archive-keyring.deb", "apt/pool/main/*-archive-keyring_*_all.deb", "SHA256SUMS", "*.asc", "NOTES.md", "index.html", "in-toto/*",
             "install.sh", "LATEST", "packaging/*",
             "apt/dists/*", "rpm/*.rpm", "rpm/repodata/*", "rpm/repodata.*", "rpm/.repodata.before", "simple/*",
             "releases/*", "keys/*", "WITHDRAWN",
             "downloads.link", "rpms.link"]

# SHA256SUMS signed by the releaser (gpg's VALIDSIG ends with the primary
# key's fingerprint), naming this release's source, and every file there
# that it lists as it lists it.
DOWNLOADS = """set -e
gpg --batch --status-fd 1 --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null | grep -qi '^\\[GNUPG:\\] VALIDSIG .* {key}$'
grep -qxF '{sha256}  {source}' SHA256SUMS
sha256sum --quiet --strict --ignore-missing -c SHA256SUMS
"""

# Each RPM listed in SHA256SUMS, and each but the keyring package with the
# header and payload of the build's RPM of its name. in-toto-verify puts
# the command in a message that it formats, where a brace would be taken
# for a field: rpm's query format is written with printf's \\173 and \\175.
RPMS = """query=$(printf '%%\\173SHA256HEADER\\175 %%\\173PAYLOADDIGEST\\175')
for rpm in *.rpm rpm/*.rpm; do
    [ -e "$rpm" ] || continue
    if ! cut -d' ' -f3- SHA256SUMS | grep -qxF "$rpm"; then
        echo "$rpm is not in SHA256SUMS" >&2
        exit 1
    fi
    file=$(basename "$rpm")
    case $file in *-release-*.noarch.rpm | *-release.noarch.rpm) continue ;; esac
    case "$file $(rpm -qp --nosignature --qf "$query" "$rpm")" in
    {digests}) ;;
    *)
        echo "$rpm is not the build's" >&2
        exit 1
        ;;
    esac
done
"""


def main(key, threshold, expires, out, source, sha256, rpms, *builders):
    home = os.environ.get("GNUPGHOME")
    layout = Layout()
    layout.readme = f"The release of {source}, whose SHA-256 is {sha256}."
    layout.expires = expires
    layout.keys = {builder: export_pubkey(builder, homedir=home) for builder in builders}

    build = Step(name="build")
    build.pubkeys = list(layout.keys)
    build.threshold = int(threshold)
    build.expected_command = ["bash", "release/build.sh"]
    build.expected_materials = [["ALLOW", "*"]]
    build.expected_products = [["CREATE", "build/dist/*"], ["DISALLOW", "*"]]
    layout.steps = [build]

    downloads = Inspection(name="downloads")
    downloads.run = ["sh", "-c", DOWNLOADS.format(key=key, sha256=sha256, source=source)]
    downloads.expected_materials = (
        [["MATCH", "*", "WITH", "PRODUCTS", "IN", "build/dist", "FROM", "build"],
         ["MATCH", "*.deb", "IN", "apt/pool/main", "WITH", "PRODUCTS", "IN", "build/dist", "FROM", "build"]]
        + [["ALLOW", pattern] for pattern in PUBLISHED]
        + [["DISALLOW", "*"]])
    downloads.expected_products = [["ALLOW", "*"]]

    with open(rpms) as lines:
        digests = " | ".join(f"'{line.strip()}'" for line in lines if line.strip())
    signed_rpms = Inspection(name="rpms")
    signed_rpms.run = ["sh", "-c", RPMS.format(digests=digests)]
    signed_rpms.expected_materials = [["ALLOW", "*"]]
    signed_rpms.expected_products = [["ALLOW", "*"]]
    layout.inspect = [downloads, signed_rpms]
    layout.validate()

    signed = Metablock(signed=layout)
    signed.sign_gpg(gpg_keyid=key, gpg_home=home)
    signed.dump(out)


if __name__ == "__main__":
    if len(sys.argv) < 9:
        sys.exit(__doc__.split("\n\n")[1])
    main(*sys.argv[1:])
