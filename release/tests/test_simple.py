"""release/simple.py: which core metadata pip may resolve with, and the
index in its two forms, PEP 503's HTML and PEP 691's JSON, saying the same
of every file, yanked where withdrawn."""

import hashlib
import importlib.util
import io
import json
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import simple  # noqa: E402

METADATA = b"Metadata-Version: 2.1\nName: a\nVersion: 1\nRequires-Python: >=3.8\n"


def wheel(members):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as file:
        for member in members:
            file.writestr(member, METADATA)
    return data.getvalue()


def sdist(text, stem="a-1"):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w:gz") as file:
        info = tarfile.TarInfo(f"{stem}/PKG-INFO")
        info.size = len(text)
        file.addfile(info, io.BytesIO(text))
    return data.getvalue()


def pkg_info(version, dynamic):
    return "".join([f"Metadata-Version: {version}\nName: a\nVersion: 1\n"] + [f"Dynamic: {d}\n" for d in dynamic]).encode()


# An sdist's PKG-INFO is its metadata only from Metadata-Version 2.2 on,
# with none of what pip resolves with left Dynamic (PEP 643).
@pytest.mark.parametrize("version, dynamic, taken", [
    ("2.1", [], False),
    ("2.2", [], True),
    ("2.2", ["Requires-Dist"], False),
    ("2.4", ["requires-python"], False),
    ("2.2", ["Provides-Extra"], False),
    ("2.2", ["Description"], True),
])
def test_sdist_metadata(version, dynamic, taken):
    text = pkg_info(version, dynamic)
    assert simple.core_metadata("a-1.tar.gz", sdist(text)) == (text if taken else None)


def test_wheel_metadata():
    assert simple.core_metadata("a-1-py3-none-any.whl", wheel(["a/__init__.py", "a-1.dist-info/METADATA"])) == METADATA


@pytest.mark.parametrize("members", [["a/__init__.py"], ["a-1.dist-info/METADATA", "b-1.dist-info/METADATA"],
                                     ["a/a-1.dist-info/METADATA"]])
def test_wheel_without_one_metadata(members):
    with pytest.raises(SystemExit, match="not one"):
        simple.core_metadata("a-1-py3-none-any.whl", wheel(members))


# CI's check of a published index (.ci/simple.py): by PEP 691's schema, and
# the HTML the same as the JSON, file by file.
_spec = importlib.util.spec_from_file_location("ci_simple", Path(__file__).resolve().parents[2] / ".ci/simple.py")
ci_simple = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(ci_simple)


@pytest.fixture
def release(tmp_path):
    """Two releases' wheels and sdists, 1.0.0's listed twice, and the FILES
    list simple.py reads, with 1.1.0 withdrawn."""
    files = {
        "a_b-1.0.0-py3-none-any.whl": ("1.0.0", wheel(["a_b-1.0.0.dist-info/METADATA"])),
        "a_b-1.0.0.tar.gz": ("1.0.0", sdist(pkg_info("2.1", []), "a_b-1.0.0")),
        "a_b-1.1.0-py3-none-any.whl": ("1.1.0", wheel(["a_b-1.1.0.dist-info/METADATA"])),
        "a_b-1.1.0.tar.gz": ("1.1.0", sdist(pkg_info("2.2", []), "a_b-1.1.0")),
    }
    lines = []
    for filename, (version, data) in files.items():
        (tmp_path / filename).write_bytes(data)
        lines.append(f"{version} {hashlib.sha256(data).hexdigest()} {tmp_path / filename}\n")
    (tmp_path / "files").write_text("".join(reversed(lines)) + lines[0])
    (tmp_path / "WITHDRAWN").write_text("1.1.0\n")
    return tmp_path


def test_index(release):
    out = release / "out"
    out.mkdir()
    simple.main(out, "a-b", release / "WITHDRAWN", release / "files")
    project = json.loads((out / "simple/a-b/index.json").read_text())
    files = project["files"]
    assert [f["filename"] for f in files] == sorted(p.name for p in release.glob("a_b-*"))
    assert {f["filename"]: f["yanked"] for f in files} == {
        "a_b-1.0.0-py3-none-any.whl": False, "a_b-1.0.0.tar.gz": False,
        "a_b-1.1.0-py3-none-any.whl": "withdrawn", "a_b-1.1.0.tar.gz": "withdrawn"}
    # A metadata file beside each distribution pip may take it for, and
    # only there (.ci/simple.py checks each is the one named).
    assert sorted(p.name for p in out.glob("*.metadata")) == [
        "a_b-1.0.0-py3-none-any.whl.metadata", "a_b-1.1.0-py3-none-any.whl.metadata", "a_b-1.1.0.tar.gz.metadata"]
    for file in files:
        assert file["hashes"]["sha256"] == hashlib.sha256((release / file["filename"]).read_bytes()).hexdigest()
        assert file.get("requires-python") == (">=3.8" if file["filename"].endswith(".whl") else None)
    # The HTML says what the JSON says, and both what pip reads.
    assert ci_simple.check(out) == []
    assert 'data-yanked="withdrawn">a_b-1.1.0.tar.gz</a>' in (out / "simple/a-b/index.html").read_text()


def test_nothing_withdrawn(release):
    out = release / "out"
    out.mkdir()
    simple.main(out, "a-b", release / "none", release / "files")
    project = json.loads((out / "simple/a-b/index.json").read_text())
    assert {f["yanked"] for f in project["files"]} == {False}
    assert "data-yanked" not in (out / "simple/a-b/index.html").read_text()
    assert ci_simple.check(out) == []


def test_refusals(release):
    out = release / "out"
    out.mkdir()
    with pytest.raises(SystemExit, match="is not normalized, a-b"):
        simple.main(out, "a_b", release / "WITHDRAWN", release / "files")
    (release / "a_b-1.0.0.tar.gz").write_bytes(b"changed")
    with pytest.raises(SystemExit, match="a_b-1.0.0.tar.gz is not the a_b-1.0.0.tar.gz its release signed"):
        simple.main(out, "a-b", release / "WITHDRAWN", release / "files")
