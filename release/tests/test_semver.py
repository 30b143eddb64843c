"""release/semver.py: semver's order, the highest version, and the tags of
an image's lines of releases."""

import functools
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import semver  # noqa: E402

# Lowest first, as semver 2.0.0 orders them: numbers by value, a
# pre-release before its release, its numeric parts before words.
ORDER = ["0.9.9", "1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
         "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1-snapshot", "1.0.1",
         "1.9.0", "1.10.0", "2.0.0"]


def test_order():
    shuffled = ORDER[::2] + ORDER[1::2]
    assert sorted(shuffled, key=functools.cmp_to_key(semver.compare)) == ORDER


@pytest.mark.parametrize("v, w", [("1.0.0+build.1", "1.0.0"), ("1.0.0-rc.1+a", "1.0.0-rc.1+b")])
def test_build_metadata_is_not_ordered(v, w):
    assert semver.compare(v, w) == 0


@pytest.mark.parametrize("versions, want", [
    (["1.0.0", "latest", "1.10.0", "1.9.0", "1"], "1.10.0"),
    (["2.0.0-snapshot", "1.0.0"], "2.0.0-snapshot"),
    (["1.0.0+a", "1.0.0+b"], "1.0.0+a"),
    (["latest", "1.0"], None),
    ([], None),
])
def test_highest(versions, want):
    assert semver.highest(versions) == want


# The version published or withdrawn, the repository's tags, those
# withdrawn, and the releases MAJOR.MINOR, MAJOR and latest name ("-": no
# release of the line is left). A release below another of its major line
# takes its MAJOR.MINOR alone; a snapshot is in no line.
@pytest.mark.parametrize("version, tagged, withdrawn, want", [
    ("1.0.0", "", "", "1.0.0 1.0.0 1.0.0"),
    ("1.0.1", "1.0.0 1.0 1 latest", "", "1.0.1 1.0.1 1.0.1"),
    ("1.0.1", "1.0.0 1.1.0 1.1 1 latest", "", "1.0.1 1.1.0 1.1.0"),
    ("1.9.5", "1.9.2 1.10.0", "", "1.9.5 1.10.0 1.10.0"),
    ("1.5.1", "1.5.0 11.0.0", "", "1.5.1 1.5.1 11.0.0"),
    ("1.1.0", "1.1.1-snapshot 1.2.0-snapshot", "", "1.1.0 1.1.0 1.1.0"),
    ("1.0.1", "1.0.0 1.0.1 1.1.0", "1.0.1 1.1.0", "1.0.0 1.0.0 1.0.0"),
    ("1.1.0", "1.0.0 1.1.0", "1.1.0", "- 1.0.0 1.0.0"),
    ("1.0.0", "1.0.0", "1.0.0", "- - -"),
])
def test_tags(version, tagged, withdrawn, want, tmp_path, capsys):
    (tmp_path / "tagged").write_text("".join(f"{t}\n" for t in tagged.split()))
    (tmp_path / "withdrawn").write_text("".join(f"{w}\n" for w in withdrawn.split()))
    major, minor = version.split(".")[:2]
    semver.main(["tags", version, str(tmp_path / "tagged"), str(tmp_path / "withdrawn")])
    printed = [line.split() for line in capsys.readouterr().out.splitlines()]
    assert [tag for tag, _ in printed] == [f"{major}.{minor}", major, "latest"]
    assert " ".join(release for _, release in printed) == want


def test_highest_leaves_out_the_withdrawn(tmp_path, capsys):
    (tmp_path / "versions").write_text("1.0.0\n1.1.0\n\nlatest\n1.2.0\n")
    (tmp_path / "withdrawn").write_text("1.2.0\n")
    semver.main(["highest", str(tmp_path / "versions"), str(tmp_path / "withdrawn")])
    semver.main(["highest", str(tmp_path / "versions"), str(tmp_path / "none")])
    (tmp_path / "withdrawn").write_text("1.0.0\n1.1.0\n1.2.0\n")
    semver.main(["highest", str(tmp_path / "versions"), str(tmp_path / "withdrawn")])
    assert capsys.readouterr().out == "1.1.0\n1.2.0\n"


@pytest.mark.parametrize("args", [[], ["highest"], ["tags", "latest", "a", "b"], ["tags", "1.0.0", "a"], ["lowest", "a"]])
def test_usage(args):
    with pytest.raises(SystemExit, match="^usage: "):
        semver.main(args)
