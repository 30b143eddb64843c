"""The steps the kinds of artifact share: building a platform's program and
tracing its link, staging the files of a list of release/contents, packing
and unpacking archives the same way every time, and checking a shipped
program with the test driver. Each takes the release being made, a Build,
and where it is of one row of the table of targets, the row.
"""

import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import common
import facts
import licenses
from common import die


@dataclass(frozen=True)
class Build:
    """The release being made: the top of the tree; the committed files it
    is built from (build/release/src/NAME-VERSION); build/release, where it
    is built; the folder it is made in; the run's temporary folder; its
    facts, with the version it is made as; NAME-VERSION, the stem of the
    downloads' names; the commit, or ""; and SOURCE_DATE_EPOCH."""
    top: Path
    src: Path
    work: Path
    out: Path
    tmp: Path
    facts: facts.Facts
    version: str
    pkg: str
    commit: str
    epoch: int

    @property
    def pyversion(self):
        return facts.pep440(self.version)


def exe_name(row):
    """The program's own name on the platform of the row."""
    return {"mingw": "x.exe", "wasi": "x.wasm"}.get(row["libc"], "x")


def configure(build, folder, target, toolchain, *settings):
    """Configures and builds the release's files for the platform target in
    folder with the toolchain file, the release's prefix maps and any
    further cache settings."""
    common.step(f"configuring {folder}", "cmake", "-S", str(build.src), "-B", str(folder), "--toolchain",
                f"{build.top}/{build.src}/cmake/{toolchain}.cmake",
                f"-DCMAKE_PROJECT_INCLUDE={build.top}/{build.src}/release/prefix-map.cmake",
                f"-DX_TARGET={target}", "-DBUILD_TESTING=OFF", *settings)
    common.step(f"building {folder}", "cmake", "--build", str(folder))


def build_program(build, row):
    """The static program of the row's platform that every archive of it
    ships, built once, installed stripped: the folder it is installed in."""
    folder = build.work / row["name"]
    if not (folder / "install").exists():
        libc = row["libc"]
        if libc == "musl":
            configure(build, folder, row["name"], "musl", "-DCMAKE_BUILD_TYPE=Release")
        elif libc == "glibc":
            configure(build, folder, row["name"], "gnu-cross", "-DCMAKE_BUILD_TYPE=Release",
                      "-DNUMBERED_LINES_STATIC=ON")
        else:
            configure(build, folder, row["name"], libc, "-DCMAKE_BUILD_TYPE=Release")
        common.step(f"installing {folder}", "cmake", "--install", str(folder), "--strip",
                    "--prefix", str(folder / "install"))
        trace_link(build, folder, exe_name(row))
    return folder / "install"


# A line of the linker's trace: GNU ld's "(ARCHIVE)MEMBER", lld's
# "ARCHIVE(MEMBER)", or a file; x's own, in the build folder, are relative.
TRACED = [(re.compile(r"\((/.*)\).*"), "static"), (re.compile(r"(/[^(]*)\(.*\)"), "static"),
          (re.compile(r"(/[^()]*\.o(bj)?)"), "static"), (re.compile(r"(/[^()]*\.so[.0-9]*)"), "dynamic")]


def traced(trace):
    """The (path, how) of each file a linker's trace names: static where the
    program holds its code, dynamic where it loads its shared library."""
    found = set()
    for line in trace.splitlines():
        for pattern, how in TRACED:
            match = pattern.fullmatch(line)
            if match:
                found.add((match.group(1), how))
                break
    return found


def merged(packages):
    """Each package of (package, how) once: static where any is."""
    how = {}
    for package, linkage in packages:
        how[package] = "static" if how.get(package) == "static" else linkage
    return sorted(f"{package} {linkage}" for package, linkage in how.items())


def trace_link(build, folder, program):
    """Writes the file folder/linked: what the link of the program in the
    build folder took from Debian's packages, a line each: the package
    (with :ARCH where dpkg names one), its version, its architecture, and
    static, where the program holds its code (an object, or an archive's
    member), or dynamic, where the program loads its shared library. The
    link is run again as the build ran it, with the linker's trace (GNU
    ld's and lld's -t -t, which names the archives' members taken too), and
    must make the very same program."""
    command = (folder / "CMakeFiles" / f"{build.facts.name}-x.dir" / "link.txt").read_text().splitlines()[-1]
    # Of the same name, which the linker may write into the program.
    again = build.tmp / "traced"
    shutil.rmtree(again, ignore_errors=True)
    again.mkdir()
    link = subprocess.run(["bash", "-c", command + ' -Wl,-t,-t -o "$0"', str(again / program)], cwd=folder,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    if link.returncode != 0:
        sys.stderr.write(link.stdout)
        die(f"the traced link of {folder}/{program} failed")
    if (again / program).read_bytes() != (folder / program).read_bytes():
        die(f"the traced link of {folder}/{program} made another program")
    dynamic = subprocess.run(["readelf", "-d", str(folder / program)], capture_output=True, text=True).stdout
    needed = set(re.findall(r"^.*\(NEEDED\).*\[(.*)\]$", dynamic, re.M))
    packages = []
    for path, how in traced(link.stdout):
        if how != "static" and Path(path).name not in needed:
            continue
        for candidate in os.path.normpath(path), os.path.realpath(path):
            owner = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
            if owner.returncode == 0:
                break
        else:
            die(f"{path}, linked into {folder}/{program}, is of no Debian package")
        packages.append((owner.stdout.split(": ", 1)[0], how))
    lines = []
    for line in merged(packages):
        package, how = line.split()
        versions = common.output(f"the version of {package}", "dpkg-query", "-W", "-f",
                                 "${Version} ${Architecture}", package)
        lines.append(f"{package} {versions} {how}\n")
    (folder / "linked").write_text("".join(lines))


def notices(row):
    """The notices of the code linked into the row's program: (file, its
    name in an archive), LICENSE.PACKAGE for a Debian package's copyright."""
    found = []
    for file in row["notices"].split(","):
        match = re.fullmatch(r"/usr/share/doc/(.*)/copyright", file)
        found.append((file, f"LICENSE.{match.group(1)}" if match else Path(file).name))
    return found


def contents(build, kind, row):
    """The list kind of release/contents for the row's platform: (path in
    the artifact, where it comes from, mode), with $name, $pydir and $exe
    filled in and NOTICES made a line for each notice, which comes from the
    notice's own file."""
    name = build.facts.name
    found = []
    for entry in facts.table(build.top / "release" / "contents", ["list", "file", "from", "mode"]):
        if entry["list"] != kind:
            continue
        file = entry["file"].replace("$name", name).replace("$pydir", f"{name.replace('-', '_')}-{build.pyversion}")
        file = file.replace("$exe", exe_name(row))
        if "NOTICES" in file:
            found += [(file.replace("NOTICES", named, 1), notice, entry["mode"]) for notice, named in notices(row)]
        else:
            found.append((file, entry["from"], entry["mode"]))
    return found


def readme(build, suffix=""):
    """The README of the downloads, its notices named with the suffix (.txt
    for Windows), each title's underline as long as the title filled in."""
    the = build.facts
    text = facts.fill((build.src / "release" / "README.txt").read_text(),
                      {"VERSION": build.version, "NAME": the.name, "TXT": suffix, "LICENSE": the.license,
                       "SUMMARY": the.summary})
    lines = text.removesuffix("\n").split("\n")
    for i in range(1, len(lines)):
        if re.fullmatch(r"-+|=+", lines[i]):
            lines[i] = lines[i][0] * len(lines[i - 1].encode())
    return "\n".join(lines) + "\n"


def stage(build, kind, folder, row, program):
    """Puts in folder the files of the list kind that come from the
    platform's program (installed in program), its page, the README, the
    notices or the tree, each with its mode; those the kind makes, it
    makes."""
    for file, source, mode in contents(build, kind, row):
        if source == "made":
            continue
        staged = Path(folder) / file
        staged.parent.mkdir(parents=True, exist_ok=True)
        page = Path(program) / "share" / "man" / "man1" / "x.1"
        if source == "program":
            shutil.copyfile(Path(program) / "bin" / exe_name(row), staged)
        elif source == "page":
            shutil.copyfile(page, staged)
        elif source == "page.gz":
            with open(page, "rb") as given, open(staged, "wb") as made:
                subprocess.run(["gzip", "-9n"], stdin=given, stdout=made, check=True)
        elif source == "readme":
            staged.write_text(readme(build))
        else:
            shutil.copyfile(source if source.startswith("/") else build.src / source, staged)
        staged.chmod(int(mode, 8))


def _paths(folder):
    """folder and everything below it, as find lists them."""
    yield str(folder)
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            yield os.path.join(parent, name)


def pack(build, folder, archive):
    """Packs folder into archive, a .tar.gz or a .zip (relative to the top
    of the tree), holding the folder by its name, with fixed order, owners
    and times."""
    folder = Path(folder)
    for path in _paths(folder):
        os.utime(path, (build.epoch, build.epoch), follow_symlinks=False)
    if str(archive).endswith(".tar.gz"):
        tar = subprocess.run(["tar", "-C", str(folder.parent), "--sort=name", "--owner=0", "--group=0",
                              "--numeric-owner", "--format=ustar", "-cf", "-", folder.name],
                             capture_output=True, check=True)
        with open(archive, "wb") as packed:
            subprocess.run(["gzip", "-9n"], input=tar.stdout, stdout=packed, check=True)
    elif str(archive).endswith(".zip"):
        Path(archive).unlink(missing_ok=True)
        names = sorted((os.path.relpath(path, folder.parent) for path in _paths(folder)), key=os.fsencode)
        subprocess.run(["zip", "-X", "-q", "-@", str(build.top / archive)], cwd=folder.parent,
                       input="".join(name + "\n" for name in names).encode(), check=True)


def unpack(artifact, folder):
    """Unpacks the artifact into folder, as its users' tools would."""
    artifact, folder = os.path.abspath(artifact), Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    if artifact.endswith((".tar.gz", ".tgz")):
        subprocess.run(["tar", "-C", str(folder), "-xzf", artifact], check=True)
    elif artifact.endswith((".zip", ".whl")):
        subprocess.run(["unzip", "-q", "-d", str(folder), artifact], check=True)
    elif artifact.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", artifact, str(folder)], check=True)
    elif artifact.endswith(".rpm"):
        cpio = subprocess.run(["rpm2cpio", artifact], capture_output=True, check=True)
        subprocess.run(["cpio", "-idm", "--quiet"], input=cpio.stdout, cwd=folder, check=True)
    else:
        die(f"no way to unpack {artifact}")


def holds(build, kind, folder, artifact, row):
    """Stops unless folder, unpacked from the artifact, holds the files of
    the list kind and no others."""
    want = sorted((file for file, _, _ in contents(build, kind, row)), key=os.fsencode)
    got = sorted((os.path.relpath(os.path.join(parent, name), folder)
                  for parent, dirs, files in os.walk(folder) for name in files
                  + [d for d in dirs if os.path.islink(os.path.join(parent, d))]), key=os.fsencode)
    if got != want:
        die(f"{artifact} holds {' '.join(got)}, not {' '.join(want)}")


def emulator(build, row):
    """What runs, here, a program of the row's platform: nothing, qemu-CPU,
    wine in the run's own prefix, or node with the launcher of WebAssembly
    modules."""
    return {"-": [], "wine": ["sh", f"{build.src}/tests/wine.sh", "wine", f"{build.tmp}/wine"],
            "node": ["node", f"{build.src}/wasm/x.mjs"]}.get(row["emulator"], [row["emulator"]])


def drives(build, artifact, *command, static=False):
    """Stops unless the command passes the test driver, with --static where
    it is a static program; shows the driver's report only where it fails."""
    with open(build.tmp / "drives.log", "wb") as log:
        run = subprocess.run(["sh", f"{build.src}/tests/run.sh", *(["--static"] if static else []),
                              f"{build.src}/tests/expected.txt", *command], stdout=log, stderr=subprocess.STDOUT)
    if run.returncode != 0:
        sys.stderr.write((build.tmp / "drives.log").read_text(errors="replace"))
        die(f"{artifact}: its program fails the tests (above)")


def passes(build, artifact, program, row, linkage="static", command=()):
    """Stops unless the program of the artifact is of the row's format and,
    run by command (what runs it here), passes the test driver. The
    programs are static, as file(1) says of an ELF program, and the driver
    checks them as such, but where linkage is dynamic (the .debs')."""
    form = row["format"]
    static = linkage == "static"
    if static and form.startswith("ELF"):
        form += ".*(statically|static-pie).linked"
    elif not static:
        form += ".*dynamically.linked"
    described = subprocess.run(["file", "-b", str(program)], capture_output=True, text=True).stdout.rstrip("\n")
    if not re.match(form, described):
        die(f"{artifact}: {described}, not {form}")
    drives(build, artifact, *command, str(program), static=static)


def program_license(build, row):
    """The licence of the row's static program."""
    return licenses.program_license(build.work / row["name"] / "linked", build.facts.license, build.src)


def man_finds(build, what, folder, page):
    """Stops unless man, with folder first on PATH and no MANPATH, as a user
    who put it there has it, finds x's page at page (man names the file a
    link there leads to), and that page is of this release; what says what
    installed it."""
    env = {key: value for key, value in os.environ.items() if key != "MANPATH"}
    found = subprocess.run(["man", "-w", "x"], env={**env, "PATH": f"{folder}:/usr/bin:/bin"},
                           capture_output=True, text=True).stdout.rstrip("\n")
    if not found or os.path.realpath(found) != os.path.realpath(page):
        die(f"{what}: man -w x, with {folder} on PATH, finds '{found}', not {page}")
    page_of_release(build, what, page)


def page_of_release(build, what, page):
    """Stops unless the page, as man shows it, is of this release: its footer
    names NAME VERSION."""
    shown = subprocess.run(["man", "-l", str(page)], env={**os.environ, "MANWIDTH": "80"},
                           capture_output=True, text=True).stdout.splitlines()
    footer = shown[-1] if shown else ""
    fields = footer.split() + ["", ""]
    if f"{fields[0]} {fields[1]}" != f"{build.facts.name} {build.version}":
        die(f"{what}: x's page is of '{footer}', not of {build.facts.name} {build.version}")
