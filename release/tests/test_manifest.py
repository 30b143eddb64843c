import hashlib
import json
import subprocess
import sys
from pathlib import Path

import pytest

import manifest

TOP = Path(__file__).resolve().parent.parent.parent
VERSION = "1.0.0-snapshot"
ROWS = [{"name": "linux-x86_64"}, {"name": "linux-i686"}]


@pytest.fixture
def release(tmp_path):
    """A small release folder, as build.py leaves it before SHA256SUMS,
    and its record: a source tarball, a platform's tarball and .deb (whose
    link took a shared library), an SBOM, and an image of two platforms."""
    dist, work = tmp_path / "dist", tmp_path / "work"
    dist.mkdir()
    work.mkdir()
    files = {
        "numbered-lines-1.0.0-snapshot.tar.gz": ("source", "-", "-"),
        "numbered-lines-1.0.0-snapshot-linux-x86_64.tar.gz": ("tarball", "linux-x86_64", "-"),
        "numbered-lines-1.0.0-snapshot-linux-x86_64.tar.gz.cdx.json": ("sbom", "-",
                                                                       "numbered-lines-1.0.0-snapshot-linux-x86_64.tar.gz"),
        "numbered-lines_1.0.0~snapshot_amd64.deb": ("deb", "linux-x86_64", "-"),
        "numbered-lines-1.0.0-snapshot-oci.tar": ("image", "-", "-"),
    }
    for i, file in enumerate(files):
        (dist / file).write_bytes(f"file {i}\n".encode())
    (work / "static").write_text("musl-dev:amd64 1.2.3-1 amd64 static\n")
    (work / "dynamic").write_text("libgcc-s1:amd64 12.2.0-14 amd64 dynamic\nlibc6:amd64 2.36-9 amd64 dynamic\n")
    for program in ("x", "x-i686", "x-deb"):
        (work / program).write_bytes(program.encode())
    record = [f"made {file} {kind} {platform} {subject}" for file, (kind, platform, subject) in files.items()]
    record += [f"holds numbered-lines-1.0.0-snapshot-linux-x86_64.tar.gz linux-x86_64 {work}/static {work}/x",
               f"holds numbered-lines_1.0.0~snapshot_amd64.deb linux-x86_64 {work}/dynamic {work}/x-deb",
               f"holds numbered-lines-1.0.0-snapshot-oci.tar linux-i686 {work}/static {work}/x-i686",
               f"holds numbered-lines-1.0.0-snapshot-oci.tar linux-x86_64 {work}/static {work}/x"]
    (work / "made").write_text("\n".join(record) + "\n")
    (dist / "SHA256SUMS").write_text("ignored\n")
    return dist, work / "made"


def write(dist, record, epoch="1798230512"):
    subprocess.run([sys.executable, str(TOP / "release/manifest.py"), "write", str(dist), str(record),
                    "numbered-lines", VERSION, "abc123"], env={"SOURCE_DATE_EPOCH": epoch}, check=True)
    return (dist / "artifacts.json").read_bytes()


def test_every_file_with_its_kind_platform_version_and_hash(release):
    dist, record = release
    files = {entry["name"]: entry for entry in json.loads(write(dist, record))["files"]}
    assert sorted(files) == sorted(p.name for p in dist.iterdir() if p.name not in ("SHA256SUMS", "artifacts.json"))
    for name, entry in files.items():
        assert entry["sha256"] == hashlib.sha256((dist / name).read_bytes()).hexdigest()
    deb = files["numbered-lines_1.0.0~snapshot_amd64.deb"]
    assert (deb["kind"], deb["platform"], deb["version"]) == ("deb", "linux-x86_64", "1.0.0~snapshot")
    assert [(p["linkage"], [q["name"] for q in p["packages"]]) for p in deb["programs"]] == \
        [("dynamic", ["libc6", "libgcc-s1"])]
    sbom = files["numbered-lines-1.0.0-snapshot-linux-x86_64.tar.gz.cdx.json"]
    assert (sbom["kind"], sbom["platform"], sbom["describes"]) == \
        ("sbom", "linux-x86_64", "numbered-lines-1.0.0-snapshot-linux-x86_64.tar.gz")
    image = files["numbered-lines-1.0.0-snapshot-oci.tar"]
    assert image["platform"] is None and [p["platform"] for p in image["programs"]] == ["linux-i686", "linux-x86_64"]
    assert image["programs"][1]["sha256"] == hashlib.sha256(b"x").hexdigest()
    assert files["numbered-lines-1.0.0-snapshot.tar.gz"]["platform"] is None


def test_the_same_release_gives_the_same_bytes(release):
    dist, record = release
    first = write(dist, record)
    # The record in another order, as bash lists its arrays.
    record.write_text("\n".join(reversed(record.read_text().splitlines())) + "\n")
    assert write(dist, record) == first
    # Its one time is SOURCE_DATE_EPOCH's.
    assert json.loads(write(dist, record, str(86400 + 3661)))["date"] == "1970-01-02T01:01:01Z"


@pytest.mark.parametrize("change, message", [
    (lambda dist, record: (dist / "stray.txt").write_text("?"), "no kind is recorded as making stray.txt"),
    (lambda dist, record: (dist / "numbered-lines-1.0.0-snapshot-oci.tar").unlink(),
     "the record names numbered-lines-1.0.0-snapshot-oci.tar, which"),
    (lambda dist, record: record.write_text(record.read_text().replace(" deb linux-x86_64", " tarball linux-x86_64")),
     "made by tarball, does not spell the version 1.0.0-snapshot as 1.0.0-snapshot"),
    (lambda dist, record: record.write_text(record.read_text() + "made x\n"), "neither made nor holds: made x"),
])
def test_a_record_that_is_not_the_folder_is_refused(release, change, message):
    dist, record = release
    change(dist, record)
    run = subprocess.run([sys.executable, str(TOP / "release/manifest.py"), "write", str(dist), str(record),
                          "numbered-lines", VERSION, ""], env={"SOURCE_DATE_EPOCH": "0"}, capture_output=True, text=True)
    assert run.returncode == 1 and message in run.stderr and not (dist / "artifacts.json").exists()


def sums(dist):
    (dist / "SHA256SUMS").write_text("".join(f"{hashlib.sha256(p.read_bytes()).hexdigest()}  {p.name}\n"
                                             for p in sorted(dist.iterdir()) if p.name != "SHA256SUMS"))


def tampered(**changes):
    """Changes the entries of the files named in the manifest, and sums it."""
    def change(dist):
        made = json.loads((dist / "artifacts.json").read_text())
        for entry in made["files"]:
            changes.get(entry["name"], lambda entry: None)(entry)
        (dist / "artifacts.json").write_text(json.dumps(made))
        sums(dist)
    return change


tamper_hash = tampered(**{"numbered-lines-1.0.0-snapshot-linux-x86_64.tar.gz": lambda e: e.update(sha256="0" * 64)})
tamper_platform = tampered(**{
    "numbered-lines-1.0.0-snapshot-linux-x86_64.tar.gz": lambda e: e.update(platform="linux-armv7"),
    "numbered-lines-1.0.0-snapshot-oci.tar": lambda e: e["programs"][0].update(platform="wasm32-wasip2")})


@pytest.mark.parametrize("change, faults", [
    (lambda dist: None, []),
    (tamper_hash, ["numbered-lines-1.0.0-snapshot-linux-x86_64.tar.gz's SHA-256 is not " + "0" * 64,
                   "numbered-lines-1.0.0-snapshot-linux-x86_64.tar.gz's SHA-256 is " + "0" * 64 + ", SHA256SUMS' "]),
    (lambda dist: ((dist / "late.txt").write_text("late"), sums(dist)), ["late.txt is not listed"]),
    (lambda dist: (dist / "numbered-lines-1.0.0-snapshot-oci.tar").write_text("changed"),
     ["numbered-lines-1.0.0-snapshot-oci.tar's SHA-256 is not "]),
    (lambda dist: (dist / "SHA256SUMS").write_text(""), ["SHA256SUMS does not list artifacts.json"]),
    (tamper_platform, ["numbered-lines-1.0.0-snapshot-linux-x86_64.tar.gz's platform linux-armv7 is no row",
                       "numbered-lines-1.0.0-snapshot-oci.tar holds x-i686 of wasm32-wasip2, no row"]),
])
def test_check_finds_what_is_not_true(release, change, faults):
    dist, record = release
    (dist / "SHA256SUMS").unlink()
    write(dist, record)
    sums(dist)
    change(dist)
    found = manifest.check(dist, ROWS)
    assert len(found) == len(faults) and all(f.startswith(w) for f, w in zip(found, faults)), found


def test_signed_record_lists_what_signing_made(tmp_path):
    """A signed folder: the release's files, one signed in place (an RPM),
    their signatures and a repository's metadata; SHA256SUMS is not on the
    record, which it lists."""
    signed = tmp_path / "signed"
    (signed / "apt" / "dists").mkdir(parents=True)
    files = {"numbered-lines-1.0.0-1.x86_64.rpm": "rpm", "numbered-lines-1.0.0.tar.gz": "source"}
    for file in files:
        (signed / file).write_text(file)
    built = [{"name": file, "kind": kind, "sha256": hashlib.sha256(file.encode()).hexdigest()}
             for file, kind in files.items()]
    (signed / "numbered-lines-1.0.0-1.x86_64.rpm").write_text("signed")
    (signed / "artifacts.json").write_text(json.dumps({"files": built}))
    (signed / "numbered-lines-1.0.0.tar.gz.asc").write_text("signature")
    (signed / "apt" / "dists" / "InRelease").write_text("metadata")
    (signed / "SHA256SUMS").write_text("")
    record = manifest.signed(signed, "numbered-lines", "1.0.0", "FPR")
    kinds = {entry["name"]: (entry["kind"], entry.get("signs"), "built_sha256" in entry) for entry in record["files"]}
    assert kinds == {
        "apt/dists/InRelease": ("apt repository", None, False),
        "artifacts.json": ("manifest", None, False),
        "numbered-lines-1.0.0-1.x86_64.rpm": ("rpm", None, True),
        "numbered-lines-1.0.0.tar.gz": ("source", None, False),
        "numbered-lines-1.0.0.tar.gz.asc": ("signature", "numbered-lines-1.0.0.tar.gz", False),
    }
    (signed / manifest.SIGNED).write_text(manifest.dumps(record))
    assert manifest.check_signed(signed) == []
    (signed / "numbered-lines-1.0.0.tar.gz").unlink()
    (signed / "apt" / "dists" / "InRelease").write_text("changed")
    (signed / "apt" / "stray").write_text("")
    assert manifest.check_signed(signed) == [
        "apt/stray is not listed", "numbered-lines-1.0.0.tar.gz is listed, but not there",
        f"apt/dists/InRelease's SHA-256 is not {hashlib.sha256(b'metadata').hexdigest()}",
        "numbered-lines-1.0.0.tar.gz.asc signs numbered-lines-1.0.0.tar.gz, which is not there"]
    (signed / "releases" / "0.9.0").mkdir(parents=True)
    (signed / "releases" / "0.9.0" / "SHA256SUMS").write_text(f"{'0' * 64}  numbered-lines-0.9.0.tar.gz\n")
    (signed / "numbered-lines-0.9.0.tar.gz").write_text("")
    (signed / "numbered-lines-1.0.0.intoto.jsonl").write_text("")
    kinds = {entry["name"]: (entry["kind"], entry.get("release"))
             for entry in manifest.signed(signed, "numbered-lines", "1.0.0", "FPR")["files"]}
    assert kinds["numbered-lines-0.9.0.tar.gz"] == ("file of an earlier release", "0.9.0")
    assert kinds["numbered-lines-1.0.0.intoto.jsonl"] == ("in-toto", None)
