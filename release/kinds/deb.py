"""A Debian package for each Debian architecture: the glibc program, built
with Debian's build flags, hardening included, installing /usr/bin/x and
its manual page. Its Depends comes from dpkg-shlibdeps against the symbols
files of that architecture's libc6 and libgcc-s1 (which the ARM programs
need to unwind), read from their .debs; the foreign programs are run on
those libraries alone."""

import os
import shutil
import subprocess
import sys

import common
import facts
import steps
from common import die

LINKAGE = "dynamic"


def EACH(row):
    return row["deb"] != "-"


def libs(build, deb):
    """The libraries of an architecture, from the .debs of libc6 and
    libgcc-s1 that apt-get download fetches (checked against the archive's
    checksums), unpacked into build/libs/ARCH with their symbols and md5sums
    files. It is made beside it and renamed into place whole; before each
    use it is checked against those md5sums, and made anew where it fails
    them."""
    root, new, fetched = build.top / "build" / "libs" / deb, build.top / "build" / "libs" / f".new-{deb}", build.tmp / "libs"
    if root.is_dir():
        if subprocess.run(["md5sum", "--quiet", "--strict", "-c", "DEBIAN/md5sums"], cwd=root,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return
        print(f"build/libs/{deb} fails its checksums: made anew", file=sys.stderr)
        shutil.rmtree(root)
    shutil.rmtree(new, ignore_errors=True)
    shutil.rmtree(fetched, ignore_errors=True)
    (new / "DEBIAN").mkdir(parents=True)
    fetched.mkdir(parents=True)
    got = subprocess.run(["apt-get", "download", f"libc6:{deb}", f"libgcc-s1:{deb}"], cwd=fetched,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    if got.returncode != 0:
        sys.stderr.write(got.stdout)
        die(f"libc6:{deb} can't be fetched: dpkg --add-architecture {deb}, then apt-get update")
    for package in sorted(fetched.glob(f"*_{deb}.deb"), key=lambda path: os.fsencode(path.name)):
        subprocess.run(["dpkg-deb", "-x", str(package), str(new)], check=True)
        subprocess.run(["dpkg-deb", "-e", str(package), str(fetched / "control")], check=True)
        for file in "symbols", "md5sums":
            with open(new / "DEBIAN" / file, "ab") as joined:
                joined.write((fetched / "control" / file).read_bytes())
        shutil.rmtree(fetched / "control")
    # The loaders of ppc64el and mips64el are links that lead out of the
    # root; make them lead to the root's own.
    for parent, dirs, files in os.walk(new):
        for name in dirs + files:
            link = os.path.join(parent, name)
            if os.path.islink(link) and os.readlink(link).startswith("/"):
                subprocess.run(["ln", "-sfr", f"{new}{os.readlink(link)}", link], check=True)
    new.rename(root)


def flags(deb, triple, kind):
    """Debian's own build flags for the architecture, of the kind. The build
    maps its own paths away, spaces and all, so not Debian's maps of this
    folder, which a space would split."""
    return common.output(f"dpkg-buildflags for {deb}", "dpkg-architecture", "-a", deb, "-c", "dpkg-buildflags", "--get",
                         kind, env={**os.environ, "CC": f"{triple}-gcc", "DEB_BUILD_MAINT_OPTIONS":
                                    "hardening=+all reproducible=-fixfilepath,-fixdebugpath"}).rstrip("\n")


def make(build, row, program):
    deb, triple = row["deb"], row["triple"]
    folder, root = build.work / f"deb-{deb}", build.top / "build" / "libs" / deb
    libs(build, deb)
    steps.configure(build, folder, row["name"], "gnu-cross", "-DCMAKE_BUILD_TYPE=None",
                    f"-DCMAKE_CXX_FLAGS={flags(deb, triple, 'CPPFLAGS')} {flags(deb, triple, 'CXXFLAGS')}",
                    f"-DCMAKE_EXE_LINKER_FLAGS={flags(deb, triple, 'LDFLAGS')}")
    steps.trace_link(build, folder, "x")
    license = steps.licenses.program_license(folder / "linked", build.facts.license, build.src)
    multiarch = subprocess.run(["dpkg-architecture", "-a", deb, "-qDEB_HOST_MULTIARCH"], capture_output=True,
                               text=True).stdout.strip()
    shlibs = build.tmp / "shlibs"
    (shlibs / "debian").mkdir(parents=True, exist_ok=True)
    (shlibs / "debian" / "control").write_text("")
    found = subprocess.run(["dpkg-architecture", "-a", deb, "-c", "dpkg-shlibdeps", "-O", f"-l{root}/lib/{multiarch}",
                            f"-S{root}", f"{build.top}/{folder}/x"], cwd=shlibs, capture_output=True, text=True,
                           env={**os.environ, "CC": f"{triple}-gcc"})
    depends = "".join(line.removeprefix("shlibs:Depends=") + "\n" for line in found.stdout.splitlines()
                      if line.startswith("shlibs:Depends=")).rstrip("\n")
    if not depends:
        sys.stderr.write(found.stderr)
        die(f"dpkg-shlibdeps finds no Depends for {deb}")
    debversion = facts.debian(build.version)
    common.step(f"cpack for {deb}", "cpack", "-B", f"{build.top}/{folder}/deb", "-D", f"CPACK_PACKAGE_VERSION={debversion}",
                "-D", f"CPACK_DEBIAN_PACKAGE_ARCHITECTURE={deb}", "-D", "CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF",
                "-D", f"CPACK_DEBIAN_PACKAGE_DEPENDS={depends}", "-D", f"CPACK_X_LICENSE={license}", cwd=folder)
    artifact = f"{build.facts.name}_{debversion}_{deb}.deb"
    shutil.move(folder / "deb" / artifact, build.out / artifact)
    # A foreign program runs on the libraries of build/libs alone.
    command = None if row["emulator"] == "-" else ["sh", f"{build.src}/tests/emulate.sh", row["emulator"], str(root)]
    return artifact, "", str(folder / "linked"), command


def check(build, row, artifact, opened):
    if row["emulator"] != "-":
        common.step(f"checking that {artifact} runs on build/libs/{row['deb']} alone", "sh",
                    f"{build.src}/tests/hermetic.sh", row["emulator"], f"{build.top}/build/libs/{row['deb']}",
                    f"{opened}/usr/bin/x")


def finish(build):
    common.step("lintian on the .debs", "lintian", "--fail-on", "error,warning",
                *sorted(str(deb) for deb in build.out.glob("*.deb")))
