"""The Python source distribution, NAME_WITH_UNDERSCORES-VERSION.tar.gz (PEP
625): the committed files and PKG-INFO, made by the project's own build
backend, python/backend.py, with which pip builds x from the source where
no wheel fits, with CMake and the C++ compiler alone."""

import os
import subprocess
import sys

import common
import steps
from common import die

EACH = None  # one artifact of the whole release
PYTHON = "/usr/bin/python3"
# Where CMake or the compiler is missing, pip says which, before any build;
# CXX is a compiler and its flags, as CMake takes it, and one not found is
# named. A row with no message must be taken.
COMPILERS = [
    ("g++ -O2", ""),
    ("no-such-compiler", "needs a C++17 compiler: install it (on Debian, apt-get install g++); "
                         "CXX=no-such-compiler names no-such-compiler, which is not on PATH"),
    ("nosuch -O2", "CXX='nosuch -O2' names nosuch, which is not on PATH"),
]


def make(build):
    backend, folder = str(build.src / "python" / "backend.py"), f"{build.facts.name.replace('-', '_')}-{build.pyversion}"
    sdist = common.output("the backend's sdist", PYTHON, backend, "sdist", str(build.src), str(build.out),
                          build.pyversion).rstrip("\n")
    if sdist != f"{folder}.tar.gz":
        die(f"the backend made {sdist}, not {folder}.tar.gz")
    made, opened = build.out / sdist, build.tmp / "sdist"
    steps.unpack(made, opened)
    if subprocess.run(["diff", "-r", "-x", "PKG-INFO", str(build.src), str(opened / folder)],
                      stdout=subprocess.DEVNULL).returncode != 0:
        die(f"{sdist} holds other files than {build.src}")
    metadata = common.output("the backend's metadata", PYTHON, backend, "metadata", str(build.src), build.pyversion)
    if metadata.encode() != (opened / folder / "PKG-INFO").read_bytes():
        die(f"{sdist}'s PKG-INFO is not the package's metadata")
    common.step("twine check", "twine", "check", "--strict", str(made))
    common.step("PyPI's checks", PYTHON, str(build.src / "release" / "pypi.py"), str(made))
    # pip builds it, as where no wheel fits, into a virtual environment: x,
    # and the module's path to it, pass the driver.
    venv = build.tmp / "sdist-venv"
    common.step("making a virtual environment", PYTHON, "-m", "venv", str(venv))
    common.step(f"pip install of {sdist} from the source", f"{venv}/bin/pip", "install", "-q", "--no-index",
                "--no-binary", ":all:", "--no-build-isolation", str(made))
    steps.drives(build, f"{sdist} built by pip", f"{venv}/bin/x")
    steps.man_finds(build, f"{sdist} built by pip", f"{venv}/bin", f"{venv}/share/man/man1/x.1")
    found = subprocess.run([f"{venv}/bin/python", "-c", "import numbered_lines; print(numbered_lines.path())"],
                           capture_output=True, text=True).stdout.rstrip("\n")
    if found != f"{venv}/bin/x":
        die(f"{sdist}: numbered_lines.path() is not the x pip built")
    for cxx, said in COMPILERS:
        tried = subprocess.run([f"{venv}/bin/pip", "install", "-q", "--dry-run", "--no-index", "--no-binary", ":all:",
                                "--no-build-isolation", "--force-reinstall", str(made)],
                               env={**os.environ, "CXX": cxx}, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, errors="replace")
        if tried.returncode == 0:
            if said:
                die(f"{sdist} took CXX='{cxx}'")
        elif not said or said not in tried.stdout:
            sys.stderr.write(tried.stdout)
            die(f"{sdist}, given CXX='{cxx}', " + (f"did not say: {said}" if said else "was refused"))
