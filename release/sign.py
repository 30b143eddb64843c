#!/usr/bin/python3
"""Signs the release in RELEASE (build/dist unless named) with the
releaser's OpenPGP key and makes what is published, in build/signed:
every file of the release, the RPMs signed; the public keys KEY.asc;
SECURITY.md, how to report a flaw; an APT repository of the .debs (apt/)
and a dnf repository of the signed RPMs (rpm/), whose metadata is signed
and, for APT, valid for DAYS days (7 unless given); the keyring packages
that set a machine up for them (release/keyrings.py), in them and among
the downloads; the release's notes; the download page index.html of every
release (release/page.py); signed.json, what signing made and signed,
beside the release's artifacts.json, which stays as the builders made it
(release/manifest.py); and SHA256SUMS of every file there, with its
detached signature SHA256SUMS.asc. Signatures carry the time they are
made, so this comes after the reproducible build, and the unsigned release
stays as it was. Which file of the release is which (its .debs, RPMs,
wheels and sdist, and what each SBOM describes) is read from its manifest,
artifacts.json (release/manifest.py).

--links DIR publishes, in in-toto/, the links of the builders named by
--builders (key ids or fingerprints, comma-separated) found in DIR, as
release/attest.py writes them, and the layout that says THRESHOLD of them (2
unless given) must have made this very release, signed by KEY and valid
for a year (release/layout.py); it stops unless in-toto-verify passes.
Each link is also in in-toto/rebuilders/KEYID/, where apt-transport-in-toto
fetches it, beside in-toto/apt.layout, with which it checks the .debs.
Their SLSA provenance (build.KEYID.intoto.json, of release/attest.py too)
goes, an envelope a line, in NAME-VERSION.intoto.jsonl, with the
builders' public keys, in-toto/builders.asc, and the script that checks
it, in-toto/provenance.py (release/provenance.py); it stops unless that
passes for every builder found. Without it, the notes say the release has
no in-toto/.

--image REPOSITORY (REGISTRY/PATH, no tag) signs the image ahead of its
push (release/publish.py --image REPOSITORY:VERSION), from the digests of
the reproducible archive: skopeo's simple signing of the index and of each
platform's manifest, as REPOSITORY:VERSION and, but for a snapshot, as
the tags of its lines, MAJOR.MINOR, MAJOR and latest, in signatures/, laid
out as a lookaside store of containers' registries.d has it
(PATH@sha256=DIGEST/signature-N, in that order), which podman, CRI-O and
skopeo check under a policy.json that asks for KEY (docs/INSTALL.md).
Debian 12's accept a signature by a primary key only: a key that signs
with a subkey is refused.

--url URL is the address the downloads are published at, which
install.sh, the packagers' recipes and winget's and Scoop's manifests
name (release/recipes.py). Every file published but the repositories'
has its detached signature, FILE.asc.

--onto DIR names the folder the releases are published in (release/
publish.py --files DIR), which is only read: the repositories then list
every release DIR has but those withdrawn, beside this one, and each
release keeps, in releases/VERSION/, its own signed SHA256SUMS and the
files it had under names without its version (NOTES.md, install.sh ...).

--renew signs the repositories of build/signed again, with a new date
and DAYS more, touching no package: run it before the last one runs out.
Where the keys are not those of the keyring packages (one extended, or
another), it makes them anew, at a version after theirs, for the
address they name unless --url gives another.

--next-key NEWKEY signs APT's metadata with NEWKEY beside KEY, and puts
it in KEY.asc and the keyring packages, for a rotation to that key
(docs/RELEASING.md). The keyring packages also hold every key that
signed an RPM the repository lists, whose public key GNUPGHOME must have.
KEY must be one the keyring packages users hold have, or was brought in
by --next-key before: --new-key-without-overlap signs with another, for
a key lost, which cuts every user off until set up again.

With --withdraw VERSION, they no longer list that release (its files
stay, for whoever pinned it), which WITHDRAWN records; where it is the
newest, the files without a version are the highest remaining release's
again, from DIR/releases.

usage: release/sign.py --url URL [--onto DIR] [--valid-for DAYS] [--passphrase-file FILE]
                       [--next-key NEWKEY] [--links DIR --builders KEY,KEY... [--threshold N]]
                       [--image REPOSITORY] KEY [RELEASE]
       release/sign.py --renew [--url URL] [--onto DIR [--withdraw VERSION]] [--valid-for DAYS]
                       [--passphrase-file FILE] [--next-key NEWKEY | --new-key-without-overlap] KEY
KEY names a secret key of the keyring in GNUPGHOME (or ~/.gnupg). Where it
has a passphrase, gpg-agent asks for it once, on the terminal, for every
signature of the run, rpmsign's too; or it is read from FILE, for a run
with no terminal, which NEWKEY must then share. It is never written
anywhere else.
"""

import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import common
import facts
import manifest
from common import die, into, step
from keyrings import export

TOP = common.TOP
USAGE = ("usage: release/sign.py [--renew [--withdraw VERSION]] [--url URL] [--onto DIR] [--valid-for DAYS] "
         "[--passphrase-file FILE] [--next-key KEY | --new-key-without-overlap] "
         "[--links DIR --builders KEY,KEY... [--threshold N]] [--image REPOSITORY] KEY [RELEASE]")
# A registry's host (a dot, a port or localhost, as containers' references
# tell one from a path) and a lower-case path, no tag.
IMAGE = re.compile(r"([a-z0-9-]+(\.[a-z0-9-]+)+(:[0-9]+)?|[a-z0-9-]+:[0-9]+|localhost)(/[a-z0-9]+([._-][a-z0-9]+)*)+")
# It is written into a script users run, and manifests: an address of plain
# characters only.
URL = re.compile(r"https?://[A-Za-z0-9._~:/%+@-]+")
DAY = 86400


@dataclass
class Options:
    renew: bool = False
    days: int = 7
    passphrase: str = ""
    links: str = ""
    builders: list = field(default_factory=list)
    threshold: int = 2
    url: str = ""
    onto: str = ""
    withdraw: str = ""
    next: str = ""
    overlap: bool = True
    image: str = ""
    key: str = ""
    release: str = "build/dist"


def count(value, option, what):
    if not re.fullmatch(r"[0-9]+", value) or int(value) == 0:
        die(f"{option} takes a number of {what}, not '{value}'")
    return int(value)


def parse(argv):
    """The options of the command line, as the usage line has them; what
    does not fit it is refused, saying why. Paths are as given: the run is
    in the top of the tree."""
    o, args = Options(), list(argv)
    builders = ""
    while args and args[0].startswith("-"):
        option = args.pop(0)
        if option in ("--help", "-h"):
            print(USAGE)
            sys.exit(0)
        if option == "--renew":
            o.renew = True
            continue
        if option == "--new-key-without-overlap":
            o.overlap = False
            continue
        if option not in ("--passphrase-file", "--valid-for", "--links", "--builders", "--next-key", "--onto",
                          "--withdraw", "--url", "--image", "--threshold"):
            die(USAGE)
        value = args.pop(0) if args else ""
        if option == "--passphrase-file":
            if not (os.path.isfile(value) and os.access(value, os.R_OK)):
                die("--passphrase-file needs a file it can read")
            o.passphrase = os.path.realpath(value)
        elif option == "--valid-for":
            o.days = count(value, option, "days")
        elif option == "--links":
            if not os.path.isdir(value):
                die("--links needs the folder of the builders' links")
            o.links = value
        elif option == "--builders":
            builders = value
        elif option == "--next-key":
            if not value:
                die("--next-key needs the key that takes over")
            o.next = value
        elif option == "--onto":
            if not os.path.isdir(value):
                die("--onto needs the folder the releases are published in")
            o.onto = os.path.realpath(value)
        elif option == "--withdraw":
            if not re.fullmatch(r"[0-9A-Za-z.+~-]+", value):
                die(f"--withdraw takes the version to withdraw, not '{value}'")
            o.withdraw = value
        elif option == "--url":
            if not URL.fullmatch(value):
                die(f"--url takes the http:// or https:// address the downloads are published at, not '{value}'")
            o.url = value.removesuffix("/") + "/"
        elif option == "--image":
            if not IMAGE.fullmatch(value):
                die(f"--image takes the repository the image is pushed to, REGISTRY/PATH with no tag, not '{value}'")
            o.image = value
        elif option == "--threshold":
            o.threshold = count(value, option, "builders")
    if not (len(args) == 1 or (len(args) == 2 and not o.renew)):
        die(USAGE)
    o.key, o.release = args[0], args[1] if len(args) == 2 else "build/dist"
    o.builders = [builder for builder in re.split(r"[,\s]+", builders) if builder]
    if not o.renew and not o.url:
        die("--url is needed: the address the downloads are published at")
    if not ((not o.links and not builders) or (o.links and builders and not o.renew)):
        die("--links and --builders go together, and not with --renew")
    if o.withdraw and not (o.renew and o.onto):
        die("--withdraw goes with --renew and --onto DIR, the folder it was published in")
    if o.image and o.renew:
        die("--image goes without --renew, which keeps the image's signatures")
    return o


def signing_key(colons):
    """Of gpg's --with-colons listing of one secret key: when it stops
    signing, the first of its primary key's end and the end of its signing
    key (None, where neither ends), and that signing key's fingerprint: the
    newest signing key whose secret is here, not expired or revoked, which
    is the one gpg takes. None where it has none."""
    primary_end, newest, found, usable = "", None, None, False
    created = ends = ""
    for line in colons.splitlines():
        f = line.split(":") + [""] * 15
        if f[0] == "sec":
            primary_end = f[6]
        if f[0] in ("sec", "ssb"):
            usable = "s" in f[11] and not re.search("[erid]", f[1]) and f[14] not in ("", "#")
            created, ends = f[5], f[6]
        elif f[0] == "fpr":
            if usable and (newest is None or int(created or 0) >= newest):
                newest, found = int(created or 0), (ends, f[9])
            usable = False
    if found is None:
        return None
    end, signer = found
    if primary_end and (not end or int(primary_end) < int(end)):
        end = primary_end
    return (int(end) if end else None), signer


def kept(published, withdrawn, version):
    """Of the releases published before (oldest first) and the versions
    withdrawn: those whose packages the repositories keep, and the release
    whose files without a version come back where this one is withdrawn
    (None where it is not)."""
    keep = [v for v in published if v not in withdrawn]
    back = None
    if version in withdrawn:
        if not keep:
            return keep, ""
        back = keep[-1]
    return keep, back


def image_signatures_of(image, digests, tags):
    """The image's signatures, in the order they are made: for each
    manifest (the index's, then each platform's), a signature-N for every
    tag, in the folder of a lookaside store, PATH@sha256=HEX."""
    path = image.split("/", 1)[1]
    return [(f"{path}@sha256={digest.removeprefix('sha256:')}", n, tag, digest.removeprefix("sha256:"))
            for digest in digests for n, tag in enumerate(tags, 1)]


def deb_member(deb, member):
    """The file member (./PATH) of the .deb, or None."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE)
    if tar.returncode != 0:
        return None
    file = subprocess.run(["tar", "-xO", member], input=tar.stdout, stdout=subprocess.PIPE)
    return file.stdout if file.returncode == 0 else None


def files_under(folder):
    """The regular files under folder, relative to it, but SHA256SUMS and its
    signature, in order."""
    found = []
    for where, dirs, names in os.walk(folder):
        dirs.sort()
        found += [os.path.relpath(os.path.join(where, n), folder) for n in sorted(names)
                  if not n.startswith("SHA256SUMS") and os.path.isfile(os.path.join(where, n))
                  and not os.path.islink(os.path.join(where, n))]
    return found


def every_file(folder):
    """Every regular file under folder, relative to it, in C's order."""
    return sorted(os.path.relpath(os.path.join(where, n), folder)
                  for where, _, names in os.walk(folder) for n in names
                  if os.path.isfile(os.path.join(where, n)) and not os.path.islink(os.path.join(where, n)))


def glob(folder, pattern):
    return sorted(str(path) for path in Path(folder).glob(pattern)) if folder else []


def sha256sums(folder, files):
    return "".join(f"{common.sha256(Path(folder) / file)}  {file}\n" for file in files)


class Signing:
    def __init__(self, o):
        self.o = o
        f = facts.read_facts(TOP)
        self.name, self.version = f.name, f.version
        self.summary, self.description = f.summary, f.description
        self.debversion = facts.debian(f.version)
        self.python_name = f.name.replace("-", "_")

    # What a key can still sign, with which of its keys, and until when: one
    # expired, revoked or with no signing key left is named as such; one that
    # ends before the metadata signed now would have been renewed, with a
    # margin of 14 days for a renewal missed, is refused, since every user
    # would be cut off then. A name of more than one secret key is refused,
    # listing them. Gives when it stops signing (None, never) and that
    # signing key's fingerprint, which the signatures gpg and rpmsign make in
    # the run are then pinned to (FPR!), so that what was checked is what
    # signs.
    def key_ends(self, key):
        days = self.o.days
        if subprocess.run(["gpg", "--batch", "--list-secret-keys", "--", key],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            die(f"no secret key '{key}' in {self.releaser_home}: name one that gpg --list-secret-keys shows")
        keyinfo = common.output("listing the key", "gpg", "--batch", "--with-colons", "--fixed-list-mode",
                                "--list-secret-keys", "--", key)
        lines = keyinfo.splitlines()
        if sum(line.startswith("sec:") for line in lines) != 1:
            die(f"'{key}' names more than one secret key, {', '.join(common.primaries(keyinfo))}: "
                "name one by its fingerprint")
        primary = next(line.split(":")[9] for line in lines if line.startswith("fpr:"))
        extend = (f"extend it (gpg --quick-set-expire {primary} 2y, and gpg --quick-set-expire {primary} 2y '*' "
                  "for its subkeys) and sign again with --renew, which publishes it")
        validity = next(line.split(":")[1] for line in lines if line.startswith("sec:"))
        if validity == "e":
            die(f"the key {key} has expired: {extend}")
        if validity == "r":
            die(f"the key {key} is revoked: sign with another key (docs/RELEASING.md)")
        found = signing_key(keyinfo)
        if found is None:
            die(f"the key {key} has no signing key that is not expired or revoked, with its secret here: {extend}, "
                "or add a signing subkey")
        end, signer = found
        if end is not None and end < int(time.time()) + (days + 14) * DAY:
            die(f"the key {key} signs with {signer}, which expires on {time.strftime('%Y-%m-%d', time.gmtime(end))}, "
                f"before the metadata signed now ({days} days) and a margin of 14 days run out: {extend}")
        return end, signer

    # Prints the primary fingerprint of the key that made the good signature
    # of the file, where that key is one of those given or one whose secret
    # this keyring holds; None otherwise.
    def signed_by(self, signature, file, *keys):
        status = subprocess.run(["gpg", "--batch", "--status-fd", "1", "--verify", str(signature), str(file)],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace")
        by = next((line.split()[11] for line in status.stdout.splitlines()
                   if line.split()[1:2] == ["VALIDSIG"] and len(line.split()) > 11), None)
        if not by:
            return None
        if by in keys or subprocess.run(["gpg", "--batch", "--list-secret-keys", "--", by], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode == 0:
            return by
        return None

    # Stops unless the file, read from the folder (or copied from it), is
    # the file name that the release version's signed SHA256SUMS names.
    def as_recorded(self, file, name, version):
        record = f"{self.o.onto}/releases/{version}/SHA256SUMS"
        if common.sha256(file) != common.sum_of(name, record):
            die(f"{file} is not the {name} that {record} names: it is not what {version} published")

    def sign(self, what, file, meta=False):
        step(what, *(self.meta if meta else self.gpg), "--armor", "--detach-sign", "-o", f"{file}.asc", str(file))

    def rpm_sign(self, *rpms):
        step("signing the RPMs", "rpmsign", "--addsign", "--define", f"_gpg_name {self.signer}!",
             "--define", "__gpg /usr/bin/gpg", "--define", f"_gpg_sign_cmd_extra_args --batch {' '.join(self.unlock)}",
             *map(str, rpms))

    # The releases DIR has, oldest first.
    def published(self):
        return [v for v in common.releases_in(self.o.onto) if v != self.version] if self.o.onto else []

    def run(self):
        o, name, version = self.o, self.name, self.version
        if o.image and not os.path.isfile(f"{o.release}/{name}-{version}-oci.tar"):
            die(f"{o.release} has no {name}-{version}-oci.tar for --image to sign")
        if o.withdraw and not os.path.isdir(f"{o.onto}/releases/{o.withdraw}"):
            there = sorted(os.listdir(f"{o.onto}/releases")) if os.path.isdir(f"{o.onto}/releases") else []
            die(f"{o.onto} has no release {o.withdraw} to withdraw (its releases/ has {''.join(v + ' ' for v in there)})")
        common.needs(*common.packages("sign"))
        # One run at a time in this tree, as release/build.py and publish.py;
        # the folder is read while no publish writes it.
        os.makedirs("build", exist_ok=True)
        self.locks = [common.lock("build/release.lock")]
        if o.onto:
            self.locks.append(common.lock(o.onto, shared=True))
            # The folder is input, which others may have written: nothing of
            # it is read unless it holds only folders and regular files.
            common.plain_folder(o.onto)
        # (The scratch folder named as mktemp -d names one, where a gpg-agent
        # left running is looked for.)
        self.out, self.tmp = Path("build/signed.new"), Path(os.path.abspath(tempfile.mkdtemp(prefix="tmp.")))
        try:
            self.signing()
        finally:
            if os.environ.get("GNUPGHOME") == str(self.tmp / "gnupg"):
                subprocess.run(["gpgconf", "--kill", "all"], stderr=subprocess.DEVNULL)
            shutil.rmtree(self.out, ignore_errors=True)
            shutil.rmtree(self.tmp, ignore_errors=True)

    def signing(self):
        o, name, out, tmp = self.o, self.name, self.out, self.tmp
        self.releaser_home = os.path.realpath(os.environ.get("GNUPGHOME") or os.path.expanduser("~/.gnupg"))
        if not (os.path.isdir(self.releaser_home) and os.access(self.releaser_home, os.R_OK | os.X_OK)):
            die(f"GNUPGHOME ({self.releaser_home}) is not a folder gpg can read")
        # The releaser's keyring, reached by links from a home of this run's
        # own, so that gpg, and rpmsign through it, talk to a gpg-agent of the
        # run's alone, on its own socket: it starts with no passphrase cached,
        # so a wrong one is always refused, and it is stopped at the end,
        # whatever the end, so none outlives the run.
        home = tmp / "gnupg"
        home.mkdir(mode=0o700)
        for file in ("pubring.kbx", "pubring.gpg", "trustdb.gpg", "private-keys-v1.d", "gpg.conf", "gpg-agent.conf"):
            if os.path.lexists(f"{self.releaser_home}/{file}"):
                (home / file).symlink_to(f"{self.releaser_home}/{file}")
        os.environ["GNUPGHOME"] = str(home)
        ends, self.signer = self.key_ends(o.key)
        if o.next:
            next_signer = self.key_ends(o.next)[1]
        # How gpg, and rpmsign through it, are given the passphrase: from the
        # file by loopback, or by gpg-agent's pinentry on this terminal.
        self.unlock = []
        if o.passphrase:
            self.unlock = ["--pinentry-mode", "loopback", "--passphrase-file", o.passphrase]
        elif os.isatty(0):
            os.environ["GPG_TTY"] = os.ttyname(0)
        # A signature now, which also has gpg-agent keep the passphrase for
        # the rest: without a terminal or the file, a key with one stops
        # here, saying so.
        probe = self.unlock if o.passphrase or os.isatty(0) else ["--pinentry-mode", "error"]
        nexts = ["--local-user", f"{next_signer}!"] if o.next else []
        with open(tmp / "probe.log", "wb") as log:
            signed = subprocess.run(["gpg", "--batch", "--yes", "--local-user", f"{self.signer}!", *nexts, *probe,
                                     "-o", str(tmp / "probe.sig"), "--sign"], input=b"\n", stderr=log).returncode
        if signed != 0:
            sys.stderr.flush()
            sys.stderr.buffer.write((tmp / "probe.log").read_bytes())
            which = f"{o.key} or {o.next}" if o.next else o.key
            if o.passphrase:
                die(f"the key {which} does not sign with the passphrase of {o.passphrase}")
            die(f"the key {which} needs its passphrase: run release/sign.py on a terminal, "
                "or give it with --passphrase-file FILE")
        if o.renew:
            if not (os.path.isfile("build/signed/SHA256SUMS.asc") and common.summed("build/signed")):
                die("build/signed is not a whole signed release: sign one first")
        else:
            if not common.summed(o.release):
                die(f"{o.release} is not a whole release (sha256sum -c SHA256SUMS fails): make it with release/build.py")
            there = sorted(n for n in os.listdir(o.release) if not n.startswith(".") and n != "SHA256SUMS")
            listed = [line.split(" ", 2)[-1] for line in
                      Path(o.release, "SHA256SUMS").read_text(errors="surrogateescape").splitlines()]
            if there != listed:
                die(f"{o.release} holds other files than its SHA256SUMS lists")
            self.manifest = self.manifest_of(o.release)

        # Each builder is named by the fingerprint of their key, in lower case
        # as in-toto has it, and their link is the one of its first 8 digits.
        self.fingerprints = []
        for builder in o.builders:
            found = common.key_fingerprint(builder)
            if not found:
                die(f"no key '{builder}' in {self.releaser_home}, for --builders")
            self.fingerprints.append(found.lower())
        if o.links and len(self.fingerprints) < o.threshold:
            die(f"--threshold {o.threshold} is more than the {len(self.fingerprints)} builders")

        # The keys of the keyring packages users hold: build/signed's, on
        # renewal, or the folder's, signed by a key of this keyring's; none
        # before the first.
        self.fingerprint = fingerprint = common.key_fingerprint(o.key, secret=True)
        # containers/image, as Debian 12 has it, takes a simple signing
        # signature by the key's primary key alone: one by its subkey is "not
        # accepted".
        if o.image and self.signer != fingerprint:
            die(f"the key {o.key} signs with its subkey {self.signer}, whose image signatures Debian 12's skopeo and "
                "podman refuse: sign with a key whose primary key signs, or without --image")
        if o.renew:
            held = (glob("build/signed/apt/pool/main", f"{name}-archive-keyring_*_all.deb") or [""])[0]
        else:
            held = f"{o.onto}/{name}-archive-keyring.deb" if o.onto and os.path.exists(
                f"{o.onto}/{name}-archive-keyring.deb") else ""
        users_keys = []
        if held:
            if not o.renew and not self.signed_by(f"{held}.asc", held):
                die(f"{held} is not signed by a key whose secret {self.releaser_home} holds: "
                    "it is not the keyring package published")
            keyring = deb_member(held, f"./usr/share/keyrings/{name}-archive-keyring.pgp")
            shown = keyring is not None and subprocess.run(
                ["gpg", "--batch", "--with-colons", "--show-keys"], input=keyring, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL)
            if not shown or shown.returncode != 0:
                die(f"{held} is not the keyring package it is named")
            users_keys = common.primaries(shown.stdout.decode(errors="replace"))
        # Users trust only the keys they hold: a key of none, but one brought
        # in by --next-key before, would cut every one of them off, so it is
        # refused unless the releaser says that is meant, the old key being
        # lost.
        if users_keys and fingerprint not in users_keys:
            lost = ("every user's apt, dnf and zypper then refuses the repositories (NO_PUBKEY, Bad GPG signature, "
                    "signed with an unknown key) until set up again from the new KEY.asc (docs/INSTALL.md)")
            if o.overlap:
                die(f"the keyring packages users hold ({held}) have no key {fingerprint}: bring it in first with "
                    f"--next-key {o.key}, signing with the key they hold (docs/RELEASING.md), or, where that key is "
                    f"lost, sign with --new-key-without-overlap, after which {lost}")
            print(f"{sys.argv[0]}: signing with {fingerprint}, which the keyring packages users hold lack, as "
                  f"--new-key-without-overlap says: {lost}", file=sys.stderr)

        next_fingerprint = common.key_fingerprint(o.next, secret=True) if o.next else None
        # Every release's SHA256SUMS there is signed by a key users hold, or
        # one of this keyring's, and every file taken from it, its packages,
        # wheels, sdist and releases/VERSION/, is as that SHA256SUMS says (and
        # checked again once copied); WITHDRAWN lists versions. Checked before
        # anything is made of it.
        if o.onto:
            self.check_onto([fingerprint, *([next_fingerprint] if o.next else []), *users_keys])

        shutil.rmtree(out, ignore_errors=True)
        self.gpg = ["gpg", "--batch", "--yes", "--local-user", f"{self.signer}!", *self.unlock]
        # APT's metadata is signed by the next key too, while users' keyring
        # packages take it over; the rest by the key alone: zypper refuses a
        # repomd.xml signed by a key it does not know yet beside one it trusts.
        self.meta = [*self.gpg, *nexts]
        self.now = int(time.time())
        self.keys = [fingerprint, *([next_fingerprint] if o.next else [])]
        # The layout is valid for a year, or until the key that signs it
        # expires.
        layout_ends = self.now + 365 * DAY
        if ends is not None and ends < layout_ends:
            layout_ends = ends

        if o.renew:
            shutil.copytree("build/signed", out, symlinks=True)
            self.repositories(update=True)
        else:
            self.release_files()
        if o.links:
            self.in_toto(layout_ends)
        elif not o.renew:
            with open(out / "NOTES.md", "a", encoding="utf-8") as notes:
                notes.write("\nThe release was signed without its builders' records: it has no in-toto/,\n"
                            "and in-toto-verify can't check it.\n")
        if not o.renew:
            self.sign_apart()
        self.page()
        # What signing made and signed, beside the builders' manifest, which
        # stays as they made it; SHA256SUMS lists and so signs it.
        try:
            record = manifest.signed(out, self.name, self.version, fingerprint)
        except manifest.ManifestError as error:
            die(str(error))
        (out / manifest.SIGNED).write_text(manifest.dumps(record), encoding="utf-8")
        # The checksums of every file published, signed.
        (tmp / "SHA256SUMS").write_text(sha256sums(out, [f for f in every_file(out)
                                                         if Path(f).name not in ("SHA256SUMS", "SHA256SUMS.asc")]))
        shutil.move(tmp / "SHA256SUMS", out / "SHA256SUMS")
        self.sign("signing SHA256SUMS", out / "SHA256SUMS")
        if o.links:
            self.verify()
        shutil.rmtree("build/signed.old", ignore_errors=True)
        if os.path.lexists("build/signed"):
            os.rename("build/signed", "build/signed.old")
        os.rename(out, "build/signed")
        shutil.rmtree("build/signed.old", ignore_errors=True)
        print(f"build/signed, signed by {fingerprint}: the release, apt/, rpm/, NOTES.md, SHA256SUMS.asc")

    def manifest_of(self, release):
        """The release's manifest, artifacts.json, each file's entry by its
        name; it must list every file there is."""
        try:
            entries = json.loads(Path(release, "artifacts.json").read_text(encoding="utf-8"))["files"]
            listed = {entry["name"]: entry for entry in entries}
        except (OSError, ValueError, KeyError, TypeError):
            die(f"{release} has no manifest, artifacts.json, of its files: make it with release/build.py")
        if sorted(listed) != sorted(n for n in os.listdir(release) if n not in ("SHA256SUMS", "artifacts.json")):
            die(f"{release}/artifacts.json does not list the files {release} holds: make it with release/build.py")
        return listed

    def of_kind(self, *kinds):
        return sorted(n for n, entry in self.manifest.items() if entry["kind"] in kinds)

    def check_onto(self, keys):
        o, name = self.o, self.name
        withdrawn = Path(o.onto, "WITHDRAWN")
        if withdrawn.is_file():
            lines = withdrawn.read_bytes().decode(errors="surrogateescape").split("\n")
            if lines[-1] == "":
                lines.pop()
            for number, line in enumerate(lines, 1):
                if not re.fullmatch(r"[0-9][0-9A-Za-z.+~-]*", line):
                    die(f"{o.onto}/WITHDRAWN has a line that is not a version ({number}:{line}): "
                        "it is not the one this release published")
        for v in common.releases_in(o.onto):
            if v == self.version:
                continue
            record = f"{o.onto}/releases/{v}/SHA256SUMS"
            if not (os.path.isfile(record) and os.path.isfile(f"{record}.asc")):
                die(f"{o.onto}/releases/{v} has no SHA256SUMS and SHA256SUMS.asc")
            if not self.signed_by(f"{record}.asc", record, *keys):
                die(f"{record} is not signed by a key users hold: it is not a release this folder published")
            py = f"{self.python_name}-{facts.pep440(v)}"
            for file in (glob(f"{o.onto}/apt/pool/main", f"{name}_{facts.debian(v)}_*.deb")
                         + glob(f"{o.onto}/rpm", f"{name}-{facts.rpm(v)}-*.rpm")
                         + glob(o.onto, f"{py}-*.whl") + glob(o.onto, f"{py}.tar.gz")):
                self.as_recorded(file, os.path.basename(file), v)
            for file in files_under(f"{o.onto}/releases/{v}"):
                self.as_recorded(f"{o.onto}/releases/{v}/{file}", file, v)

    # Every file of the release, as it is published: the RPMs signed, the
    # same files in the dnf repository and among the downloads.
    def release_files(self):
        o, out = self.o, self.out
        (out / "apt/pool/main").mkdir(parents=True)
        (out / "rpm").mkdir()
        rpms = self.of_kind("rpm")
        for rpm in rpms:
            shutil.copy(f"{o.release}/{rpm}", out / "rpm")
        self.rpm_sign(*(out / "rpm" / rpm for rpm in rpms))
        # The header and payload digests of the RPMs as built, which their
        # signature leaves as they were.
        self.digests = {rpm: common.output(f"reading {rpm}", "rpm", "-qp", "--nosignature", "--qf",
                                           "%{SHA256HEADER} %{PAYLOADDIGEST}", f"{o.release}/{rpm}").split()
                        for rpm in rpms}
        for file in sorted(os.listdir(o.release)):
            entry = self.manifest.get(file, {})
            if file == "SHA256SUMS":
                continue
            if entry.get("kind") == "rpm":
                shutil.copy(out / "rpm" / file, out)
            elif entry.get("kind") == "sbom" and file == f"{entry['describes']}.cdx.json" and \
                    self.manifest[entry["describes"]]["kind"] == "rpm":
                (out / file).write_text(self.signed_sbom(f"{o.release}/{file}", entry["describes"]), encoding="utf-8")
            else:
                shutil.copy(f"{o.release}/{file}", out)
        for deb in self.of_kind("deb"):
            shutil.copy(f"{o.release}/{deb}", out / "apt/pool/main")
        if o.image:
            self.image_signatures()
        self.repositories()
        self.notes()
        # How to report a flaw, which the download page links.
        shutil.copy(TOP / "SECURITY.md", out)
        if subprocess.run(["/usr/bin/python3", str(TOP / "release/recipes.py"), o.release, o.url, self.fingerprint,
                           str(out)]).returncode != 0:
            die("the packagers' recipes can't be written (above)")

    # The SBOM of an RPM, for the RPM once signed: the signed file's SHA-256
    # and SHA-512, and the unsigned one's SHA-256, with the header and
    # payload digests that the signature leaves as they were; a new version
    # of the same BOM.
    def signed_sbom(self, sbom, rpm):
        bom = json.loads(Path(sbom).read_text(encoding="utf-8"))
        signed = self.out / "rpm" / rpm
        with open(signed, "rb") as file:
            sha512 = hashlib.file_digest(file, "sha512").hexdigest()
        header, payload = self.digests[rpm]
        bom["version"] += 1
        component = bom["metadata"]["component"]
        component["hashes"] = [{"alg": "SHA-256", "content": common.sha256(signed)},
                               {"alg": "SHA-512", "content": sha512}]
        component["properties"] = (component.get("properties") or []) + [
            {"name": f"{self.name}:unsigned:sha256", "value": common.sha256(f"{self.o.release}/{rpm}")},
            {"name": f"{self.name}:unsigned:rpm-header-sha256", "value": header},
            {"name": f"{self.name}:unsigned:rpm-payload-digest", "value": payload}]
        return json.dumps(bom, indent=2, ensure_ascii=False) + "\n"

    # The image's signatures, made before it is pushed: the archive is the
    # reproducible build's, so the digests the registry will have are known.
    # Each manifest, the index's and each platform's (which a pull of one
    # platform checks), is signed for every tag publish pushes, by the
    # primary key (checked above), in the folder a lookaside store reads.
    def image_signatures(self):
        o = self.o
        digests = common.image_manifests(f"{o.release}/{self.name}-{self.version}-oci.tar", self.version,
                                         self.tmp / "manifests")
        passphrase = ["--passphrase-file", o.passphrase] if o.passphrase else []
        for folder, n, tag, digest in image_signatures_of(o.image, digests, common.image_tags(self.version)):
            (self.out / "signatures" / folder).mkdir(parents=True, exist_ok=True)
            step("signing the image", "skopeo", "standalone-sign", *passphrase, "-o",
                 str(self.out / "signatures" / folder / f"signature-{n}"), str(self.tmp / "manifests" / f"{digest}.json"),
                 f"{o.image}:{tag}", self.fingerprint)

    # The repositories, listing every release DIR has and this one but those
    # withdrawn, with the keys users are given, indexed and signed.
    def repositories(self, update=False):
        self.merge_releases()
        if not os.listdir(self.out / "apt/pool/main"):
            die("withdrawing leaves the repositories empty")
        self.keys_for_users()
        self.apt_indexes()
        self.apt_release()
        # dnf's metadata of the signed RPMs, made by createrepo_c (anew from
        # the packages, but for their checksums, on renewal), and repomd.xml
        # signed apart.
        step("createrepo_c", "createrepo_c", "--quiet", "--revision", str(self.now), *(["--update"] if update else []),
             str(self.out / "rpm"))
        self.sign("signing the dnf repository", self.out / "rpm/repodata/repomd.xml")
        self.pip_index()

    # The packages of every release DIR has, beside this one's, but those
    # withdrawn, whose record WITHDRAWN goes on from release to release; and,
    # this release withdrawn, the files without a version are the highest
    # remaining release's again.
    def merge_releases(self):
        o, name, out = self.o, self.name, self.out
        lines = set()
        for file in ([f"{o.onto}/WITHDRAWN"] if o.onto else []) + [out / "WITHDRAWN"]:
            if os.path.isfile(file):
                lines |= set(Path(file).read_text().split("\n"))
        if o.withdraw:
            lines.add(o.withdraw)
        self.withdrawn = sorted(line for line in lines if line)
        if os.path.lexists(out / "WITHDRAWN"):
            os.remove(out / "WITHDRAWN")
        if self.withdrawn:
            (out / "WITHDRAWN").write_text("".join(v + "\n" for v in self.withdrawn))
        keep, back = kept(self.published(), self.withdrawn, self.version)
        for v in keep:
            for folder, pattern in (("apt/pool/main", f"{name}_{facts.debian(v)}_*.deb"),
                                    ("rpm", f"{name}-{facts.rpm(v)}-*.rpm")):
                for file in glob(f"{o.onto}/{folder}", pattern):
                    copied = out / folder / os.path.basename(file)
                    if not copied.exists():
                        shutil.copy(file, copied)
                    self.as_recorded(copied, copied.name, v)
        for v in self.withdrawn:
            for file in glob(out / "apt/pool/main", f"{name}_{facts.debian(v)}_*.deb") + \
                    glob(out / "rpm", f"{name}-{facts.rpm(v)}-*.rpm"):
                os.remove(file)
        if back == "":
            die(f"withdrawing {self.version} leaves no release of {o.onto} to go back to")
        if back:
            for file in files_under(out / "releases" / self.version):
                if os.path.lexists(out / file):
                    os.remove(out / file)
            for file in files_under(f"{o.onto}/releases/{back}"):
                (out / file).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(f"{o.onto}/releases/{back}/{file}", out / file)
                self.as_recorded(out / file, file, back)

    # Adds to the keys users are given (the key, the next one) each key that
    # signed an RPM the repository lists, which dnf needs to install it, and
    # makes their keyring packages: anew, at the release's version, or on
    # renewal, where they are not those the keyring packages have (a key
    # extended or added), at VERSION+kTIME, which comes after it, so that they
    # reach users as an upgrade. A renewal given no --url keeps the address
    # the keyring packages have.
    def keys_for_users(self):
        o, name, out = self.o, self.name, self.out
        rpms = [str(path) for path in sorted((out / "rpm").glob("*.rpm"))
                if not path.name.startswith(f"{name}-release-") and path.is_file()]
        signatures = subprocess.run(["rpm", "-qp", "--qf", "%{RSAHEADER:pgpsig}\n%{DSAHEADER:pgpsig}\n", *rpms],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout if rpms else ""
        for by in sorted(set(re.findall(r"Key ID ([0-9a-f]*)$", signatures, re.M))):
            found = common.key_fingerprint(by)
            if not found:
                die(f"the repository's RPMs are signed by the key {by}, which {self.releaser_home} lacks: "
                    "import its public key")
            if found not in self.keys:
                self.keys.append(found)
        if not o.renew:
            return self.keyring_packages(self.debversion)
        current = (glob(out / "apt/pool/main", f"{name}-archive-keyring_*_all.deb") or [None])[0]
        keyring = f"./usr/share/keyrings/{name}-archive-keyring.pgp"
        if current and export(self.keys) == deb_member(current, keyring):
            return
        if not o.url and current:
            sources = deb_member(current, f"./etc/apt/sources.list.d/{name}.sources") or b""
            o.url = "\n".join(re.findall(r"^URIs: (.*/)apt$", sources.decode(errors="replace"), re.M))
        if not o.url:
            die("--url is needed: the address the downloads are published at")
        self.keyring_packages(f"{self.debversion}+k{time.strftime('%Y%m%d%H%M%S', time.gmtime(self.now))}")

    # The keys, for users to take: KEY.asc, and the keyring packages at the
    # version given, in the repositories and among the downloads by names that
    # stay (release/keyrings.py); and the same in keys/VERSION/, with their
    # SHA256SUMS signed, which is never replaced, so that a user fetching a
    # file and its signature never gets one of each of two versions.
    def keyring_packages(self, version):
        name, out, tmp = self.name, self.out, self.tmp
        deb, rpm = f"{name}-archive-keyring_{version}_all.deb", f"{name}-release-{version.replace('-', '~')}-1.noarch.rpm"
        (out / "KEY.asc").write_bytes(export(self.keys, armor=True))
        for file in glob(out / "apt/pool/main", f"{name}-archive-keyring_*.deb") + \
                glob(out / "rpm", f"{name}-release-*.rpm"):
            os.remove(file)
        if subprocess.run(["/usr/bin/python3", str(TOP / "release/keyrings.py"), str(tmp), self.o.url, version,
                           str(self.now), *self.keys]).returncode != 0:
            die("the keyring packages can't be made (above)")
        self.rpm_sign(tmp / rpm)
        shutil.move(tmp / deb, out / "apt/pool/main" / deb)
        shutil.move(tmp / rpm, out / "rpm" / rpm)
        shutil.copy(out / "apt/pool/main" / deb, out / f"{name}-archive-keyring.deb")
        shutil.copy(out / "rpm" / rpm, out / f"{name}-release.noarch.rpm")
        for file in (f"{name}-archive-keyring.deb", f"{name}-release.noarch.rpm"):
            self.sign(f"signing {file}", out / file)
        shutil.rmtree(out / "keys", ignore_errors=True)
        keys = out / "keys" / version
        keys.mkdir(parents=True)
        held = ["KEY.asc", f"{name}-archive-keyring.deb", f"{name}-archive-keyring.deb.asc",
                f"{name}-release.noarch.rpm", f"{name}-release.noarch.rpm.asc"]
        for file in held:
            shutil.copy(out / file, keys)
        (keys / "SHA256SUMS").write_text(sha256sums(keys, sorted(held)))
        self.sign(f"signing keys/{version}/SHA256SUMS", keys / "SHA256SUMS")

    # The index of every architecture's .debs in the pool; a package of
    # every architecture, all, is in each one's index.
    def apt_indexes(self):
        out = self.out
        shutil.rmtree(out / "apt/dists", ignore_errors=True)
        architectures = {common.output(f"reading {deb}", "dpkg-deb", "-f", deb, "Architecture").strip()
                         for deb in glob(out / "apt/pool/main", "*.deb")}
        for arch in sorted(architectures - {"all"}):
            index = out / "apt/dists/stable/main" / f"binary-{arch}"
            index.mkdir(parents=True)
            into(index / "Packages", "apt-ftparchive", "apt-ftparchive", "--arch", arch, "packages", "pool/main",
                 cwd=out / "apt")
            step("gzip", "gzip", "-9nk", str(index / "Packages"))

    # APT's Release, of one suite, stable, of one component, main, for every
    # architecture of the .debs, dated now and valid for the days given;
    # signed inline (InRelease) and apart (Release.gpg).
    def apt_release(self):
        dists = self.out / "apt/dists/stable"
        architectures = sorted(p.name.removeprefix("binary-") for p in (dists / "main").glob("binary-*"))
        for file in ("Release", "InRelease", "Release.gpg"):
            if os.path.lexists(dists / file):
                os.remove(dists / file)
        for by_hash in (dists / "main").glob("binary-*/by-hash"):
            shutil.rmtree(by_hash)
        # Clients fetch the indexes by their hash, so a new Release and the
        # indexes it names are never seen beside the old ones.
        settings = {"Origin": self.name, "Label": self.name, "Suite": "stable", "Codename": "stable",
                    "Components": "main", "Architectures": " ".join(architectures),
                    "ValidTime": str(self.o.days * DAY)}
        into(self.tmp / "Release", "apt-ftparchive", "apt-ftparchive", "-o", "APT::FTPArchive::DoByHash=true",
             "-o", "APT::FTPArchive::Release::Acquire-By-Hash=yes",
             *(option for key, value in settings.items() for option in ("-o", f"APT::FTPArchive::Release::{key}={value}")),
             "release", ".", cwd=dists)
        shutil.move(self.tmp / "Release", dists / "Release")
        step("signing the APT repository", *self.meta, "--clearsign", "-o", str(dists / "InRelease"),
             str(dists / "Release"))
        step("signing the APT repository", *self.meta, "--armor", "--detach-sign", "-o", str(dists / "Release.gpg"),
             str(dists / "Release"))

    # pip's simple index of every release's wheels and sdist, beside which it
    # is published, with their metadata (release/simple.py): each file by the
    # checksum its release signed. This release's are those its manifest
    # names; on renewal, and the others', those of their names.
    def pip_index(self):
        o, out = self.o, self.out
        for file in glob(out, "*.metadata"):
            os.remove(file)
        lines = []
        for v in self.published() + [self.version]:
            py = f"{self.python_name}-{facts.pep440(v)}"
            if v == self.version and not o.renew:
                ours = [str(out / f) for f in self.of_kind("wheel", "sdist")]
            else:
                ours = glob(out, f"{py}-*.whl") + glob(out, f"{py}.tar.gz")
            lines += [f"{v} {common.sha256(file)} {file}" for file in ours if os.path.isfile(file)]
            if o.onto:
                lines += [f"{v} {common.sum_of(os.path.basename(file), f'{o.onto}/releases/{v}/SHA256SUMS') or ''} {file}"
                          for file in glob(o.onto, f"{py}-*.whl") + glob(o.onto, f"{py}.tar.gz") if os.path.isfile(file)]
        (self.tmp / "distributions").write_text("".join(line + "\n" for line in lines))
        step("writing pip's simple index", "/usr/bin/python3", str(TOP / "release/simple.py"), str(out), self.name,
             str(out / "WITHDRAWN"), str(self.tmp / "distributions"))

    # The notes for the release page: the changelog's top entry, the key's
    # fingerprint, and how to check the downloads with them.
    def notes(self):
        name, version = self.name, self.version
        text = f"""# {name} {version}

{common.changes()}
The downloads are signed with the OpenPGP key KEY.asc, whose fingerprint is

    {self.fingerprint}

Check that `gpg --show-keys KEY.asc` shows that fingerprint, import the
key, then check the downloads:

    gpg --import KEY.asc
    gpg --verify SHA256SUMS.asc SHA256SUMS
    sha256sum -c --ignore-missing SHA256SUMS

Each download also has its own signature, FILE.asc (gpg --verify FILE.asc
FILE). For packagers: the source is {name}-{version}.tar.gz, with its
signature beside it, and KEY.asc is what debian/upstream/signing-key.asc,
validpgpkeys and %{{gpgverify}} take; packaging/ has recipes that build it.

To take {name} from the APT or RPM repository, check and install
{name}-archive-keyring.deb (apt) or {name}-release.noarch.rpm (dnf,
zypper), which keep the keys up to date: docs/INSTALL.md says how.
keys/{self.debversion}/ holds them with KEY.asc and their signed SHA256SUMS,
never replaced, as releases/{version}/ holds this release's own.
"""
        if self.o.image:
            text += f"""
The image, {self.o.image}:{version}, is signed with the same key in
signatures/, which podman, CRI-O and skopeo check under the
registries.d file and policy.json that docs/INSTALL.md gives.
"""
        if self.o.next:
            text += f"""
The repositories are moving to a new key, which KEY.asc and those
packages hold too: its fingerprint is

    {self.keys[1]}
"""
        (self.out / "NOTES.md").write_text(text, encoding="utf-8")

    # The builders' links, and the layout that says how many must agree.
    def in_toto(self, layout_ends):
        o, name, version, out, tmp = self.o, self.name, self.version, self.out, self.tmp
        (out / "in-toto").mkdir(parents=True, exist_ok=True)
        # Each link also where apt-transport-in-toto fetches it, the builder's
        # folder being a rebuilder's address: sources/NAME/VERSION/metadata,
        # by the name and version of the .deb apt downloads, which the link
        # names among its products.
        self.provenance = []
        for found in self.fingerprints:
            link = Path(o.links, f"build.{found[:8]}.link")
            if Path(o.links, f"build.{found[:8]}.intoto.json").is_file():
                self.provenance.append(found)
            if not link.is_file():
                continue
            shutil.copy(link, out / "in-toto")
            rebuilder = out / "in-toto/rebuilders" / found[:8] / "sources" / name / self.debversion
            rebuilder.mkdir(parents=True, exist_ok=True)
            shutil.copy(link, rebuilder / "metadata")
        if self.provenance:
            with open(out / f"{name}-{version}.intoto.jsonl", "wb") as jsonl:
                for found in self.provenance:
                    jsonl.write(Path(o.links, f"build.{found[:8]}.intoto.json").read_bytes())
            into(out / "in-toto/builders.asc", "exporting the builders' keys", "gpg", "--batch", "--armor",
                 "--export", *self.provenance)
            shutil.copy(TOP / "release/provenance.py", out / "in-toto/provenance.py")
        # The release it is of: its source tarball, and its RPMs as built.
        (tmp / "rpms").write_text("".join(f"{rpm} {' '.join(self.digests[rpm])}\n" for rpm in self.of_kind("rpm")))
        # The files of the releases published before, which stay beside it:
        # each one's record, the files its SHA256SUMS names by its version,
        # and its packages in the repositories.
        others = []
        for v in self.published():
            others += [f"releases/{v}/{file}" for file in every_file(f"{o.onto}/releases/{v}")]
            others += [file for file in facts.sums(f"{o.onto}/releases/{v}/SHA256SUMS") if v in file]
            others += [os.path.relpath(file, o.onto) for file in
                       glob(f"{o.onto}/apt/pool/main", f"{name}_{facts.debian(v)}_*.deb")
                       + glob(f"{o.onto}/rpm", f"{name}-{facts.rpm(v)}-*.rpm")]
        (tmp / "others").write_text("".join(file + "\n" for file in others))
        step("writing the in-toto layout", "/usr/bin/python3", str(TOP / "release/layout.py"), self.fingerprint.lower(),
             str(o.threshold), time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(layout_ends)),
             str(out / "in-toto/root.layout"), name, version,
             common.sum_of(f"{name}-{version}.tar.gz", f"{o.release}/SHA256SUMS") or "", str(tmp / "rpms"),
             str(tmp / "others"), *self.fingerprints)
        rebuilders = "\n".join(f"    {o.url}in-toto/rebuilders/{found[:8]}" for found in self.fingerprints)
        text = f"""
The release was also made by {o.threshold} or more of its {len(self.fingerprints)} builders, each on a
machine of their own, to the same files; in-toto/ holds what each recorded,
and the layout, signed with KEY.asc. With Debian's in-toto, in the folder of
the downloads, with KEY.asc imported:

    in-toto-verify --layout in-toto/root.layout --link-dir in-toto --gpg {self.fingerprint.lower()}

It passes only if releases/{version}/SHA256SUMS is signed with that key
and names this release's source, every file there is as it says, the
builders agree, and each download is a file they made, but for the signed
RPMs, which must hold the header and payload of the RPMs they made; it
needs gpg and rpm, and writes downloads.link and rpms.link, what it found.
That key is the one that signed this release, also once the repositories
have moved to another: releases/{version}/ is never signed again.

apt checks each .deb as it downloads it with apt-transport-in-toto, set
up as docs/INSTALL.md says, with in-toto/apt.layout and the builders'
folders:

{rebuilders}
"""
        if self.provenance:
            text += f"""
{name}-{version}.intoto.jsonl holds their SLSA provenance (in-toto
Statements v1 in DSSE envelopes), each signed with that builder's key,
which in-toto/builders.asc holds. With python3, gpg and rpm, in the folder
of the downloads:

    python3 in-toto/provenance.py verify {name}-{version}.intoto.jsonl in-toto/builders.asc {' '.join(self.provenance)}

It passes only if each of those builders signed a statement there and every
file it names is here as they made it (a signed RPM with the header and
payload they made; its SBOM, which names the signed file, is signed here).
"""
        with open(out / "NOTES.md", "a", encoding="utf-8") as notes:
            notes.write(text)

    # Each file published, signed apart: but the repositories' (pip's
    # metadata files among them, which its index names by their SHA-256) and
    # the links, signed in their own way, the signatures themselves, and the
    # debian/ folder of the recipes, which a packager copies whole into the
    # source. Then the release's own record, kept beside the later ones: its
    # downloads' checksums, signed, and its files that have no version in
    # their names, which a later release replaces; but the keys, which are
    # always the newest, and the image's signatures, signed themselves, by
    # digest.
    def sign_apart(self):
        name, version, out = self.name, self.version, self.out
        keyrings = (f"{name}-archive-keyring.deb", f"{name}-release.noarch.rpm")
        for file in every_file(out):
            if file.endswith((".asc", ".metadata")) or os.path.basename(file) in ("SHA256SUMS", "WITHDRAWN", *keyrings) \
                    or file.startswith(("apt/", "rpm/", "simple/", "keys/", "in-toto/", "packaging/debian/",
                                        "signatures/")):
                continue
            signed = subprocess.run([*self.gpg, "--armor", "--detach-sign", "-o", str(out / f"{file}.asc"),
                                     str(out / file)], stderr=subprocess.PIPE)
            if signed.returncode != 0:
                sys.stderr.flush()
                sys.stderr.buffer.write(signed.stderr)
                die(f"signing {file} failed (above)")
        record = [file for file in every_file(out) if not (
            file.endswith(".metadata") or os.path.basename(file) in ("WITHDRAWN", "KEY.asc")
            or os.path.basename(file).startswith(keyrings)
            or file.startswith(("apt/", "rpm/", "simple/", "releases/", "keys/", "signatures/")))]
        own = out / "releases" / version
        own.mkdir(parents=True)
        (own / "SHA256SUMS").write_text(sha256sums(out, record))
        self.sign("signing SHA256SUMS", own / "SHA256SUMS")
        for file in record:
            if version not in file:
                (own / file).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(out / file, own / file)

    # The download page, of every release the folder has and this one, which
    # a visitor and uscan read; renewed without the folder, the page stays.
    def page(self):
        o, out = self.o, self.out
        page = out / "index.html"
        if o.renew and not o.onto and page.is_file():
            return
        before = page.read_bytes() if page.is_file() else None
        step("writing the download page", "/usr/bin/python3", str(TOP / "release/page.py"), str(page),
             str(TOP / "targets"), str(TOP / "release/changelog"), str(out / "WITHDRAWN"), self.name, self.summary,
             self.description, ",".join(self.keys), str(out), *([o.onto] if o.onto else []), "--",
             *common.in_order(self.published() + [self.version]))
        # Signed apart as every download is; where it is as it was, its
        # signature stays.
        if page.read_bytes() != before or not (out / "index.html.asc").is_file():
            self.sign("signing index.html", page)

    # Verified as a user would, in a copy of what is published, dnf's
    # metadata in a folder of its own, through the link, as publishing lays
    # it out.
    def verify(self):
        verify = self.tmp / "verify"
        shutil.copytree(self.out, verify, symlinks=True)
        repodata = common.repodata_id(verify / "rpm/repodata")
        os.rename(verify / "rpm/repodata", verify / "rpm" / repodata)
        (verify / "rpm/repodata").symlink_to(repodata)
        step("in-toto-verify", "in-toto-verify", "--layout", "in-toto/root.layout", "--link-dir", "in-toto",
             "--gpg", self.fingerprint.lower(), "--gpg-home", os.environ["GNUPGHOME"], cwd=verify)
        if self.provenance:
            step("checking the provenance", "/usr/bin/python3", "in-toto/provenance.py", "verify",
                 f"{self.name}-{self.version}.intoto.jsonl", "in-toto/builders.asc", *self.provenance, cwd=verify)


def sign(argv):
    os.chdir(TOP)
    # SHA256SUMS is in the C locale's order, and so is every list compared
    # with it.
    os.environ["LC_ALL"] = "C"
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    Signing(parse(argv)).run()


if __name__ == "__main__":
    common.main(sign)
