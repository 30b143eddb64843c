import shutil
import sys
import subprocess
from pathlib import Path

import pytest
from packaging.version import Version

import facts

TOP = Path(__file__).resolve().parent.parent.parent


@pytest.mark.parametrize("version, debian, pep440", [
    ("1.0.0", "1.0.0", "1.0.0"),
    ("1.0.1-snapshot", "1.0.1~snapshot", "1.0.1.dev0"),
    ("2.0.0-rc1", "2.0.0~rc1", "2.0.0+rc1"),
    # Only the first dash is the tilde, as the shell's ${version/-/~} had it.
    ("2.0.0-rc1-snapshot", "2.0.0~rc1-snapshot", "2.0.0-rc1.dev0"),
])
def test_spellings(version, debian, pep440):
    assert (facts.debian(version), facts.rpm(version), facts.pep440(version), facts.npm(version)) == \
        (debian, debian, pep440, version)


def test_a_snapshot_comes_before_its_release_in_every_order():
    snapshot, release = "1.0.1-snapshot", "1.0.1"
    assert Version(facts.pep440(snapshot)) < Version(release)
    subprocess.run(["dpkg", "--compare-versions", facts.debian(snapshot), "lt", release], check=True)
    assert subprocess.run(["rpm", "--eval", f"%{{lua: print(rpm.vercmp('{facts.rpm(snapshot)}', '{release}'))}}"],
                          capture_output=True, text=True, check=True).stdout.strip() == "-1"


def test_facts_with_quotes_and_lines_reach_the_shell_whole(tmp_path):
    """The facts of a tree whose summary holds a quote and whose
    description is lines, as the shell's eval of `facts.py shell` sets them."""
    for part in ("cmake/facts.cmake", "cmake/changelog.cmake", "release/changelog"):
        (tmp_path / part).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(TOP / part, tmp_path / part)
    summary = "write x's lines; $HOME `and` '\\'' stay"
    text = (tmp_path / "cmake/facts.cmake").read_text()
    (tmp_path / "cmake/facts.cmake").write_text(
        text.replace('set(X_SUMMARY "write 255 numbered lines and exit with status 255")', f'set(X_SUMMARY "{summary}")'))
    read = facts.read_facts(tmp_path)
    assert read.summary == summary and "\n" in read.description
    shell = subprocess.run(["bash", "-c", 'eval "$("$0" "$1" shell "$2")" && printf "%s\\n%s\\n%s" "$summary" '
                            '"$pyversion" "$description"', sys.executable, str(TOP / "release/facts.py"), str(tmp_path)],
                           capture_output=True, text=True, check=True).stdout
    assert shell == f"{read.summary}\n{facts.pep440(read.version)}\n{read.description}"


def test_a_fact_missing_is_named():
    with pytest.raises(SystemExit, match="no maintainer"):
        facts.parse_facts("name='x'\nversion='1'\nlicense='ISC'\nsummary='s'\ndescription='d'\n")


TABLE = """# A table, read by column name.
#
name     cpu     libc

one      x86_64  musl
# a comment between rows
two      arm     glibc
"""


def test_table_reads_rows_by_name(tmp_path):
    (tmp_path / "table").write_text(TABLE)
    assert facts.table(tmp_path / "table") == [{"name": "one", "cpu": "x86_64", "libc": "musl"},
                                               {"name": "two", "cpu": "arm", "libc": "glibc"}]
    assert facts.table(tmp_path / "table", ["libc", "name"]) == [{"libc": "musl", "name": "one"},
                                                                {"libc": "glibc", "name": "two"}]


@pytest.mark.parametrize("text, columns, message", [
    (TABLE + "three arm\n", None, 'three has no "libc"'),
    (TABLE + "three arm musl extra\n", None, 'three has a field after its last column, "libc"'),
    (TABLE, ["name", "emulator"], 'no column "emulator"'),
    ("# only comments\n\n", None, "no header row"),
])
def test_a_malformed_table_is_refused_naming_what(tmp_path, text, columns, message):
    (tmp_path / "table").write_text(text)
    with pytest.raises(facts.TableError, match=f"^{tmp_path / 'table'}: {message}$"):
        facts.table(tmp_path / "table", columns)


def test_the_shell_reads_the_table_of_targets_as_python_does():
    shell = subprocess.run(["bash", "-c", '. release/lib.sh && targets name libc emulator && target linux-armv7 rpm'],
                           cwd=TOP, env={"top": str(TOP), "PATH": "/usr/bin:/bin"},
                           capture_output=True, text=True, check=True).stdout
    rows = facts.targets(TOP)
    row = next(r for r in rows if r["name"] == "linux-armv7")
    assert shell == "".join(f"{r['name']} {r['libc']} {r['emulator']}\n" for r in rows) + f"{row['rpm']}\n"


def test_fill():
    assert facts.fill("@NAME@ @VERSION@, @NAME@", {"NAME": "x", "VERSION": "@NAME@"}) == "x @NAME@, x"
    with pytest.raises(facts.FillError, match=r"^no value for @SUMMARY@, @URL@$"):
        facts.fill("@NAME@: @URL@ @SUMMARY@", {"NAME": "x"})


def test_debian_text_indents_and_dots_empty_lines():
    assert facts.debian_text("one\n\ntwo") == " one\n .\n two"


@pytest.mark.parametrize("license, parts", [
    ("Copyright (c) 2026 us\n\nTerms.\n\nMore.\n", ("2026 us", "Terms.\n\nMore.")),
    ("Terms alone.\n", None),
    ("Copyright (c) 2026 us\nTerms with no empty line.\n", None),
])
def test_license_parts(tmp_path, license, parts):
    (tmp_path / "LICENSE").write_text(license)
    if parts:
        assert facts.license_parts(tmp_path) == parts
    else:
        with pytest.raises(SystemExit, match="LICENSE must begin"):
            facts.license_parts(tmp_path)
