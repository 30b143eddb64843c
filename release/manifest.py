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
write makes FOLDER/artifacts.json of RECORD, build.py's lines of the form
"made FILE KIND PLATFORM|- SUBJECT|-" (SUBJECT being the file an SBOM or
VEX describes) and "holds FILE PLATFORM LINKED PROGRAM", LINKED being the
file that says what the program's link took (release/lib.sh's trace_link);
its date is SOURCE_DATE_EPOCH's. check stops, saying why, unless
FOLDER/artifacts.json lists every file there once, with its SHA-256 (and
SHA256SUMS', where there is one), and every platform it names is a row of
the table TARGETS.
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
    else:
        sys.exit(__doc__.split("\n\n")[1])


if __name__ == "__main__":
    main(sys.argv[1:])
