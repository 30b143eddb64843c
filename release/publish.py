#!/usr/bin/python3
"""Publishes the signed release in build/signed, the release's last step, to
each place named, in an order that never shows users half a release:

  --npm REGISTRY      the npm packages, every platform's before the main
                      one that lists them, as npm's configuration
                      authenticates to REGISTRY;
  --image REFERENCE   the image, every platform, by skopeo copy --all, and
                      checks that REFERENCE's index has the archive's digest;
                      REFERENCE is REPOSITORY:VERSION, and release/sign.py
                      --image REPOSITORY must have signed it ahead: each
                      manifest's signatures, for it and latest, are
                      checked by KEY.asc's keys before anything is pushed,
                      and go out with --files, in signatures/ (until
                      they are there, users' pulls of it are refused);
  --files DIR         the downloads and the repositories, into the folder a
                      web server serves: packages first (the files with
                      the version in their names, and the metadata files
                      of the wheels and sdist, never replaced), their
                      indexes and the files of the newest release next,
                      and last the signed metadata that names them
                      (InRelease, repomd.xml, SHA256SUMS), and the
                      download page, which links them all, each file
                      moved into place whole.

The npm packages and the image are those the release's manifest names
(build/signed/releases/VERSION/artifacts.json); the other files are every
file of build/signed.

Every release is kept beside the later ones, and versions only go up: a
version lower than the highest each place has is refused, naming both,
before anything is changed anywhere. The image's tags MAJOR.MINOR, MAJOR
and latest name the highest release of each line, moving only up: a
release below another of its line leaves that line's tag. The folder
keeps each release's files, and releases/VERSION/ its signed SHA256SUMS
and notes; build/signed must have been signed onto it (release/sign.py
--onto DIR), so that its indexes list every release.

--withdraw VERSION takes a release back from users, for whoever has not
pinned it: npm deprecates its packages and moves latest to the highest
release remaining, and so do the image's MAJOR.MINOR, MAJOR and latest,
each to the highest of its line (one with none left stays); the folder
gets the repositories signed without it (release/sign.py --renew --onto
DIR --withdraw VERSION), its files staying. PyPI's yank is by hand.

The folder is input, which others may write: a link in it (but
rpm/repodata), a device, or dnf metadata that is not what its name says
is refused, naming it, before anything is written (release/common.py's
plain_folder). What is put there is 0644, its folders 0755, whatever the
umask. A run takes the tree's lock and the folder's, so a second run onto
the folder, from this tree or another, stops at once, naming the first.

Run again after a failure, it publishes what is missing: what is there
already, the same, is skipped, saying so; what is there with other content
stops it, named. --dry-run says what would go where and changes nothing.
The wheels and sdist are files of --files: PyPI is reached with twine.

usage: release/publish.py [--dry-run] [--withdraw VERSION] [--npm REGISTRY] [--image REFERENCE] [--files DIR]
"""

import base64
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

import common
import facts
import semver
from common import die

USAGE = __doc__.rstrip().rpartition("\n\n")[2]
SIGNED = "build/signed"
# The signed metadata that names the indexes, and the signed checksums of
# it all, each published after what it names.
SIGNED_METADATA = ["apt/dists/stable/InRelease", "apt/dists/stable/Release", "apt/dists/stable/Release.gpg"]
SUMS = ["SHA256SUMS", "SHA256SUMS.asc"]
PAGE = re.compile(r"index\.html(\.asc)?")
LOCATION = re.compile(r'.*<location href="repodata/([^"/]*)"')


class Options:
    dry = False
    withdraw = registry = reference = files = ""


def options(args):
    """The options of the command line, or a refusal that says what is wrong."""
    chosen = Options()
    while args:
        option, value = args[0], args[1] if len(args) > 1 else ""
        if option in ("--help", "-h"):
            print(USAGE)
            sys.exit(0)
        elif option == "--dry-run":
            chosen.dry = True
            args = args[1:]
            continue
        elif option == "--withdraw":
            if not re.fullmatch(r"[0-9A-Za-z.+~-]+", value):
                die(f"--withdraw takes the version to withdraw, not '{value}'")
            chosen.withdraw = value
        elif option in ("--npm", "--image", "--files"):
            if not value:
                die(f"{option} needs a place to publish to")
            if option == "--npm":
                chosen.registry = value.removesuffix("/") + "/"
            elif option == "--image":
                chosen.reference = value
            else:
                chosen.files = os.path.realpath(value)
        else:
            die(USAGE)
        args = args[2:]
    if not (chosen.registry or chosen.reference or chosen.files):
        die(USAGE)
    return chosen


def lower(version, than):
    """Whether version is lower than than in semver's order, as npm and
    image tags have them."""
    return version != than and semver.highest([version, than]) == than


def debian_lower(version, than):
    """Whether version is lower than than in Debian's order, as the
    folder's repositories have them."""
    return common.debian_version(version) < common.debian_version(than)


def repository_of(reference):
    """The repository of an image's reference, its tag taken off."""
    if ":" in reference.rpartition("/")[2]:
        return reference.rpartition(":")[0]
    return reference


def image_targets(version, reference, repository, lines):
    """Where the image of version goes: the reference, then each tag of its
    lines whose highest release it is; and the tags that stay at a higher
    release, with it. A snapshot gets no tag but its own."""
    targets, stays = [reference], []
    if "-" in version:
        return targets, stays
    for tag, highest in lines:
        if highest != version:
            stays.append((f"{repository}:{tag}", highest))
        elif f"{repository}:{tag}" != reference:
            targets.append(f"{repository}:{tag}")
    return targets, stays


def tag_moves(lines, digest):
    """For a release withdrawn, what becomes of each tag of its lines, with
    the release it goes back to: "left" where its line has no other, "same"
    where it names that release's image already (digest gives the index
    digest of a tag of the repository, or ""), else "move"."""
    moves = []
    for tag, back in lines:
        if back == "-":
            moves.append((tag, back, "left"))
        elif digest(tag) == digest(back):
            moves.append((tag, back, "same"))
        else:
            moves.append((tag, back, "move"))
    return moves


def parts(files, version):
    """The files of build/signed (paths within it, but dnf's metadata), in
    the parts they are put in, in order: what is never replaced (what has
    the version in its path, each release's record, the keys, the packages,
    APT's indexes by their hash, the image's signatures by its digests, the
    metadata of each wheel and sdist, which is the file's own and comes
    before pip's index that names it); the signed metadata, which names the
    indexes by their hash; the others, the indexes and the newest
    release's files; the signed checksums of it all; the download page,
    which links what is there once every other file is. dnf's metadata,
    the folder rpm/repodata, goes after the signed metadata."""
    never = re.compile("|".join([re.escape(version), "^releases/", "^keys/", "^apt/pool/", r"^rpm/[^/]*\.rpm$",
                                 "/by-hash/", "^signatures/", r"\.metadata$"]))
    fixed = [file for file in files if never.search(file)]
    page = [file for file in files if PAGE.fullmatch(file)]
    placed = set(fixed) | set(SIGNED_METADATA) | set(SUMS) | set(page)
    named = [file for file in files if file not in placed]
    return [("fixed", fixed), ("signed", SIGNED_METADATA), ("named", named), ("sums", SUMS), ("page", page)]


def by_hash(release):
    """The by-hash files, in the published folder, of APT's Release (its
    text), by their SHA-256 and SHA-512."""
    found, kind = [], ""
    for line in release.splitlines():
        if re.match(r"[A-Za-z0-9]+:", line):
            kind = line.split()[0][:-1] if line.split()[0] in ("SHA256:", "SHA512:") else ""
        elif kind and line.startswith(" ") and len(line.split()) >= 3:
            digest, _, path = line.split()[:3]
            folder = path.rpartition("/")[0]
            found.append(f"apt/dists/stable/{folder + '/' if folder else ''}by-hash/{kind}/{digest}")
    return found


def say(*words):
    print("publish:", *words, flush=True)


def same(a, b):
    """Whether the files a and b hold the same bytes (neither is a folder)."""
    try:
        with open(a, "rb") as one, open(b, "rb") as other:
            while True:
                x, y = one.read(1 << 20), other.read(1 << 20)
                if x != y:
                    return False
                if not x:
                    return True
    except OSError:
        return False


def lines_of(path):
    """The lines of a file, or none where it is not there."""
    try:
        return Path(path).read_text().splitlines()
    except FileNotFoundError:
        return []


def quiet(*command, **popen):
    """Whether command succeeds, its output dropped."""
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **popen).returncode == 0


def npm_name(tgz):
    """The name of the npm package in the tarball tgz."""
    with tarfile.open(tgz, "r:gz") as packed:
        return json.load(packed.extractfile("package/package.json"))["name"]


def integrity(tgz):
    """npm's integrity of the tarball tgz."""
    with open(tgz, "rb") as file:
        return "sha512-" + base64.b64encode(hashlib.file_digest(file, "sha512").digest()).decode()


def manifest(version):
    """The npm packages, each platform's then the main one, and the image
    archive, as the release's manifest lists them: its own, in its record
    releases/VERSION/, since the top artifacts.json is the highest
    remaining release's once this one is withdrawn."""
    record = f"{SIGNED}/releases/{version}/artifacts.json"
    try:
        files = json.loads(Path(record).read_text())["files"]
    except (OSError, ValueError, KeyError):
        die(f"{SIGNED} has no manifest of {version}, {record}: sign the release again with release/sign.py")
    npm = [entry["name"] for entry in files if entry["kind"] == "npm" and entry["platform"] is not None]
    npm += [entry["name"] for entry in files if entry["kind"] == "npm" and entry["platform"] is None]
    images = [entry["name"] for entry in files if entry["kind"] == "image"]
    return [f"{SIGNED}/{file}" for file in npm], f"{SIGNED}/{images[0]}" if images else None


def publish(args):
    os.chdir(common.TOP)
    # The tools' messages, which are matched, in the C locale's words.
    os.environ["LC_ALL"] = "C"
    chosen = options(args)
    if shutil.which("cmake") is None:
        die("cmake is missing: install the Debian package cmake")
    known = facts.read_facts(common.TOP)
    name, version = known.name, known.version
    dry, withdraw, files = chosen.dry, chosen.withdraw, chosen.files
    # One run at a time in this tree, as release/build.py and sign.py, and
    # onto the folder, from whichever tree; what is published is readable by
    # all, the web server among them, and writable by the releaser alone,
    # whatever the releaser's umask.
    os.makedirs("build", exist_ok=True)
    locks = [common.lock("build/release.lock")]
    os.umask(0o022)
    if files and not dry:
        os.makedirs(files, exist_ok=True)
        locks.append(common.lock(files))
    elif files and os.path.isdir(files):
        locks.append(common.lock(files, shared=True))
    if not (os.path.isfile(f"{SIGNED}/SHA256SUMS.asc") and common.summed(SIGNED)):
        die(f"{SIGNED} is not a whole signed release: make it with release/sign.py")
    withdrawn = f"{SIGNED}/WITHDRAWN"
    if withdraw and withdraw not in lines_of(withdrawn):
        die(f"build/signed does not withdraw {withdraw}: sign it first with release/sign.py --renew --onto DIR "
            f"--withdraw {withdraw} KEY, DIR being the folder the releases are published in")
    # (The locks are held while their descriptors are open, to the end.)
    with tempfile.TemporaryDirectory() as tmp:
        places(chosen, name, version, withdrawn, Path(tmp))


def run(dry, what, *command):
    """Runs a change, or under --dry-run says it would."""
    if dry:
        say(f"would {what}")
    else:
        common.step(what, *command)


def places(chosen, name, version, withdrawn, tmp):
    dry, withdraw, registry, reference, files = (chosen.dry, chosen.withdraw, chosen.registry, chosen.reference,
                                                 chosen.files)
    gone = set(semver.lines(withdrawn))
    packages, archive = manifest(version) if registry or reference else ([], None)

    # Each place is checked before anything is changed in any.
    if registry:
        # An npm registry that does not answer is named, within two minutes.
        npm = ["timeout", "120", "npm", "--registry", registry, "--fetch-retries", "1", "--no-update-notifier"]
        if len(packages) < 2:
            die(f"{SIGNED}'s manifest of {version} lists no npm packages of the platforms and the main one: "
                "make the release again with release/build.py")
        # The platforms' packages, which the main one, name, lists.
        platforms = [npm_name(tgz) for tgz in packages[:-1]]
        view = subprocess.run(npm + ["view", name, "versions", "--json"], capture_output=True, text=True)
        if view.returncode != 0 and "E404" not in view.stderr:
            sys.stderr.write(view.stderr)
            die(f"{registry} does not answer for {name} (above)")
        npm_versions = []
        if view.returncode == 0:
            listed = json.loads(view.stdout or "[]")
            npm_versions = [str(v) for v in (listed if isinstance(listed, list) else [listed])]
        npm_highest = semver.highest(npm_versions)
        if not withdraw and npm_highest and lower(version, npm_highest):
            die(f"{name} {version} is lower than {npm_highest}, which {registry} has: publish a higher version")

    if reference:
        # Registries' settings, as the containers tools' CONTAINERS_REGISTRIES_CONF
        # names them, which Debian 12's skopeo takes only as an option.
        conf = os.environ.get("CONTAINERS_REGISTRIES_CONF")
        skopeo = ["skopeo"] + (["--registries-conf", conf] if conf else [])
        # The repository, whose latest follows the highest release.
        repository = repository_of(reference)
        if archive is None:
            die(f"{SIGNED}'s manifest of {version} lists no image: make the release again with release/build.py")
        source = f"oci-archive:{archive}:{version}"
        (tmp / "index.json").write_text(common.output("reading the image's index", "skopeo", "inspect", "--raw", source))
        want = common.output("the image's digest", "skopeo", "manifest-digest", str(tmp / "index.json")).strip()
        listing = subprocess.run(["timeout", "120"] + skopeo + ["list-tags", f"docker://{repository}"],
                                 capture_output=True, text=True)
        if listing.returncode == 0:
            tags = json.loads(listing.stdout).get("Tags") or []
        elif re.search("name unknown|not found|repository name not known", listing.stderr, re.I):
            tags = []
        else:
            sys.stderr.write(listing.stderr)
            die(f"{repository} does not answer (above)")
        image_highest = semver.highest(tags)
        if not withdraw and image_highest and lower(version, image_highest):
            die(f"the image {version} is lower than {image_highest}, which {repository} has: publish a higher version")
        # The tags that follow a line of releases, MAJOR.MINOR, MAJOR and
        # latest, each with the release it is to name (release/semver.py
        # tags): the published one's, or the withdrawn one's, named back.
        if not semver.VERSION.match(withdraw or version):
            die(f"{withdraw or version} is not a version in semver's form, MAJOR.MINOR.PATCH, as image tags have them")
        lines = semver.tags(withdraw or version, tags, gone)
        if withdraw and dict(lines)["latest"] == "-":
            die(f"withdrawing {withdraw} leaves no image in {repository} for latest")
        # Users' policy.json refuses an image without good signatures, so none
        # is pushed without them: those sign.py made, for the tags it pushes, of
        # every manifest, checked as skopeo checks them, by a key of KEY.asc.
        if not withdraw:
            if reference != f"{repository}:{version}":
                die(f"--image takes REPOSITORY:{version}, the tag the image's signatures name, not {reference}")
            signatures_checked(archive, version, repository, tmp)

    if files:
        if os.path.isdir(files):
            common.plain_folder(files)
        # Versions in the folder, in Debian's order, as its repositories have them.
        releases = common.releases_in(files)
        if not withdraw and releases and debian_lower(version, releases[-1]):
            die(f"{version} is lower than {releases[-1]}, which {files} has: publish a higher version")
        # A release withdrawn is never published again, from whichever tree:
        # only a build/signed that withdraws it too goes there.
        withdrew = set(lines_of(f"{files}/WITHDRAWN"))
        if version in withdrew and version not in gone:
            die(f"{files} withdrew {version}, which build/signed would publish again: publish a higher version")
        # build/signed lists every release the folder lists, and withdraws
        # what it withdrew; its APT repository is its list of releases.
        pool = f"{SIGNED}/apt/pool/main"
        debs = os.listdir(pool) if os.path.isdir(pool) else []
        for v in releases:
            if v == version:
                continue
            if v in withdrew:
                if v not in gone:
                    die(f"build/signed lists {v}, which {files} withdrew: sign it again with release/sign.py --onto {files}")
            elif v not in gone and not any(deb.startswith(f"{name}_{facts.debian(v)}_") and deb.endswith(".deb")
                                           for deb in debs):
                die(f"build/signed does not list {v}, which {files} has: sign it again with release/sign.py --onto {files}")

    if registry and withdraw:
        # Deprecated, the version still installs where pinned, with a warning;
        # latest, which a bare install takes, goes back.
        back = semver.highest([v for v in npm_versions if v not in gone])
        if not back:
            die(f"withdrawing {withdraw} leaves no version of {name} in {registry} for latest")
        for package in [name] + platforms:
            if not quiet(*npm, "view", f"{package}@{withdraw}", "version"):
                continue
            run(dry, f"deprecate {package}@{withdraw}", *npm, "deprecate", f"{package}@{withdraw}",
                f"{name} {withdraw} is withdrawn: install {back}, or a later version")
            if quiet(*npm, "view", f"{package}@{back}", "version"):
                run(dry, f"move {package}'s latest to {back}", *npm, "dist-tag", "add", f"{package}@{back}", "latest")
    elif registry:
        # A snapshot is never npm's latest.
        tag = ["--tag", "snapshot"] if "-" in version else []
        for tgz in packages:
            package, wanted = npm_name(tgz), integrity(tgz)
            view = subprocess.run(npm + ["view", f"{package}@{version}", "dist.integrity"], capture_output=True, text=True)
            there = view.stdout.rstrip("\n")
            if view.returncode != 0 and "E404" not in view.stderr:
                sys.stderr.write(view.stderr)
                die(f"{registry} does not answer for {package}@{version} (above)")
            elif not there:
                run(dry, f"publish {package}@{version} to {registry}", *npm, "publish", *tag, tgz)
            elif there == wanted:
                say(f"{package}@{version} is in {registry} already, the same: skipped")
            else:
                die(f"{package}@{version} is in {registry} with other content ({there}, not {wanted})")

    def digest(target):
        """The index digest of the image at target, or ""."""
        there = subprocess.run(["timeout", "120"] + skopeo + ["inspect", "--raw", f"docker://{target}"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if there.returncode != 0:
            return ""
        (tmp / "there.json").write_bytes(there.stdout)
        found = subprocess.run(["skopeo", "manifest-digest", str(tmp / "there.json")], capture_output=True, text=True)
        return found.stdout.strip() if found.returncode == 0 else ""

    if reference and withdraw:
        # Each tag of its lines goes back to the highest release of its line
        # remaining; one whose line has no other stays, as the withdrawn
        # release's own tag does, for whoever pinned it.
        for tag, back, move in tag_moves(lines, lambda tag: digest(f"{repository}:{tag}")):
            if move == "left":
                say(f"{repository}:{tag} is left as it is: its line has no release but {withdraw}")
            elif move == "same":
                say(f"{repository}:{tag} is {back} already: skipped")
            else:
                run(dry, f"move {repository}:{tag} to {back}", "timeout", "600", *skopeo, "copy", "-q", "--all",
                    f"docker://{repository}:{back}", f"docker://{repository}:{tag}")
    elif reference:
        # The highest release of each line has its tag, MAJOR.MINOR, MAJOR and
        # latest, after its own; a snapshot none. A tag that names a higher
        # release stays.
        targets, stays = image_targets(version, reference, repository, lines)
        for target, highest in stays:
            say(f"{target} stays at {highest}, higher than {version}")
        for target in targets:
            there = digest(target)
            if there == want:
                say(f"{target} is the image already, {want}: skipped")
                continue
            if there and target == reference:
                die(f"{reference} holds another image than {Path(archive).name}")
            run(dry, f"copy the image to {target}", "timeout", "600", *skopeo, "copy", "-q", "--all", source,
                f"docker://{target}")
            if not dry and digest(target) != want:
                die(f"{target} has another index digest than the archive's, {want}")

    if files:
        put_files(files, version, dry, withdraw)


def signatures_checked(archive, version, repository, tmp):
    """Stops unless build/signed has a good signature, by a key of KEY.asc,
    of every manifest of the image, for every tag it is pushed as."""
    # A keyring of KEY.asc's keys alone, which checking needs no gpg-agent
    # for: none is started, to outlive a run killed.
    keys = tmp / "keys"
    keys.mkdir(mode=0o700)
    (keys / "gpg.conf").write_text("no-autostart\n")
    env = dict(os.environ, GNUPGHOME=str(keys))
    common.step("importing KEY.asc", "gpg", "--batch", "--quiet", "--import", f"{SIGNED}/KEY.asc", env=env)
    fingerprints = common.primaries(common.output("listing KEY.asc's keys", "gpg", "--batch", "--with-colons",
                                                  "--list-keys", env=env))
    tags = common.image_tags(version)
    for digest in common.image_manifests(archive, version, tmp / "manifests"):
        hex_digest = digest.removeprefix("sha256:")
        for n, tag in enumerate(tags, 1):
            signature = f"{SIGNED}/signatures/{repository.split('/', 1)[-1]}@sha256={hex_digest}/signature-{n}"
            if not (os.path.isfile(signature) and any(
                    quiet("skopeo", "standalone-verify", str(tmp / "manifests" / f"{hex_digest}.json"),
                          f"{repository}:{tag}", fingerprint, signature, env=env) for fingerprint in fingerprints)):
                die(f"build/signed has no good signature of the image's manifest {digest} as {repository}:{tag} "
                    f"by KEY.asc: sign it with release/sign.py --image {repository}")


def signed_files():
    """Every file of build/signed but dnf's metadata, by its path there, in
    the C locale's order."""
    found = []
    for folder, dirs, names in os.walk(SIGNED):
        relative = os.path.relpath(folder, SIGNED)
        for file in names:
            path = file if relative == "." else f"{relative}/{file}"
            if not path.startswith("rpm/repodata/") and not os.path.islink(f"{SIGNED}/{path}"):
                found.append(path)
    return sorted(found, key=os.fsencode)


def disk_usage(folder):
    """The bytes the folder takes on its disk, as du -s -B1 counts them."""
    total = os.lstat(folder).st_blocks * 512
    for parent, dirs, names in os.walk(folder):
        total += sum(os.lstat(os.path.join(parent, entry)).st_blocks * 512 for entry in dirs + names)
    return total


def staged(folder, name, directory=False):
    """A name of its own in folder, made there, that no one can have put
    there first, for what is then moved into place whole."""
    os.makedirs(folder, exist_ok=True)
    if directory:
        return tempfile.mkdtemp(prefix=f".{name}.", suffix=".publishing", dir=folder)
    fd, path = tempfile.mkstemp(prefix=f".{name}.", suffix=".publishing", dir=folder)
    os.close(fd)
    return path


def put(source, to, text=None):
    """Puts the file source (or the text), 0644, at to, whole."""
    part = staged(os.path.dirname(to), os.path.basename(to))
    if text is None:
        shutil.copyfile(source, part)
    else:
        Path(part).write_text(text)
    os.chmod(part, 0o644)
    os.replace(part, to)


def remove_parts(files):
    """Removes what a run killed left, its part-written files."""
    for folder, dirs, names in os.walk(files):
        for entry in dirs + names:
            if re.fullmatch(r"\..*\.publishing", entry):
                path = os.path.join(folder, entry)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path, ignore_errors=True)
                else:
                    try:
                        os.unlink(path)
                    except OSError:
                        pass
        dirs[:] = [entry for entry in dirs if not re.fullmatch(r"\..*\.publishing", entry)]


def put_files(files, version, dry, withdraw):
    if not dry:
        remove_parts(files)
    signed_repodata = f"{SIGNED}/rpm/repodata"
    repodata = common.repodata_id(signed_repodata)
    try:
        linked = os.readlink(f"{files}/rpm/repodata")
    except OSError:
        linked = ""
    if os.path.exists(f"{files}/rpm/repodata") and not linked:
        die(f"{files}/rpm/repodata is a folder, not the link to the metadata: move it to {files}/rpm/{repodata}, "
            "and link it there")
    # What is to be put, and the room it takes, before anything is.
    plan, unchanged, room = [], 0, 0
    for part, names in parts(signed_files(), version):
        for file in names:
            to = f"{files}/{file}"
            if os.path.exists(to) and same(f"{SIGNED}/{file}", to):
                unchanged += 1
                continue
            # A package is never replaced: its name says what it holds.
            if os.path.exists(to) and part == "fixed":
                die(f"{to} is there with other content than {SIGNED}/{file}")
            plan.append(file)
            room += os.stat(f"{SIGNED}/{file}").st_size + 4096
        if part == "signed":
            # dnf's metadata, repomd.xml and its signature, is a folder of
            # its own, rpm/repodata.ID, which the link rpm/repodata is moved
            # onto whole.
            metadata = sorted(entry for entry in os.listdir(signed_repodata) if not entry.startswith("."))
            if linked == repodata and metadata and all(
                    same(f"{signed_repodata}/{entry}", f"{files}/rpm/{repodata}/{entry}") for entry in metadata):
                unchanged += 1
            else:
                plan.append("rpm/repodata")
                room += disk_usage(signed_repodata) + 4096
    # The room of the disk the folder is, or will be, on.
    on = files
    while not os.path.isdir(on):
        on = os.path.dirname(on)
    disk = os.statvfs(on)
    free = disk.f_bavail * disk.f_frsize
    if room + 1048576 > free:
        die(f"{files} has {free} bytes free, and publishing needs {room} and a MiB to spare: nothing was changed")
    # And the files: each put takes one, dnf's metadata one a file, and
    # there are folders; where the disk counts none (btrfs), none is checked.
    wanted = len(plan) + sum(len(names) for _, _, names in os.walk(signed_repodata)) + 100
    if disk.f_files != 0 and wanted > disk.f_ffree:
        die(f"{files} has room for {disk.f_ffree} more files, and publishing needs {wanted}: nothing was changed")
    # The folder as it is now, once the other places are done, is checked
    # again just before anything is written there.
    if not dry:
        common.plain_folder(files)
    # The metadata served before this run's (or before the run it finishes,
    # killed after it moved the metadata) is kept until the next publish
    # replaces this one's, for clients that read it then: its Release and
    # dnf's folder are recorded beside them, once they are replaced.
    release = f"{files}/apt/dists/stable/Release"
    before = f"{files}/apt/dists/stable/.Release.before"
    if not dry and os.path.isfile(release) and not same(release, f"{SIGNED}/apt/dists/stable/Release"):
        put(release, before)
    if not dry and linked and linked != repodata:
        put(None, f"{files}/rpm/.repodata.before", f"{linked}\n")
    for file in plan:
        to = f"{files}/{file}"
        if dry:
            say(f"would put {file} in {files}")
        elif file == "rpm/repodata":
            put_metadata(files, repodata, linked)
        else:
            put(f"{SIGNED}/{file}", to)
    if unchanged:
        say(f"{unchanged} files are in {files} already, the same: skipped")
    # The indexes that neither the signed metadata names nor the metadata
    # it replaced go.
    if not dry:
        keep = set(by_hash("\n".join(lines_of(before))) + by_hash("\n".join(lines_of(release))))
        for folder, dirs, names in os.walk(f"{files}/apt/dists"):
            for entry in names:
                path = os.path.relpath(os.path.join(folder, entry), files)
                if "/by-hash/" in path and path not in keep and not os.path.islink(os.path.join(folder, entry)):
                    os.unlink(os.path.join(folder, entry))
        kept = "\n".join(line for line in lines_of(f"{files}/rpm/.repodata.before")
                         if re.fullmatch(r"repodata\.[0-9a-f]{16}", line))
        for old in sorted(Path(files, "rpm").glob("repodata.*")) if os.path.isdir(f"{files}/rpm") else ():
            if old.is_dir() and old.name not in (repodata, kept):
                shutil.rmtree(old)
    if withdraw:
        say(f"PyPI yanks only on its web site: yank {withdraw} on the project's page there")


def put_metadata(files, repodata, linked):
    """Puts dnf's metadata in its folder rpm/repodata.ID, with the files of
    the metadata it replaces, and moves the link rpm/repodata onto it."""
    if not os.path.isdir(f"{files}/rpm/{repodata}"):
        part = staged(f"{files}/rpm", repodata, directory=True)
        shutil.copytree(f"{SIGNED}/rpm/repodata", part, symlinks=True, dirs_exist_ok=True, copy_function=shutil.copy)
        # A client that read the repomd.xml before reads what it names
        # through the link moved on: it is here too.
        if linked and linked != repodata:
            for line in lines_of(f"{files}/rpm/{linked}/repomd.xml"):
                old = LOCATION.match(line)
                if old and not os.path.exists(f"{part}/{old.group(1)}"):
                    shutil.copy(f"{files}/rpm/{linked}/{old.group(1)}", part)
        for folder, dirs, names in os.walk(part):
            os.chmod(folder, 0o755)
            for entry in names:
                path = os.path.join(folder, entry)
                if not os.path.islink(path):
                    os.chmod(path, 0o755 if os.stat(path).st_mode & 0o111 else 0o644)
        os.replace(part, f"{files}/rpm/{repodata}")
    # (symlink makes no link where a name is, so the name is free.)
    part = f"{files}/rpm/.repodata.{os.getpid()}.publishing"
    os.symlink(repodata, part)
    os.replace(part, f"{files}/rpm/repodata")


def main(args):
    # Stopped, it removes its scratch folder as it does when it ends.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        publish(args)
    except OSError as error:
        die(f"{error}: run this again once that is mended, and it puts what is missing")


if __name__ == "__main__":
    common.main(main)
