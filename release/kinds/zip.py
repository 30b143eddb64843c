"""A console program for each Windows platform, in NAME-VERSION-PLATFORM.zip:
static, so it needs no DLL beyond the system's, with its text files named
.txt and its README's Windows part first."""

import re
import sys

import steps
from common import die


def EACH(row):
    return row["libc"] == "mingw"


def windows_first(readme):
    """The README with its part titled Windows first: its parts are its
    titles, each underlined, and what follows; what comes before the first
    stays first."""
    lines = readme.removesuffix("\n").split("\n")
    starts = [i for i in range(len(lines) - 1) if re.fullmatch(r"-+", lines[i + 1])]
    windows = [s for s in range(len(starts)) if lines[starts[s]].startswith("Windows")]
    if len(windows) != 1:
        print(f"README.txt has {len(windows)} parts titled Windows, not one", file=sys.stderr)
        die("the README can't be ordered for Windows")
    ends = starts[1:] + [len(lines)]
    parts = [lines[start:end] for start, end in zip(starts, ends)]
    ordered = lines[:starts[0]] + parts[windows[0]] + [line for s, part in enumerate(parts) if s != windows[0]
                                                        for line in part]
    return "".join(line + "\n" for line in ordered)


def make(build, row, program):
    inside = f"{build.pkg}-{row['name']}"
    folder = build.work / "zip" / inside
    steps.stage(build, "zip", folder, row, program)
    readme = steps.readme(build, ".txt")
    ordered = windows_first(readme)
    if sorted(readme.splitlines()) != sorted(ordered.splitlines()):
        die("the README ordered for Windows lost or gained lines")
    (folder / "README.txt").write_text(ordered)
    (folder / "README.txt").chmod(0o644)
    steps.pack(build, folder, build.out / f"{inside}.zip")
    return f"{inside}.zip", inside
