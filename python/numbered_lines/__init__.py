"""x, which writes 255 numbered lines and exits with status 255, as this
package installs it: path() is where the program is, and
python -m numbered_lines runs it."""

import os
import subprocess
import sys
from importlib import metadata
from pathlib import Path

__all__ = ["path", "main"]

_PROGRAM = "x.exe" if os.name == "nt" else "x"


def path():
    """The absolute path of the program x installed with this package.

    pip puts it among the scripts of the installation this package is in:
    the RECORD of the package's own metadata, beside it, says where (a
    virtual environment's bin, --user's ~/.local/bin, Scripts on Windows);
    pip install --target DIR leaves it in DIR/bin, which RECORD no longer
    names rightly.
    """
    site = Path(__file__).resolve().parent.parent
    candidates = []
    for info in sorted(site.glob("numbered_lines-*.dist-info")):
        for file in metadata.Distribution.at(info).files or ():
            if file.name == _PROGRAM and file.parent.name in ("bin", "Scripts"):
                candidates.append(Path(file.locate()))
    candidates += [site / "bin" / _PROGRAM, site / "Scripts" / _PROGRAM]
    for candidate in candidates:
        if candidate.is_file():
            return str(candidate.resolve())
    raise FileNotFoundError(f"the program {_PROGRAM} of numbered-lines is not installed beside {site}")


def main():
    """Run x with the arguments given, as x itself: on POSIX this process
    becomes x, so that its status and signals are the program's own; on
    Windows it runs x and exits with its status. Python has SIGPIPE
    ignored by then, whatever it was given, and x keeps it so: a reader
    gone gives 255, as x(1) says."""
    program = path()
    if os.name == "nt":
        sys.exit(subprocess.run([program, *sys.argv[1:]]).returncode)
    os.execv(program, [program, *sys.argv[1:]])
