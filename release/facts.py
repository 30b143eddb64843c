"""The release's facts and tables, read in one place: the facts of
cmake/facts.cmake (which CMake evaluates, as the build does), the version
as each ecosystem spells it, the rows of a table such as `targets`, and
fill, the one way a template's @KEY@s are filled in. The release's shell
scripts, python/backend.py (which ships in the sdist, as all of the tree
does) and the Python of the release import or run it.

usage: python3 release/facts.py shell [TREE] | spell VERSION | targets FILE | table FILE COLUMN... | --help
shell prints the facts of TREE (this one unless given), and the version's
spellings, as shell assignments, for release/lib.sh's facts to eval; spell
prints the spellings of VERSION alone; targets prints the table of targets
FILE as shell arrays, for release/lib.sh to read once: target_names, the
platforms in order, target_columns, and target_table, each field by
"PLATFORM COLUMN"; table prints the columns named of each row of the
table FILE, a row a line.

It needs Python 3.8 and its standard library alone, as python/backend.py,
which users run, does.
"""

from __future__ import annotations

import re
import shlex
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent


@dataclass(frozen=True)
class Facts:
    name: str
    version: str
    license: str
    summary: str
    description: str
    maintainer: str


def read_facts(tree=TOP):
    """The facts of the tree's cmake/facts.cmake, which prints them as
    shell assignments when CMake runs it as a script."""
    if shutil.which("cmake") is None:
        sys.exit("cmake/facts.cmake needs CMake to be read: install cmake")
    run = subprocess.run(["cmake", "-P", str(Path(tree) / "cmake" / "facts.cmake")],
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"cmake/facts.cmake gives no facts:\n{run.stderr}")
    return parse_facts(run.stdout)


def parse_facts(text):
    """The Facts of cmake/facts.cmake's output, KEY='VALUE' a fact, a quote
    in a value written '\\''; a fact missing stops, naming it."""
    found = {key: value.replace("'\\''", "'")
             for key, value in re.findall(r"^(\w+)='((?:[^']|'\\'')*)'$", text, re.M)}
    missing = [field for field in ("name", "version", "license", "summary", "description", "maintainer")
               if field not in found]
    if missing:
        sys.exit(f"cmake/facts.cmake gives no {', '.join(missing)}")
    return Facts(**{key: value for key, value in found.items() if key in Facts.__dataclass_fields__})


# The version as each ecosystem spells it, in whose order a snapshot
# (VERSION-snapshot) comes before its release.
def debian(version):
    """Debian's: a tilde for the dash, which sorts before the release."""
    return version.replace("-", "~", 1)


def rpm(version):
    """RPM's, as Debian's: the tilde sorts before the release there too."""
    return version.replace("-", "~", 1)


def pep440(version):
    """PEP 440's: VERSION-snapshot is VERSION.dev0, which comes before
    VERSION (a local version, VERSION+snapshot, would come after it); any
    other part after a dash is a local version."""
    if version.endswith("-snapshot"):
        return version[:-len("-snapshot")] + ".dev0"
    return version.replace("-", "+", 1)


def npm(version):
    """npm's, and the archives': semver's, as it is."""
    return version


def spellings(version):
    """The shell's names of the spellings, as release/lib.sh has them."""
    return {"debversion": debian(version), "rpmversion": rpm(version), "pyversion": pep440(version)}


def license_parts(tree=TOP):
    """The holders LICENSE names on its first line, Copyright (c) HOLDERS,
    and its terms, the text after the first empty line."""
    text = (Path(tree) / "LICENSE").read_text()
    holders = re.match(r"Copyright \(c\) (.*)", text)
    if not holders or "\n\n" not in text:
        sys.exit("LICENSE must begin with a line Copyright (c) HOLDERS, then an empty line, then its terms")
    return holders.group(1), text.split("\n\n", 1)[1].rstrip("\n")


def debian_text(text):
    """text as a field of Debian's control and copyright files goes on: a
    space before each line, and a dot for each empty one."""
    return "\n".join(" " + (line or ".") for line in text.split("\n"))


def sums(path):
    """The SHA-256 of each file a SHA256SUMS (sha256sum's output) names, by
    the file's name."""
    found = {}
    for line in Path(path).read_text().splitlines():
        digest, file = line.split("  ", 1)
        found[file] = digest
    return found


class TableError(Exception):
    pass


def table(path, columns=None):
    """The rows of the table at path, each a dict by the header's names, or
    of the columns named alone: a line beginning with # and an empty line
    are passed over. A column the header lacks, or a row with a field too
    many or too few, is an error that names it."""
    rows, header = [], None
    for line in Path(path).read_text().splitlines():
        fields = line.split()
        if line.startswith("#") or not fields:
            continue
        if header is None:
            header = fields
            for column in columns or ():
                if column not in header:
                    raise TableError(f'{path}: no column "{column}"')
            continue
        if len(fields) < len(header):
            raise TableError(f'{path}: {fields[0]} has no "{header[len(fields)]}"')
        if len(fields) > len(header):
            raise TableError(f'{path}: {fields[0]} has a field after its last column, "{header[-1]}"')
        row = dict(zip(header, fields))
        rows.append({column: row[column] for column in columns} if columns else row)
    if header is None:
        raise TableError(f"{path}: no header row")
    return rows


def targets(tree=TOP):
    """The rows of the tree's table of targets."""
    return table(Path(tree) / "targets")


class FillError(Exception):
    pass


def fill(text, values):
    """text with each @KEY@ replaced by values[KEY]; a key with no value is
    an error that names it, so nothing is written half filled in."""
    keys = re.findall(r"@([A-Z0-9_]+)@", text)
    left = sorted(set(keys) - set(values))
    if left:
        raise FillError(f"no value for {', '.join(f'@{key}@' for key in left)}")
    return re.sub(r"@([A-Z0-9_]+)@", lambda m: str(values[m.group(1)]), text)


def _assignments(values):
    return "".join(f"{key}={shlex.quote(value)}\n" for key, value in values.items())


def main(args):
    if args[:1] == ["shell"] and len(args) <= 2:
        facts = read_facts(args[1] if len(args) == 2 else TOP)
        values = {"name": facts.name, "version": facts.version, "license": facts.license,
                  "summary": facts.summary, "description": facts.description, "maintainer": facts.maintainer}
        sys.stdout.write(_assignments({**values, **spellings(facts.version)}))
    elif args[:1] == ["spell"] and len(args) == 2:
        sys.stdout.write(_assignments(spellings(args[1])))
    elif args[:1] == ["targets"] and len(args) == 2:
        try:
            rows = table(args[1])
        except (TableError, OSError) as error:
            sys.exit(str(error))
        fields = " ".join(f"[{shlex.quote(row['name'] + ' ' + column)}]={shlex.quote(value)}"
                          for row in rows for column, value in row.items())
        print(f"target_names=({' '.join(shlex.quote(row['name']) for row in rows)})")
        print(f"target_columns=({' '.join(shlex.quote(column) for column in rows[0]) if rows else ''})")
        print(f"declare -gA target_table=({fields})")
    elif args[:1] == ["table"] and len(args) >= 3:
        try:
            rows = table(args[1], args[2:])
        except (TableError, OSError) as error:
            sys.exit(str(error))
        sys.stdout.write("".join(" ".join(row.values()) + "\n" for row in rows))
    elif args in (["--help"], ["-h"]):
        print(__doc__.split("\n\n")[1])
    else:
        sys.exit(__doc__.split("\n\n")[1])


if __name__ == "__main__":
    main(sys.argv[1:])
