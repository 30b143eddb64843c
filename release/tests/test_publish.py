"""release/publish.py: the options it refuses, the order files are put in,
versions only going up, where the image's tags go, and which of APT's
indexes by hash are kept."""

import pytest

import common
import publish
import semver


@pytest.mark.parametrize("args, message", [
    ([], "usage: release/publish.py"),
    (["--dry-run"], "usage: release/publish.py"),
    (["--files", "www", "extra"], "usage: release/publish.py"),
    (["--files"], "--files needs a place to publish to"),
    (["--npm", ""], "--npm needs a place to publish to"),
    (["--withdraw"], "--withdraw takes the version to withdraw, not ''"),
    (["--withdraw", "1.0.0/../x", "--files", "www"], "--withdraw takes the version to withdraw, not '1.0.0/../x'"),
])
def test_refused_options(args, message):
    with pytest.raises(common.Failure, match="^" + message.replace(".", r"\.")):
        publish.options(args)


def test_options():
    chosen = publish.options(["--dry-run", "--npm", "http://127.0.0.1:4873", "--withdraw", "1.0.1",
                              "--image", "127.0.0.1:5000/x:1.0.1", "--files", "/srv/www/"])
    assert (chosen.dry, chosen.registry, chosen.withdraw, chosen.reference, chosen.files) == (
        True, "http://127.0.0.1:4873/", "1.0.1", "127.0.0.1:5000/x:1.0.1", "/srv/www")


# Each file of build/signed, and the part it is put in; the parts go in
# this order, so what each names is there before it.
PARTS = [
    ("apt/pool/main/x_1.0.1_amd64.deb", "fixed"),
    ("apt/dists/stable/main/binary-amd64/by-hash/SHA256/" + "a" * 64, "fixed"),
    ("rpm/x-1.0.1-1.x86_64.rpm", "fixed"),
    ("rpm/x-release-1.0.0-1.noarch.rpm", "fixed"),
    ("x-1.0.1-linux-x86_64.tar.gz", "fixed"),
    ("x_lines-1.0.1-py3-none-any.whl.metadata", "fixed"),
    ("releases/1.0.0/install.sh", "fixed"),
    ("keys/1.0.0/KEY.asc", "fixed"),
    ("signatures/x@sha256=" + "b" * 64 + "/signature-1", "fixed"),
    ("apt/dists/stable/InRelease", "signed"),
    ("apt/dists/stable/Release", "signed"),
    ("apt/dists/stable/main/binary-amd64/Packages", "named"),
    ("simple/x/index.html", "named"),
    ("install.sh", "named"),
    ("LATEST", "named"),
    ("SHA256SUMS", "sums"),
    ("SHA256SUMS.asc", "sums"),
    ("index.html", "page"),
    ("index.html.asc", "page"),
]


def test_parts_in_order():
    files = sorted(file for file, _ in PARTS)
    found = {file: part for part, names in publish.parts(files, "1.0.1") for file in names}
    assert [part for part, _ in publish.parts(files, "1.0.1")] == ["fixed", "signed", "named", "sums", "page"]
    assert {file: found.get(file) for file, _ in PARTS} == dict(PARTS)


def test_the_version_is_not_a_pattern():
    parts = dict(publish.parts(["x-1x0x1.tar.gz"], "1.0.1"))
    assert parts["named"] == ["x-1x0x1.tar.gz"]


# The version published, the highest a place has, and whether it is
# refused as lower, in semver's order (npm, the image) and Debian's (the
# folder): a snapshot is below its release.
@pytest.mark.parametrize("version, highest, lower", [
    ("1.0.0", "1.0.1", True),
    ("1.0.1", "1.0.1", False),
    ("1.0.2", "1.0.1", False),
    ("1.9.0", "1.10.0", True),
    ("1.0.1-snapshot", "1.0.1", True),
    ("1.0.1", "1.0.1-snapshot", False),
    ("1.0.2-snapshot", "1.0.1", False),
])
def test_lower(version, highest, lower):
    assert publish.lower(version, highest) is lower
    assert publish.debian_lower(version, highest) is lower


@pytest.mark.parametrize("reference, repository", [
    ("127.0.0.1:5000/x:1.0.1", "127.0.0.1:5000/x"),
    ("127.0.0.1:5000/x", "127.0.0.1:5000/x"),
    ("127.0.0.1:443/a/b:2.0.0", "127.0.0.1:443/a/b"),
])
def test_repository_of(reference, repository):
    assert publish.repository_of(reference) == repository


# Published: the version, the repository's tags, and the tags the image
# is copied to after its own, and those left at a higher release.
@pytest.mark.parametrize("version, tagged, targets, stays", [
    ("1.0.1", "1.0.0 1.0 1 latest", ["1.0", "1", "latest"], []),
    ("1.0.1", "1.0.0 1.1.0", ["1.0"], [("1", "1.1.0"), ("latest", "1.1.0")]),
    ("1.1.0-snapshot", "1.0.0", [], []),
])
def test_image_targets(version, tagged, targets, stays):
    lines = semver.tags(version, tagged.split(), set())
    got, stayed = publish.image_targets(version, f"r/x:{version}", "r/x", lines)
    assert got == [f"r/x:{version}"] + [f"r/x:{tag}" for tag in targets]
    assert stayed == [(f"r/x:{tag}", release) for tag, release in stays]


# Withdrawn: the repository's tags, each with the image it names, and
# what becomes of each tag of the withdrawn release's lines. A tag a
# killed run moved already is skipped; a line with no other release stays.
@pytest.mark.parametrize("withdraw, tagged, moves", [
    ("1.0.1", {"1.0.0": "A", "1.0.1": "B", "1.0": "B", "1": "B", "latest": "A"},
     [("1.0", "1.0.0", "move"), ("1", "1.0.0", "move"), ("latest", "1.0.0", "same")]),
    ("1.1.0", {"1.0.0": "A", "1.1.0": "B", "1.1": "B", "1": "B", "latest": "B"},
     [("1.1", "-", "left"), ("1", "1.0.0", "move"), ("latest", "1.0.0", "move")]),
    ("2.0.0", {"1.2.0": "A", "1.2": "A", "1": "A", "2.0.0": "B", "2.0": "B", "2": "B", "latest": "B"},
     [("2.0", "-", "left"), ("2", "-", "left"), ("latest", "1.2.0", "move")]),
])
def test_tag_moves(withdraw, tagged, moves):
    lines = semver.tags(withdraw, list(tagged), {withdraw})
    assert publish.tag_moves(lines, lambda tag: tagged.get(tag, "")) == moves


RELEASE = """Origin: x
Acquire-By-Hash: yes
MD5Sum:
 00000000000000000000000000000000 100 main/binary-amd64/Packages
SHA256:
 1111 100 main/binary-amd64/Packages
 2222 50 main/binary-amd64/Packages.gz
 3333 10 Contents
SHA512:
 4444 100 main/binary-amd64/Packages
"""


def test_by_hash():
    assert publish.by_hash(RELEASE) == [
        "apt/dists/stable/main/binary-amd64/by-hash/SHA256/1111",
        "apt/dists/stable/main/binary-amd64/by-hash/SHA256/2222",
        "apt/dists/stable/by-hash/SHA256/3333",
        "apt/dists/stable/main/binary-amd64/by-hash/SHA512/4444",
    ]
