"""A Python wheel for each platform of the wheel column: the static program
as the wheel's script, which pip puts on the environment's PATH as x, with
no Python in front of it; its manual page, which pip puts in the
environment's share/man/man1, where man finds it by that PATH; and the
module numbered_lines, which finds x and runs it (python -m
numbered_lines); the metadata is the build backend's, python/backend.py,
with python/README.md, PyPI's page, as its description. Packed by wheel
pack, which dates every entry SOURCE_DATE_EPOCH."""

import os
import platform
import re
import shutil
import subprocess

import common
import steps
from common import die

# Debian's Python, which its python3-wheel and python3-venv serve.
PYTHON = "/usr/bin/python3"
# The tags PyPI takes: manylinux2014 is PEP 599's alias, for its CPUs alone.
PEP599 = {"x86_64", "i686", "aarch64", "armv7l", "ppc64", "ppc64le", "s390x"}


def EACH(row):
    return row["wheel"] != "-"


def tags(wheel):
    """The platform tags of a wheel of the column's machine."""
    if wheel.startswith("win"):
        return [wheel]
    return [f"manylinux_2_17_{wheel}", f"musllinux_1_1_{wheel}"] + ([f"manylinux2014_{wheel}"] if wheel in PEP599 else [])


def start(build):
    return {"metadata": common.output("the backend's metadata", PYTHON, str(build.src / "python" / "backend.py"),
                                      "metadata", str(build.src), build.pyversion).rstrip("\n")}


def licensed(metadata, license):
    """The metadata with its License, in the header, the program's."""
    header, blank, rest = (metadata + "\n").partition("\n\n")
    header = re.sub(r"^License: .*$", lambda _: f"License: {license}", header, flags=re.M)
    return header + blank + rest


def make(build, row, program, state):
    folder = build.work / f"wheel-{row['name']}"
    root, pydir = folder / "root", f"{build.facts.name.replace('-', '_')}-{build.pyversion}"
    steps.stage(build, "wheel", root, row, program)
    # The licence is of the program the wheel holds, not x's alone.
    (root / f"{pydir}.dist-info" / "METADATA").write_text(licensed(state["metadata"], steps.program_license(build, row)))
    # (Its generator is named as it always was, so that the wheels stay the same bytes.)
    (root / f"{pydir}.dist-info" / "WHEEL").write_text(
        f"Wheel-Version: 1.0\nGenerator: {build.facts.name} (release/build.py)\nRoot-Is-Purelib: false\n"
        + "".join(f"Tag: py3-none-{tag}\n" for tag in tags(row["wheel"])))
    common.step(f"wheel pack for {row['name']}", PYTHON, "-m", "wheel", "pack", "-d", str(folder), str(root))
    artifact, = [name for name in os.listdir(folder) if name.endswith(".whl")]
    shutil.move(folder / artifact, build.out / artifact)
    return artifact, ""


def check(build, row, artifact, opened, state):
    """Installed by pip from the file alone, as its users would, x is the
    program itself, on the environment's PATH, man finds its page by that
    PATH, and the module finds it and runs it, in a virtual environment and
    with --target; pipx gives x too."""
    if row["name"] != f"linux-{platform.machine()}":
        return
    venv, wheel, pydir = build.tmp / "venv", str(build.out / artifact), \
        f"{build.facts.name.replace('-', '_')}-{build.pyversion}"
    common.step("making a virtual environment", PYTHON, "-m", "venv", str(venv))
    common.step(f"pip install {artifact}", f"{venv}/bin/pip", "install", "-q", "--no-index", wheel)
    if (venv / "bin" / "x").read_bytes() != (opened / f"{pydir}.data" / "scripts" / "x").read_bytes():
        die(f"pip install {artifact} gives another x than the wheel's program")
    steps.drives(build, f"{artifact} installed by pip", f"{venv}/bin/x", static=True)
    steps.man_finds(build, f"{artifact} installed by pip", f"{venv}/bin", f"{venv}/share/man/man1/x.1")
    module(build, f"{artifact} in a virtual environment", f"{venv}/bin/x", f"{venv}/bin/python")
    common.step(f"pip install --target of {artifact}", f"{venv}/bin/pip", "install", "-q", "--no-index",
                "--target", str(build.tmp / "target"), wheel)
    module(build, f"{artifact} installed with --target", f"{build.tmp}/target/bin/x", f"{venv}/bin/python",
           f"{build.tmp}/target")
    common.step(f"pipx install {artifact}", "env", f"PIPX_HOME={build.tmp}/pipx", f"PIPX_BIN_DIR={build.tmp}/pipx-bin",
                "pipx", "install", wheel)
    steps.drives(build, f"{artifact} installed by pipx", f"{build.tmp}/pipx-bin/x", static=True)


def module(build, what, program, python, pythonpath=""):
    """numbered_lines.path(), run by python (with pythonpath), is program,
    and python -m numbered_lines behaves as x: the driver runs it through a
    script that keeps PYTHONPATH in an emptied environment."""
    found = subprocess.run([python, "-c", "import numbered_lines; print(numbered_lines.path())"],
                           env={**os.environ, "PYTHONPATH": pythonpath}, capture_output=True, text=True)
    if found.stdout.rstrip("\n") != os.path.realpath(program):
        die(f"{what}: numbered_lines.path() is {found.stdout.rstrip(chr(10))}, not {program}")
    script = build.tmp / "python-m"
    script.write_text(f'#!/bin/sh\nPYTHONPATH={pythonpath} exec {python} -m numbered_lines "$@"\n')
    script.chmod(0o755)
    steps.drives(build, f"{what}, run by python -m numbered_lines", str(script))


def finish(build, state):
    wheels = sorted(str(wheel) for wheel in build.out.glob("*.whl"))
    common.step("twine check", "twine", "check", "--strict", *wheels)
    common.step("PyPI's checks", PYTHON, str(build.src / "release" / "pypi.py"), *wheels)
