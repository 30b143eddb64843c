"""The manifest of a release, artifacts.json: every file of its folder but
SHA256SUMS and the manifest itself, each with the kind of artifact that
made it, its platform (a row of the table of targets, or null for a file
of no one platform), the version as its name spells it, its SHA-256 and
size, the file an SBOM describes, and the programs it holds, each with its
platform, linkage, SHA-256 and the Debian packages its link took.
release/build.py writes it from what it recorded as it made the release;
the same release gives the same bytes.

usage: python3 release/manifest.py write FOLDER RECORD NAME VERSION COMMIT
       python3 release/manifest.py check FOLDER TARGETS
       python3 release/manifest.py check-signed FOLDER
write makes FOLDER/artifacts.json of RECORD, build.py's lines of the form
"made FILE KIND PLATFORM|- SUBJECT|-" (SUBJECT being the file an SBOM or
VEX describes) and "holds FILE PLATFORM LINKED PROGRAM", LINKED being the
file that says what the program's link took (release/lib.sh's trace_link);
its date is SOURCE_DATE_EPOCH's. check stops, saying why, unless
FOLDER/artifacts.json lists every file there once, with its SHA-256 (and
SHA256SUMS', where there is one), and every platform it names is a row of
the table TARGETS.

Signing adds its own record, signed.json, beside the release's manifest,
which stays the bytes the builders made and attested (release/sign.py
writes it before SHA256SUMS, which lists it): every file of the signed
folder, at any depth, but SHA256SUMS, its signature and signed.json, with
its SHA-256, its size and what it is: a file of the release, by its kind
in artifacts.json (with built_sha256 where signing changed it, as it signs
the RPMs and so their SBOMs), a signature, with the file it signs, or a
part of what signing makes (the repositories, pip's index, the keys, the
records of the releases ...), by where it is, or a file of an earlier
release, with its version. check-signed stops, saying
why, unless FOLDER/signed.json lists every file there once, with its
SHA-256, and each signature's file is there.
"""

import datetime
import hashlib
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import facts  # noqa: E402

MANIFEST = "artifacts.json"
# The files of the folder that the manifest does not list: it comes before
# SHA256SUMS, which lists it.
UNLISTED = {MANIFEST, "SHA256SUMS"}
# How each kind's files spell the version in their names; the others, and
# the source tarball, as it is.
SPELLING = {"deb": facts.debian, "rpm": facts.rpm, "wheel": facts.pep440, "sdist": facts.pep440}


class ManifestError(Exception):
    pass


def _sha256(path):
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


def _linked(path):
    """The packages of a linked file: PACKAGE[:ARCH] VERSION ARCH HOW a line."""
    packages = []
    for line in Path(path).read_text().splitlines():
        package, version, architecture, how = line.split()
        packages.append({"name": package.split(":")[0], "version": version,
                         "architecture": architecture, "linkage": how})
    return sorted(packages, key=lambda p: (p["name"], p["architecture"]))


def manifest(folder, record, name, version, commit, epoch):
    """The manifest, as a dict, of the files of folder as record says they
    were made; a file of the folder that record has no kind for, or one
    record names that is not there, is an error that names it."""
    folder = Path(folder)
    made, programs = {}, {}
    for number, line in enumerate(record.splitlines(), 1):
        fields = line.split()
        if fields[:1] == ["made"] and len(fields) == 5:
            _, file, kind, platform, subject = fields
            if file in made:
                raise ManifestError(f"the record says twice what made {file}")
            made[file] = (kind, None if platform == "-" else platform, None if subject == "-" else subject)
        elif fields[:1] == ["holds"] and len(fields) == 5:
            _, file, platform, linked, program = fields
            packages = _linked(linked)
            programs.setdefault(file, []).append({
                "name": Path(program).name, "platform": platform, "sha256": _sha256(program), "packages": packages,
                "linkage": "dynamic" if any(p["linkage"] == "dynamic" for p in packages) else "static"})
        elif fields:
            raise ManifestError(f"line {number} of the record is neither made nor holds: {line}")
    present = sorted(p.name for p in folder.iterdir() if p.name not in UNLISTED)
    unmade = [file for file in present if file not in made]
    if unmade:
        raise ManifestError(f"no kind is recorded as making {', '.join(unmade)}")
    gone = sorted(set(made) - set(present) | set(programs) - set(present))
    if gone:
        raise ManifestError(f"the record names {', '.join(gone)}, which {folder} does not hold")
    files = []
    for file in present:
        kind, platform, subject = made[file]
        if subject is not None:
            if subject not in made:
                raise ManifestError(f"{file} describes {subject}, which {folder} does not hold")
            spelled = SPELLING.get(made[subject][0], facts.npm)(version)
            platform = made[subject][1]
        else:
            spelled = SPELLING.get(kind, facts.npm)(version)
        if spelled not in file:
            raise ManifestError(f"{file}, made by {kind}, does not spell the version {version} as {spelled}")
        files.append({"name": file, "kind": kind, "platform": platform, "describes": subject,
                      "version": spelled, "sha256": _sha256(folder / file), "size": (folder / file).stat().st_size,
                      "programs": sorted(programs.get(file, []), key=lambda p: (p["platform"], p["name"]))})
    date = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return {"name": name, "version": version, "commit": commit or None, "date": date, "files": files}


def dumps(value):
    return json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False) + "\n"


def check(folder, rows):
    """The faults of the manifest of folder against its files, its
    SHA256SUMS where it has one, and the platforms rows names, a line each."""
    folder = Path(folder)
    listed = json.loads((folder / MANIFEST).read_text())["files"]
    names = [entry["name"] for entry in listed]
    present = {p.name for p in folder.iterdir() if p.name not in UNLISTED}
    faults = [f"{file} is listed {names.count(file)} times" for file in sorted(set(names)) if names.count(file) > 1]
    faults += [f"{file} is not listed" for file in sorted(present - set(names))]
    faults += [f"{file} is listed, but not there" for file in sorted(set(names) - present)]
    sums = {}
    if (folder / "SHA256SUMS").is_file():
        sums = facts.sums(folder / "SHA256SUMS")
        if MANIFEST not in sums:
            faults.append(f"SHA256SUMS does not list {MANIFEST}")
    platforms = {row["name"] for row in rows}
    for entry in listed:
        file = entry["name"]
        if file in present and _sha256(folder / file) != entry["sha256"]:
            faults.append(f"{file}'s SHA-256 is not {entry['sha256']}")
        if file in sums and sums[file] != entry["sha256"]:
            faults.append(f"{file}'s SHA-256 is {entry['sha256']}, SHA256SUMS' {sums[file]}")
        if entry["platform"] is not None and entry["platform"] not in platforms:
            faults.append(f"{file}'s platform {entry['platform']} is no row of the table of targets")
        if entry["platform"] is None:
            # A file of no one platform (an image, the npm package) holds
            # programs of the table's platforms.
            faults += [f"{file} holds {program['name']} of {program['platform']}, no row of the table of targets"
                       for program in entry["programs"] if program["platform"] not in platforms]
    return faults


SIGNED = "signed.json"
# What signing makes, by the folder it is in, or its name at the top.
PLACES = {"apt": "apt repository", "rpm": "dnf repository", "simple": "pip index", "signatures": "image signature",
          "in-toto": "in-toto", "keys": "keys", "releases": "record of a release", "packaging": "recipe"}
MADE = {"KEY.asc": "keys", "NOTES.md": "notes", "SECURITY.md": "notes", "index.html": "download page",
        "install.sh": "recipe", "LATEST": "recipe", "WITHDRAWN": "record of a release", MANIFEST: "manifest"}


def _files(folder):
    """Every regular file under folder, relative to it, in C's order; a
    link is none."""
    return sorted(os.path.relpath(os.path.join(where, name), folder)
                  for where, _, names in os.walk(folder) for name in names
                  if os.path.isfile(os.path.join(where, name)) and not os.path.islink(os.path.join(where, name)))


def signed(folder, name, version, key):
    """The record, as a dict, of the signed folder, whose release's files
    its artifacts.json lists, signed by the key of that fingerprint."""
    folder = Path(folder)
    built = {entry["name"]: entry for entry in json.loads((folder / MANIFEST).read_text())["files"]}
    # The files of the earlier releases the folder keeps, by their records.
    earlier = {file: record.parent.name for record in sorted((folder / "releases").glob("*/SHA256SUMS"))
               if record.parent.name != version for file in facts.sums(record)}
    files = []
    for file in _files(folder):
        if file in (SIGNED, "SHA256SUMS", "SHA256SUMS.asc"):
            continue
        entry = {"name": file, "sha256": _sha256(folder / file), "size": (folder / file).stat().st_size}
        if file in built:
            entry["kind"] = built[file]["kind"]
            if built[file]["sha256"] != entry["sha256"]:
                entry["built_sha256"] = built[file]["sha256"]
        elif "/" in file:
            entry["kind"] = PLACES.get(file.split("/")[0], file.split("/")[0])
        elif file in MADE:
            entry["kind"] = MADE[file]
        elif file.endswith(".asc"):
            entry.update(kind="signature", signs=file[:-len(".asc")])
        elif file.endswith(".metadata"):
            entry["kind"] = "pip index"
        elif file.endswith(".intoto.jsonl"):
            entry["kind"] = "in-toto"
        elif file.startswith((f"{name}-archive-keyring", f"{name}-release")):
            entry["kind"] = "keyring package"
        elif file in earlier:
            entry.update(kind="file of an earlier release", release=earlier[file])
        else:
            entry["kind"] = "download"
        files.append(entry)
    return {"name": name, "version": version, "signed_by": key, "files": files}


def check_signed(folder):
    """The faults of the signed folder's signed.json against its files."""
    folder = Path(folder)
    listed = json.loads((folder / SIGNED).read_text())["files"]
    names = [entry["name"] for entry in listed]
    present = set(_files(folder)) - {SIGNED, "SHA256SUMS", "SHA256SUMS.asc"}
    faults = [f"{file} is listed {names.count(file)} times" for file in sorted(set(names)) if names.count(file) > 1]
    faults += [f"{file} is not listed" for file in sorted(present - set(names))]
    faults += [f"{file} is listed, but not there" for file in sorted(set(names) - present)]
    for entry in listed:
        if entry["name"] in present and _sha256(folder / entry["name"]) != entry["sha256"]:
            faults.append(f"{entry['name']}'s SHA-256 is not {entry['sha256']}")
        if "signs" in entry and entry["signs"] not in present:
            faults.append(f"{entry['name']} signs {entry['signs']}, which is not there")
    return faults


def main(args):
    if args[:1] == ["write"] and len(args) == 6:
        folder, record, name, version, commit = args[1:]
        try:
            made = manifest(folder, Path(record).read_text(), name, version, commit,
                            int(os.environ["SOURCE_DATE_EPOCH"]))
        except (ManifestError, KeyError, ValueError) as error:
            sys.exit(f"release/manifest.py: {error}")
        (Path(folder) / MANIFEST).write_text(dumps(made))
    elif args[:1] == ["check"] and len(args) == 3:
        try:
            faults = check(args[1], facts.table(args[2]))
        except (facts.TableError, OSError, ValueError, KeyError) as error:
            sys.exit(f"release/manifest.py: {error}")
        if faults:
            sys.exit(f"{args[1]}/{MANIFEST} is not true: " + "; ".join(faults))
    elif args[:1] == ["check-signed"] and len(args) == 2:
        try:
            faults = check_signed(args[1])
        except (OSError, ValueError, KeyError) as error:
            sys.exit(f"release/manifest.py: {error}")
        if faults:
            sys.exit(f"{args[1]}/{SIGNED} is not true: " + "; ".join(faults))
    else:
        sys.exit(__doc__.split("\n\n")[1])


if __name__ == "__main__":
    main(sys.argv[1:])
