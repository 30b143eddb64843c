"""The source tarball: the committed files, as the release builds from them.
The release remade from it, outside any checkout, is the same to the byte."""

import subprocess

import steps
from common import die

EACH = None  # one artifact of the whole release


def make(build):
    tarball = build.out / f"{build.pkg}.tar.gz"
    steps.pack(build, build.src, tarball)
    steps.unpack(tarball, build.tmp / "source")
    if subprocess.run(["diff", "-r", str(build.src), str(build.tmp / "source" / build.pkg)],
                      stdout=subprocess.DEVNULL).returncode != 0:
        die(f"{build.pkg}.tar.gz holds other files than {build.src}")
