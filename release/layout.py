"""Writes the in-toto layout of a release, signed by the releaser's OpenPGP
key: the one step "build", which THRESHOLD of the BUILDERS' keys must have
recorded (release/attest.sh), all alike, making only build/dist's files; and
the inspection "downloads", run where a user verifies, in the folder of the
downloads, which checks them against SHA256SUMS and requires each to be
a file those builds made, but for the files signed after the build (the
RPMs, whose header and payload digests are the build's, and their SBOMs,
which name the signed files) and those only publishing adds.

usage: /usr/bin/python3 release/layout.py KEY THRESHOLD EXPIRES OUT BUILDER...
KEY and each BUILDER are key ids of the keyring in GNUPGHOME, EXPIRES the
layout's end (YYYY-MM-DDTHH:MM:SSZ), OUT the file written. It needs
Debian's in-toto (python3-in-toto).
"""

import os
import sys

from in_toto.models.layout import Inspection, Layout, Step
from in_toto.models.metadata import Metablock
from securesystemslib.gpg.functions import export_pubkey

# What publishing adds beside the build's files, and the RPMs it signs.
PUBLISHED = ["*.rpm", "*.rpm.cdx.json", "*-archive-keyring.deb", "SHA256SUMS", "*.asc", "NOTES.md", "in-toto/*",
             "install.sh", "packaging/*",
             "apt/dists/*", "rpm/*.rpm", "rpm/repodata/*", "simple/*", "releases/*", "WITHDRAWN",
             "downloads.link"]


def main(key, threshold, expires, out, *builders):
    home = os.environ.get("GNUPGHOME")
    layout = Layout()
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
    downloads.run = ["sha256sum", "--quiet", "--strict", "--ignore-missing", "-c", "SHA256SUMS"]
    downloads.expected_materials = (
        [["MATCH", "*", "WITH", "PRODUCTS", "IN", "build/dist", "FROM", "build"],
         ["MATCH", "*.deb", "IN", "apt/pool/main", "WITH", "PRODUCTS", "IN", "build/dist", "FROM", "build"]]
        + [["ALLOW", pattern] for pattern in PUBLISHED]
        + [["DISALLOW", "*"]])
    downloads.expected_products = [["ALLOW", "*"]]
    layout.inspect = [downloads]
    layout.validate()

    signed = Metablock(signed=layout)
    signed.sign_gpg(gpg_keyid=key, gpg_home=home)
    signed.dump(out)


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__.split("\n\n")[1])
    main(*sys.argv[1:])
