#!/usr/bin/python3
"""Builds the release of the commit this file stands in, for every platform
in the table of targets, and leaves it, and nothing else, in build/dist:
one kind of artifact after another, each made and checked by its own
module, release/kinds/KIND.py (make_kind says what a kind does), on the
steps they share (release/steps.py), their manifest
artifacts.json (release/manifest.py), their SBOMs and VEX, and their
SHA256SUMS. Every program it ships has been run, from the very archive,
through the test driver. The same commit gives the same bytes wherever,
whenever and under whatever umask it is built: every timestamp is
SOURCE_DATE_EPOCH, by default the last commit's time.

usage: release/build.py [--snapshot | --only KIND...]
--snapshot builds uncommitted changes too, into build/snapshot: never a
release, and its version says so (VERSION-snapshot). --only makes just the
kinds named, and those they need, as a snapshot does but into build/only
and with no SHA256SUMS, for trying a change to one kind in a minute.

It needs 2 GB free in TMPDIR, most of it for a wine prefix, and takes a
lock in build/, so that a second run in the same tree stops at once.
"""

import importlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import common
import facts
import sbom
import steps
from common import die

USAGE = "usage: release/build.py [--snapshot | --only KIND...]"
# The kinds of artifact, in the order they are made, and the kinds each
# needs made before it.
KINDS = ["source", "deb", "rpm", "tarball", "zip", "wasm", "npm", "wheel", "sdist", "image"]
NEEDED = {"image": ["tarball"]}


def chosen(args):
    """The folder the release goes to and the kinds it makes, of the
    command's arguments."""
    if not args:
        return "build/dist", KINDS
    if args == ["--snapshot"]:
        return "build/snapshot", KINDS
    if args == ["--only"]:
        die(f"--only needs the kinds to make: {' '.join(KINDS)}")
    if args[0] == "--only":
        for kind in args[1:]:
            if kind not in KINDS:
                die(f"no kind {kind}: the kinds are {' '.join(KINDS)}")
        wanted = {kind for named in args[1:] for kind in [named, *NEEDED.get(named, [])]}
        return "build/only", [kind for kind in KINDS if kind in wanted]
    if args in (["--help"], ["-h"]):
        print(USAGE)
        sys.exit(0)
    die(USAGE)


def git(*args):
    return subprocess.run(["git", *args], capture_output=True, text=True).stdout.strip()


def changelog(field, tree="."):
    return common.output("reading release/changelog", "dpkg-parsechangelog", "-l",
                         str(Path(tree) / "release" / "changelog"), "-S", field).strip()


def descendants(pid):
    """The processes below pid, deepest first."""
    children = {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            parent = int(stat.read_text().rpartition(") ")[2].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(stat.parent.name))
    found = []

    def below(parent):
        for child in children.get(parent, []):
            below(child)
            found.append(child)
    below(pid)
    return found


def build(args):
    dist, kinds = chosen(args)
    top = Path(__file__).resolve().parent.parent
    # From the physical path, so that what the compiler sees as its folder
    # and what the build maps away are the same, however the tree was
    # reached.
    os.chdir(top)
    # The compiler takes PWD for its folder where PWD is that folder: it
    # must be the physical path too, which the prefix maps name.
    os.environ["PWD"] = str(top)
    common.needs(*common.packages("release", top))
    if Path(".git").exists():
        common.needs("git")
    # Debian's nodejs leaves npm to a package of its own; others bring it along.
    if shutil.which("npm") is None:
        die("npm is missing: install the Debian package npm")

    checkout = git("rev-parse", "--show-toplevel") == str(top)
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or None
    if checkout:
        if dist == "build/dist" and git("status", "--porcelain", "--untracked-files=no"):
            die("uncommitted changes (git status): commit them, or try them with --snapshot")
        if epoch is None:
            epoch = git("log", "-1", "--format=%ct")
    else:
        # The source tarball keeps the release's time beside its commit.
        if not epoch and Path("SOURCE_DATE_EPOCH").is_file():
            epoch = Path("SOURCE_DATE_EPOCH").read_text().rstrip("\n")
        if not epoch:
            die("not a git checkout, nor a source tarball: set SOURCE_DATE_EPOCH to the release's time")
    if not epoch.isdigit() or not epoch.isascii():
        die(f"SOURCE_DATE_EPOCH must be seconds since 1970, not '{epoch}'")
    os.environ.update(SOURCE_DATE_EPOCH=epoch, LC_ALL="C", TZ="UTC")
    os.umask(0o022)

    Path("build").mkdir(exist_ok=True)
    common.lock("build/release.lock")  # held, by its descriptor, to the end of the run
    room = shutil.disk_usage(tempfile.gettempdir()).free // 1024
    if room < 2000000:
        die(f"TMPDIR ({os.environ.get('TMPDIR', '/tmp')}) has {room // 1000} MB free; the release needs 2000 MB there")

    # The release is made in out and becomes dist only once it is whole and
    # checked, so a failed run leaves nothing that could pass for a release,
    # and the last good release stays until then. Everything temporary, of
    # this run and of the tools it runs, is in tmp; interrupted, it stops
    # them all first, wine too, then removes it.
    work, out = Path("build/release"), Path(dist + ".new")
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    tmp = Path(tempfile.mkdtemp())

    def wine_down():
        subprocess.run(["wineserver", "-k"], env={**os.environ, "WINEPREFIX": f"{tmp}/wine"},
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(signum, frame):
        pids = descendants(os.getpid())
        for pid in pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        wine_down()
        for _ in range(100):
            if not any(Path(f"/proc/{pid}").exists() for pid in pids):
                break
            time.sleep(0.1)
        sys.exit(130 if signum == signal.SIGINT else 143)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    try:
        os.environ.update(TMPDIR=str(tmp), npm_config_cache=f"{tmp}/npm", npm_config_logs_dir=f"{tmp}/npm-logs")
        tempfile.tempdir = str(tmp)
        out.mkdir(parents=True)
        work.mkdir(parents=True)
        release(top, dist, kinds, checkout, work, out, tmp)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        wine_down()
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)


def release(top, dist, kinds, checkout, work, out, tmp):
    # The release is built from the committed files alone, copied out with
    # the modes git knows (0644, or 0755 where executable), whatever the
    # umask of the checkout; outside a checkout, from every file but the
    # build folder. The commit they are is written in COMMIT, and the time
    # in SOURCE_DATE_EPOCH, which the source tarball keeps for the releases
    # made from it; with changes not committed, COMMIT says so.
    src = work / "src" / "tree"
    src.mkdir(parents=True)
    listed = "".join(name + "\0" for name in common.sources(top)).encode()
    packed = subprocess.run(["tar", "--null", "-T", "-", "-cf", "-"], input=listed, stdout=subprocess.PIPE)
    if packed.returncode != 0 or subprocess.run(["tar", "-C", str(src), "-xf", "-"], input=packed.stdout).returncode:
        die("copying the files the release is built from failed (tar says why, above)")
    if checkout:
        commit = git("rev-parse", "HEAD")
        if git("status", "--porcelain", "--untracked-files=no"):
            commit += "-dirty"
        (src / "COMMIT").write_text(commit + "\n")
        (src / "SOURCE_DATE_EPOCH").write_text(os.environ["SOURCE_DATE_EPOCH"] + "\n")
    elif (src / "COMMIT").is_file():
        commit = (src / "COMMIT").read_text().rstrip("\n")
    else:
        commit = ""
    subprocess.run(["chmod", "-R", "u=rwX,go=rX", str(src)], check=True)

    # The release's facts, of the files it is built from.
    the = facts.read_facts(src)
    for field, value in ("Source", the.name), ("Version", the.version):
        found = changelog(field)
        if found != value:
            die(f"release/changelog's top entry has {field} {found}, the build {value}")
    # An entry dch has not yet marked released (dch -r) is a draft: a
    # snapshot may carry one, a release never.
    if dist == "build/dist" and changelog("Distribution") == "UNRELEASED":
        die("release/changelog's top entry is UNRELEASED: mark it released (docs/RELEASING.md), "
            "or try it with --snapshot")
    version = the.version if dist == "build/dist" else the.version + "-snapshot"
    pkg = f"{the.name}-{version}"
    src = src.rename(work / "src" / pkg)

    # Which kind made each file of out, noted as the files it made appear,
    # and for each file of a row its platform and for each SBOM or VEX the
    # file it describes: release/manifest.py's record of the release.
    made_by, platform_of, describes, holding = {}, {}, {}, {}
    npm_packages = None

    def noted(kind, subject=None):
        for file in sorted(os.listdir(out), key=os.fsencode):
            if file not in made_by:
                made_by[file] = kind
                if subject:
                    describes[file] = subject

    build = steps.Build(top, src, work, out, tmp, the, version, pkg, commit, int(os.environ["SOURCE_DATE_EPOCH"]))
    for kind in kinds:
        print(f"== {kind}", file=sys.stderr, flush=True)
        started = time.monotonic()
        made = make_kind(build, kind)
        for file, programs in made["holding"].items():
            holding.setdefault(file, []).extend(programs)
        platform_of.update(made["platform_of"])
        npm_packages = made.get("npm_packages") or npm_packages
        noted(kind)
        print(f"== {kind} took {int(time.monotonic() - started)} s", file=sys.stderr, flush=True)

    # Every file of the release has its SBOM, FILE.cdx.json, beside it, and
    # one that holds musl's code its VEX, FILE.vex.json.
    release_facts = sbom.Release(the.name, version, the.license, the.maintainer, commit, int(os.environ["SOURCE_DATE_EPOCH"]),
                                 src, npm_packages)
    for file in sorted(os.listdir(out), key=os.fsencode):
        sbom.write(release_facts, out, file, holding.get(file, []))
        noted("sbom", file)

    # The manifest, artifacts.json, of what the release made, which
    # SHA256SUMS lists: each file, the kind that made it, its platform and
    # what it holds.
    lines = [f"made {file} {kind} {platform_of.get(file, '-')} {describes.get(file, '-')}\n"
             for file, kind in made_by.items()]
    lines += [f"holds {file} {platform} {linked} {at}\n"
              for file, programs in holding.items() for platform, linked, at in programs]
    (work / "made").write_text("".join(lines))
    common.step("the manifest", "/usr/bin/python3", str(src / "release" / "manifest.py"), "write", str(out),
                str(work / "made"), the.name, version, commit)

    if dist != "build/only":
        files = sorted(os.listdir(out), key=os.fsencode)
        sums = common.output("sha256sum", "sha256sum", "--", *files, cwd=out)
        (out / "SHA256SUMS").write_text(sums)
    replace(out, Path(dist))
    if dist == "build/only":
        subprocess.run(["ls", dist], check=True)
    else:
        sys.stdout.write(Path(dist, "SHA256SUMS").read_text())


def make_kind(build, kind):
    """Makes the artifacts of a kind, release/kinds/KIND.py: one of
    the whole release, or one for each row of the table its EACH takes,
    whose program is built first (where it is the static one), and each
    artifact unpacked (make returns its name and the folder inside it, and
    for a program of its own, what its link took and what runs it here)
    must hold just the files of its list in
    release/contents, and its program pass the test driver. A kind may
    have start, run before its rows, whose state (a dict: its npm_packages
    are where the SBOMs find the authors of npm's packages) is the last
    argument of its other functions; check, its own checks of a row's artifact, which may return
    more programs it holds; and finish, run after its rows, which may
    return what the artifacts of the whole it made hold."""
    module = importlib.import_module(f"kinds.{kind}")
    found = {"holding": {}, "platform_of": {}}
    state = module.start(build) if hasattr(module, "start") else None
    if module.EACH is None:
        module.make(build)
    else:
        linkage = getattr(module, "LINKAGE", "static")
        for row in facts.targets(build.top):
            if not module.EACH(row):
                continue
            program = steps.build_program(build, row) if linkage == "static" else None
            made = module.make(build, row, program, *([state] if state is not None else []))
            if made is None:
                continue
            # A kind whose program is its own gives what its link took, and
            # what runs it here where that is not the platform's emulator.
            artifact, inside, linked, command = (*made, None, None)[:4]
            linked = linked or str(build.work / row["name"] / "linked")
            opened = build.tmp / "open" / artifact
            steps.unpack(build.top / build.out / artifact, opened)
            steps.holds(build, kind, f"{opened}/{inside}", artifact, row)
            file = next(file for file, source, _ in steps.contents(build, kind, row) if source == "program")
            at = f"{opened}/{inside}/{file}"
            steps.passes(build, artifact, at, row, linkage, command or steps.emulator(build, row))
            found["holding"][artifact] = [(row["name"], linked, at)]
            found["platform_of"][artifact] = row["name"]
            if hasattr(module, "check"):
                found["holding"][artifact] += module.check(build, row, artifact, opened,
                                                           *([state] if state is not None else [])) or []
    if hasattr(module, "finish"):
        found["holding"].update(module.finish(build, *([state] if state is not None else [])) or {})
    if state is not None and "npm_packages" in state:
        found["npm_packages"] = state["npm_packages"]
    return found


def replace(new, folder):
    """Puts the folder new in the place of folder, whole: the old one stays
    until the new one is there."""
    old = Path(f"{folder}.old")
    shutil.rmtree(old, ignore_errors=True)
    if folder.exists():
        folder.rename(old)
    new.rename(folder)
    shutil.rmtree(old, ignore_errors=True)


if __name__ == "__main__":
    common.main(build)
