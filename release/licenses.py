"""The licences of what the release ships, as SPDX expressions: of a Debian
(or npm) package, as the table licenses has it; of a program, x's own AND
that of each package whose code its link took (as release/steps.py's
trace_link writes it); and the AND of expressions, each term once.

usage: python3 release/licenses.py program TREE LICENSE LINKED | all EXPRESSION...
program prints the licence of the program whose link LINKED describes, x's
own being LICENSE, with the table of TREE; all prints the expressions ANDed.
"""

import fnmatch
import functools
from pathlib import Path

from common import die, module


def package_license(package, tree):
    """The licence of the code of the package (NAME or NAME:ARCH), as the
    tree's table licenses has it: its first row whose glob the name fits."""
    rows = [line for line in (Path(tree) / "licenses").read_text().splitlines() if not line.startswith("#")][1:]
    for row in rows:
        fields = row.split(None, 1)
        if fields and fnmatch.fnmatchcase(package.split(":")[0], fields[0]):
            return fields[1].strip() if len(fields) > 1 else ""
    die(f"licenses has no row for {package}, which a program holds")


@functools.cache
def _spdx():
    """license_expression, and its licensing of SPDX's list, read once."""
    library = module("license_expression", "python3-license-expression")
    return library, library.get_spdx_licensing()


def all_of(*expressions):
    """The SPDX expression of the expressions ANDed, each term once, in the
    order first met: license_expression parses each, and its ANDs are taken
    apart, so a term is an identifier, an identifier WITH an exception, or
    an OR, put in parentheses. What is not an expression, or names a licence
    SPDX does not list (but a LicenseRef-), stops it, naming it."""
    library, spdx = _spdx()
    terms = []

    def add(term):
        if isinstance(term, spdx.AND):
            for part in term.args:
                add(part)
        elif term not in terms:
            terms.append(term)

    for expression in expressions:
        try:
            parsed = spdx.parse(expression)
        except library.ExpressionError as error:
            die(f"'{expression}' is not an SPDX expression: {error}")
        unknown = [key for key in spdx.unknown_license_keys(parsed) if not key.startswith("LicenseRef-")]
        if unknown:
            die(f"'{expression}' names {', '.join(unknown)}, which SPDX does not list: use its identifier, or a LicenseRef-")
        add(parsed)
    return " AND ".join(f"({term})" if isinstance(term, spdx.OR) else str(term) for term in terms)


def linked_packages(linked):
    """What the file linked says a link took: (package, version, arch, how)."""
    return [tuple(line.split()) for line in Path(linked).read_text().splitlines() if line.strip()]


def program_license(linked, own, tree):
    """The licence of the program whose link the file linked describes: x's
    own AND that of each package whose code it holds."""
    return all_of(own, *[package_license(package, tree)
                         for package, _, _, how in linked_packages(linked) if how == "static"])


def main(args):
    if args[:1] == ["program"] and len(args) == 4:
        print(program_license(args[3], args[2], args[1]))
    elif args[:1] == ["all"]:
        print(all_of(*args[1:]))
    else:
        die(__doc__.split("\n\n")[1])


if __name__ == "__main__":
    import common
    common.main(main)
