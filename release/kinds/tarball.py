"""A static program for each Linux platform, in NAME-VERSION-PLATFORM.tar.gz
with its manual page: it needs no library, only a Linux kernel on its CPU."""

import steps


def EACH(row):
    return row["libc"] in ("musl", "glibc")


def make(build, row, program):
    """The row's artifact and the folder it holds."""
    inside = f"{build.pkg}-{row['name']}"
    steps.stage(build, "tarball", build.work / "tarball" / inside, row, program)
    steps.pack(build, build.work / "tarball" / inside, build.out / f"{inside}.tar.gz")
    return f"{inside}.tar.gz", inside
