"""The pure logic of the build: the AND of licences, what a linker's trace
names, and the lists of release/contents filled for a platform."""

import re
from pathlib import Path

import pytest

import common
import facts
import licenses
import steps

TOP = Path(__file__).resolve().parent.parent.parent


@pytest.mark.parametrize("expressions, joined", [
    (["MIT"], "MIT"),
    # Each term once, in the order first met.
    (["MIT", "MIT AND BSD-2-Clause", "BSD-2-Clause AND CC0-1.0"], "MIT AND BSD-2-Clause AND CC0-1.0"),
    # An OR is a term of its own, in parentheses; an AND in parentheses is
    # taken apart like any other.
    (["MIT", "LGPL-2.1-or-later OR MIT"], "MIT AND (LGPL-2.1-or-later OR MIT)"),
    (["MIT AND (ZPL-2.1 AND CC0-1.0)", "CC0-1.0"], "MIT AND ZPL-2.1 AND CC0-1.0"),
    (["(MIT OR Apache-2.0) AND CC0-1.0", "Apache-2.0 OR MIT"], "(MIT OR Apache-2.0) AND CC0-1.0"),
    (["MIT", "GPL-3.0-or-later WITH GCC-exception-3.1", "LicenseRef-mingw-w64-Lucent"],
     "MIT AND GPL-3.0-or-later WITH GCC-exception-3.1 AND LicenseRef-mingw-w64-Lucent"),
])
def test_all_of(expressions, joined):
    assert licenses.all_of(*expressions) == joined


@pytest.mark.parametrize("expression, message", [
    ("MIT AND (CC0-1.0", "'MIT AND (CC0-1.0' is not an SPDX expression"),
    ("MIT AND GPL-2", "names GPL-2, which SPDX does not list"),
])
def test_all_of_refuses(expression, message):
    with pytest.raises(common.Failure, match=re.escape(message)):
        licenses.all_of("MIT", expression)


def test_a_package_the_table_lacks_stops_the_release(tmp_path):
    (tmp_path / "licenses").write_text("# a comment\npackage license\nlibc6* LGPL-2.1-or-later\n")
    assert licenses.package_license("libc6-dev:amd64", tmp_path) == "LGPL-2.1-or-later"
    with pytest.raises(common.Failure, match="licenses has no row for musl-dev"):
        licenses.package_license("musl-dev", tmp_path)


@pytest.mark.parametrize("line, found", [
    ("(/usr/lib/x86_64-linux-musl/libc.a)printf.o", ("/usr/lib/x86_64-linux-musl/libc.a", "static")),  # GNU ld
    ("/usr/lib/gcc/libgcc.a(_divdi3.o)", ("/usr/lib/gcc/libgcc.a", "static")),  # lld
    ("/usr/lib/x86_64-linux-gnu/crt1.o", ("/usr/lib/x86_64-linux-gnu/crt1.o", "static")),
    ("/lib/x86_64-linux-gnu/libc.so.6", ("/lib/x86_64-linux-gnu/libc.so.6", "dynamic")),
    ("CMakeFiles/numbered-lines-x.dir/x.cpp.o", None),  # x's own
    ("/usr/bin/ld: warning: something", None),
])
def test_traced(line, found):
    assert steps.traced(line) == ({found} if found else set())


def test_a_package_both_linked_and_loaded_is_static():
    assert steps.merged([("libc6:amd64", "static"), ("libc6:amd64", "dynamic"), ("libgcc-s1:amd64", "dynamic")]) == \
        ["libc6:amd64 static", "libgcc-s1:amd64 dynamic"]


def build_of(version):
    the = facts.Facts("numbered-lines", version, "MIT", "a summary", "a description", "someone <a@b.c>")
    return steps.Build(TOP, TOP, TOP / "build", TOP / "build", TOP / "build", the, version, f"numbered-lines-{version}",
                       "", 0)


ROWS = {row["name"]: row for row in facts.targets(TOP)}


@pytest.mark.parametrize("kind, platform, files", [
    # Every notice of the row, named after its package, and the program's name.
    ("tarball", "linux-x86_64", ["x", "x.1", "README.txt", "LICENSE", "LICENSE.musl"]),
    ("zip", "windows-x86_64", ["x.exe", "README.txt", "LICENSE.txt"]
     + [f"LICENSE.{re.search('/doc/(.*)/copyright', n).group(1)}.txt" for n in ROWS["windows-x86_64"]["notices"].split(",")]),
])
def test_contents(kind, platform, files):
    found = [file for file, _, _ in steps.contents(build_of("1.0.1-snapshot"), kind, ROWS[platform])]
    assert sorted(files) == sorted(found)


def test_the_wheel_spells_its_folders_as_pep_440():
    found = [file for file, _, _ in steps.contents(build_of("1.0.1-snapshot"), "wheel", ROWS["linux-x86_64"])]
    assert "numbered_lines-1.0.1.dev0.data/scripts/x" in found

