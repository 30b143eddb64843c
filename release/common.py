"""What the release's commands share: one error path, running a step with
its output kept aside, locks that name the run holding them, the order of
versions, the keys of the keyring, the image's manifests and tags, the
checksums of a folder, and the checks of a published folder that others
may write to. Imported by release/sign.py, release/publish.py and the build.

A Failure says what failed and what to do; main prints it after the
command's name, as every command of the release does, and exits 1.
"""

from __future__ import annotations

import fcntl
import hashlib
import importlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import facts
import semver

TOP = facts.TOP


class Failure(Exception):
    pass


def die(message):
    raise Failure(message)


def main(function):
    """Runs function with the command's arguments; a Failure is printed,
    after the command's name, on standard error, and ends it with 1."""
    try:
        sys.exit(function(sys.argv[1:]))
    except Failure as failure:
        print(f"{sys.argv[0]}: {failure}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)


def _kept_aside(what, command, stdout, popen):
    """Runs command as the step what, its standard error (and its standard
    output, where stdout is None) kept aside; if it fails, shows what was
    kept, and the output it gave, and stops, naming the step."""
    with tempfile.TemporaryFile() as log:
        run = subprocess.run(command, stdout=log if stdout is None else stdout,
                             stderr=subprocess.STDOUT if stdout is None else log, **popen)
        if run.returncode != 0:
            log.seek(0)
            sys.stderr.flush()
            sys.stderr.buffer.write(log.read())
            if isinstance(run.stdout, str):
                sys.stderr.write(run.stdout)
            die(f"{what} failed (its output is above)")
    return run


def output(what, *command, **popen):
    """The standard output of command, run as the step what."""
    return _kept_aside(what, command, subprocess.PIPE, {"text": True, **popen}).stdout


def step(what, *command, **popen):
    """Runs command as the step what, its output kept aside."""
    _kept_aside(what, command, None, popen)


def into(path, what, *command, **popen):
    """Runs command as the step what, its standard output into the file
    path."""
    with open(path, "wb") as file:
        _kept_aside(what, command, file, popen)


def module(name, package):
    """The Python module name, of the Debian package package: one missing
    is named with the package that brings it, as needs names a package."""
    try:
        return importlib.import_module(name)
    except ImportError:
        die(f"missing: install the Debian packages {package}")


def debian_version(version):
    """version in Debian's order, as python3-debian compares them."""
    return module("debian.debian_support", "python3-debian").Version(facts.debian(version))


def in_order(versions):
    """The versions in Debian's order, lowest first, in which a snapshot
    (VERSION-snapshot) comes before its release; equals keep their order."""
    return sorted(versions, key=debian_version)


def releases_in(folder):
    """The releases published in folder, each of which keeps its record in
    releases/VERSION/, in Debian's order."""
    try:
        entries = list(os.scandir(Path(folder) / "releases"))
    except (FileNotFoundError, NotADirectoryError):
        return []
    return in_order(entry.name for entry in entries if entry.is_dir(follow_symlinks=False))


def sources(top=TOP):
    """The files the release is built from, relative to top: those
    committed, in a checkout; outside one, every file but the build
    folder's."""
    top = Path(top)
    found = subprocess.run(["git", "rev-parse", "--show-toplevel"], cwd=top,
                           capture_output=True, text=True)
    if found.returncode == 0 and found.stdout.strip() == str(top):
        listed = subprocess.run(["git", "ls-files", "-z"], cwd=top, capture_output=True, check=True)
        return [name.decode() for name in listed.stdout.split(b"\0") if name]
    files = []
    for folder, dirs, names in os.walk(top):
        if Path(folder) == top and "build" in dirs:
            dirs.remove("build")
        files += [str((Path(folder) / name).relative_to(top)) for name in names
                  if (Path(folder) / name).is_file() and not (Path(folder) / name).is_symlink()]
    return sorted(files)


def key_fingerprint(key, secret=False):
    """The fingerprint of the key of the keyring in GNUPGHOME, among its
    secret keys where secret, or None where there is no such key."""
    listing = subprocess.run(["gpg", "--batch", "--with-colons",
                              "--list-secret-keys" if secret else "--list-keys", "--", key],
                             capture_output=True, text=True)
    for line in listing.stdout.splitlines():
        fields = line.split(":")
        if fields[0] == "fpr" and len(fields) > 9:
            return fields[9]
    return None


def primaries(colons):
    """The fingerprints of the primary keys in gpg's --with-colons listing."""
    found, want = [], False
    for line in colons.splitlines():
        fields = line.split(":")
        if fields[0] in ("pub", "sec"):
            want = True
        elif want and fields[0] == "fpr":
            found.append(fields[9])
            want = False
    return found


def image_manifests(archive, tag, folder):
    """Writes the manifests of the image in the OCI archive (tagged tag)
    into folder, each as HEX.json, its digest's: the index's, then each
    platform's; returns their digests in that order."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    index = output(f"reading the index of {archive}", "skopeo", "inspect", "--raw", f"oci-archive:{archive}:{tag}")
    (folder / "index").write_text(index)
    digest = output(f"the digest of {archive}'s index", "skopeo", "manifest-digest", str(folder / "index")).strip()
    (folder / "index").rename(folder / f"{digest.removeprefix('sha256:')}.json")
    digests = [digest]
    for manifest in json.loads(index)["manifests"]:
        hex_digest = manifest["digest"].removeprefix("sha256:")
        blob = subprocess.run(["tar", "-xOf", str(archive), f"blobs/sha256/{hex_digest}"],
                              capture_output=True, check=True).stdout
        (folder / f"{hex_digest}.json").write_bytes(blob)
        digests.append(manifest["digest"])
    return digests


def image_tags(version):
    """The tags the image of version is signed for, in the order of its
    signatures: its own, then those of its lines of releases (MAJOR.MINOR,
    MAJOR and latest), which a pre-release is in none of."""
    if not semver.VERSION.match(version):
        return [version]
    return [version] + [tag for tag, release in semver.tags(version, [], set()) if release == version]


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


def sum_of(file, sums):
    """The SHA-256 that the checksums file sums gives file, or None."""
    return facts.sums(sums).get(file)


def summed(folder):
    """Whether folder holds a whole release: a SHA256SUMS that every file it
    names passes."""
    return (Path(folder) / "SHA256SUMS").is_file() and subprocess.run(
        ["sha256sum", "--quiet", "--strict", "-c", "SHA256SUMS"], cwd=folder,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def lock(path, shared=False):
    """Takes the lock path (a file, made if missing, or a folder) for the
    rest of the run, shared where asked, or stops at once, naming the run
    that holds it. Returns the descriptor that holds it, open until the run
    ends."""
    if not os.path.exists(path):
        open(path, "a").close()
    fd = os.open(path, os.O_RDONLY)
    real, holder = os.path.realpath(path), None
    # A run found holding it may end before it is named, and processes come
    # and go while /proc is read: so it is looked for a few times.
    for attempt in range(1, 6):
        try:
            fcntl.flock(fd, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            pass
        holder = lock_holder(real)
        if holder:
            break
        time.sleep(attempt / 10)
    os.close(fd)
    die(f"another run holds {path}{': ' + holder if holder else ''}; wait for it to end, then run this again")


def _stat(pid):
    """The parent and start time of the process pid, as its stat has them."""
    with open(f"/proc/{pid}/stat") as file:
        fields = file.read().rpartition(") ")[2].split()
    return int(fields[1]), int(fields[19])


def lock_holder(path):
    """The command and PID of the run that holds a lock on the file path
    (its real path), or None: the oldest of the processes whose open file it
    is, with a lock, as fdinfo says, and whose parent holds none, since what
    the run started and left behind (wine's server) came later."""
    pids = set()
    for proc in Path("/proc").glob("[0-9]*"):
        try:
            for fd in (proc / "fd").iterdir():
                if os.readlink(fd) == path and any(
                        line.startswith("lock:") for line in (proc / "fdinfo" / fd.name).read_text().splitlines()):
                    pids.add(int(proc.name))
        except OSError:
            continue  # gone, or not ours to read
    pids.discard(os.getpid())
    runs = []
    for pid in pids:
        try:
            parent, started = _stat(pid)
        except (OSError, IndexError, ValueError):
            continue
        if parent not in pids:
            runs.append((started, pid))
    for _, pid in sorted(runs):
        try:
            command = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue  # ended since
        if command:
            return f"{command} (pid {pid})"
    return None


def repodata_id(repodata):
    """The name of the folder, repodata.ID, that publishing puts dnf's
    metadata repodata in: ID begins its repomd.xml's SHA-256."""
    return "repodata." + sha256(Path(repodata) / "repomd.xml")[:16]


def _odd_entries(root, relative=""):
    """What under root is a link (but rpm/repodata) or neither a file nor a
    folder, passing over what a killed run left (.NAME.publishing)."""
    for entry in os.scandir(os.path.join(root, relative) if relative else root):
        name = f"{relative}/{entry.name}" if relative else entry.name
        if re.fullmatch(r"\..*\.publishing", entry.name):
            continue
        if entry.is_symlink():
            if name != "rpm/repodata":
                yield name
        elif entry.is_dir(follow_symlinks=False):
            yield from _odd_entries(root, name)
        elif not entry.is_file(follow_symlinks=False):
            yield name


def plain_folder(folder):
    """Stops unless the published folder holds only folders and regular
    files, but the link rpm/repodata, which names a folder repodata.ID
    beside it, and each such folder holds the metadata its name says: its
    repomd.xml's SHA-256 begins with ID, and every file that names is there
    with the checksum in its name. Others may write there: a link or a
    device is never read, nor written through."""
    odd = sorted(_odd_entries(folder), key=os.fsencode)[:5]
    if odd:
        die(f"{folder} holds what is neither a regular file nor a folder, which is never published: {' '.join(odd)}")
    rpm = Path(folder) / "rpm"
    if (rpm / "repodata").is_symlink():
        link = os.readlink(rpm / "repodata")
        if not (re.fullmatch(r"repodata\.[0-9a-f]{16}", link) and (rpm / link).is_dir()):
            die(f"{folder}/rpm/repodata links to {link}, not to a folder repodata.ID beside it")
    for metadata in sorted(rpm.glob("repodata.*")) if rpm.is_dir() else ():
        if not metadata.is_dir():
            continue
        where, id = f"{folder}/rpm/{metadata.name}", metadata.name.rpartition(".")[2]
        repomd = metadata / "repomd.xml"
        if not (repomd.is_file() and sha256(repomd)[:16] == id):
            die(f"{where} is not the metadata its name says: its repomd.xml's SHA-256 does not begin with {id}")
        for file in re.findall(r'<location href="repodata/([^"/]*)"', repomd.read_text(errors="replace")):
            named = metadata / file
            if not named.is_file() or (re.match(r"[0-9a-f]{64}-", file) and sha256(named) != file[:64]):
                die(f"{where}/{file} is not the file its repomd.xml names")


def installed(package):
    """Whether the Debian package is installed."""
    status = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", package],
                            capture_output=True, text=True)
    return status.stdout == "installed"


def needs(*packages):
    """Stops, naming them, if any of the Debian packages is not installed."""
    missing = [package for package in packages if not installed(package)]
    if missing:
        die(f"missing: install the Debian packages {' '.join(missing)}")


def packages(kind, tree=TOP):
    """The Debian packages that the release, its signing or CI needs (kind:
    release, sign or ci): for the release, the list's and every platform's;
    for CI, all of them."""
    found = [row["package"] for row in facts.table(Path(tree) / "release" / "packages", ["package", "for"])
             if kind == "ci" or kind in row["for"].split(",")]
    if kind != "sign":
        found += [package for row in facts.targets(tree) for package in row["packages"].split(",")]
    return found


def changes(tree=TOP):
    """The top entry of the tree's release/changelog, its bullets made
    Markdown's, a line each."""
    entry = output("reading release/changelog", "dpkg-parsechangelog", "-l",
                   str(Path(tree) / "release" / "changelog"), "-S", "Changes")
    lines = []
    for line in entry.splitlines():
        if line.startswith("  * "):
            lines.append("- " + line[4:])
        elif line.startswith("    "):
            lines.append("  " + line[4:])
    return "".join(line + "\n" for line in lines)
