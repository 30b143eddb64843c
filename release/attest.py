#!/usr/bin/python3
"""Makes the release, as release/build.py does, and records it as the
in-toto step "build", signed by the builder's OpenPGP key KEY: its link,
build/build.KEYID.link, names with their SHA-256 the files the release is
built from (the committed files, or outside a checkout every file but
COMMIT and SOURCE_DATE_EPOCH, which say which commit they are and its
time) and every file it made in build/dist, and holds what the build
printed. It also writes build/build.KEYID.intoto.json, the release's SLSA
provenance in a DSSE envelope signed with KEY (release/provenance.py).
Builders who each make the same commit's release on machines of their own
and send in their links let a user check, with the layout that
release/sign.py publishes beside them, that enough of them made the very
files published.

usage: release/attest.py KEY
KEY names a secret key of the keyring in GNUPGHOME (or ~/.gnupg).
"""

import json
import os
import subprocess
import sys
from pathlib import Path

import common
import facts
from common import TOP, die

USAGE = "usage: release/attest.py KEY"


def attest(args):
    if args in (["--help"], ["-h"]):
        print(USAGE)
        return 0
    if len(args) != 1 or args[0].startswith("-"):
        die(USAGE)
    os.chdir(TOP)
    common.needs("in-toto", "gnupg")
    # in-toto finds a key by its id in lower case only.
    key = (common.key_fingerprint(args[0], secret=True) or "").lower()
    if not key:
        die(f"no secret key '{args[0]}' in {os.environ.get('GNUPGHOME') or '~/.gnupg'}: "
            "name one that gpg --list-secret-keys shows")
    materials = [file for file in common.sources(TOP) if file not in ("COMMIT", "SOURCE_DATE_EPOCH")]
    Path("build").mkdir(exist_ok=True)
    link = Path(f"build/build.{key[:8]}.link")
    provenance = link.with_suffix(".intoto.json")
    link.unlink(missing_ok=True)
    provenance.unlink(missing_ok=True)
    home = ["--gpg-home", os.environ["GNUPGHOME"]] if os.environ.get("GNUPGHOME") else []
    # in-toto-run kills what it runs after 10 seconds unless told otherwise;
    # a release takes minutes.
    run = subprocess.run(["in-toto-run", "--step-name", "build", "--record-streams", "--gpg", key, *home,
                          "--metadata-directory", "build", "--materials", *materials, "--products", "build/dist",
                          "--", "/usr/bin/python3", "release/build.py"],
                         env={**os.environ, "IN_TOTO_LINK_CMD_EXEC_TIMEOUT": "7200"})
    if run.returncode != 0:
        sys.exit(run.returncode)
    # in-toto names the link by the key that signed it, and the layout finds
    # it by the builder's key: a signing subkey would not do.
    if not link.is_file():
        die(f"in-toto-run made no {link}: is {key}'s signing key a subkey? sign with the primary key")
    # in-toto-run records a failed build as it does one that worked, and
    # build/dist would then be the last release, not this one.
    if json.loads(link.read_text())["signed"]["byproducts"].get("return-value") != 0:
        link.unlink()
        die("the release failed")
    the = facts.read_facts(TOP)
    made = subprocess.run(["/usr/bin/python3", "release/provenance.py", "make", key, the.name, the.version,
                           str(provenance)])
    if made.returncode != 0:
        sys.exit(made.returncode)
    print(f"{link}, {provenance}: the release in build/dist, as {key} made it")


if __name__ == "__main__":
    common.main(attest)
