"""The build backend of numbered-lines (PEP 517), the project's own: it
builds x from the source with CMake and the C++ compiler, and makes a wheel
that installs it where the release's wheels do, as the script x, with its
manual page and the module numbered_lines. It needs Python's standard
library and nothing else.

Run as a program, for the release: `backend.py metadata TREE VERSION`
prints the package's metadata, and `backend.py sdist TREE FOLDER VERSION`
makes the source distribution of TREE in FOLDER. Every time in what it
makes is SOURCE_DATE_EPOCH's, so the same tree gives the same bytes.
"""

import base64
import gzip
import hashlib
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import types
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NAME = "numbered_lines"
# PyPI's classifier of the licence of x's own code, which cmake/facts.cmake
# names: a licence with no row here stops the metadata, naming it.
_CLASSIFIERS = {
    "ISC": "License :: OSI Approved :: ISC License (ISCL)",
    "MIT": "License :: OSI Approved :: MIT License",
    "BSD-2-Clause": "License :: OSI Approved :: BSD License",
    "Apache-2.0": "License :: OSI Approved :: Apache Software License",
}


def _facts(root):
    """The facts of the tree root, as release/facts.py, the release's one
    reader of cmake/facts.cmake, gives them: it is in the sdist, as every
    file of the tree is."""
    # Run from its source, as import would not: import writes its bytecode
    # beside it, into the tree the sdist is made of and compared with.
    path = root / "release" / "facts.py"
    module = types.ModuleType("numbered_lines_facts")
    module.__file__ = str(path)
    sys.modules[module.__name__] = module
    exec(compile(path.read_text(), str(path), "exec"), module.__dict__)
    return module, module.read_facts(root)


def metadata(root, version=None):
    """The core metadata (PKG-INFO, METADATA) of the tree root: the sdist's
    own PKG-INFO where there is one, else made from the facts, with the
    version given or the facts' in PEP 440's spelling."""
    if (root / "PKG-INFO").is_file():
        return (root / "PKG-INFO").read_text()
    spelling, facts = _facts(root)
    if facts.license not in _CLASSIFIERS:
        sys.exit(f"python/backend.py has no classifier for the licence {facts.license}: add its row")
    version = version or spelling.pep440(facts.version)
    author = facts.maintainer.split(" <")[0]
    return "\n".join([
        "Metadata-Version: 2.1",
        f"Name: {facts.name}",
        f"Version: {version}",
        f"Summary: {facts.summary}",
        f"Author: {author}",
        f"Author-email: {facts.maintainer}",
        f"License: {facts.license}",
        f"Classifier: {_CLASSIFIERS[facts.license]}",
        "Classifier: Topic :: Software Development :: Testing",
        "Requires-Python: >=3.8",
        "Description-Content-Type: text/markdown",
        "",
        (root / "python" / "README.md").read_text(),
    ])


def _epoch():
    return int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))


def _version(text):
    return re.search(r"^Version: (.*)$", text, re.M).group(1)


def _compiler():
    """The C++ compiler CMake would take, and, where there is none, what
    was looked for: $CXX's program, its first word, the rest being flags
    (CXX='g++ -O2'), as CMake reads it; else the first of c++, g++ and
    clang++ on PATH."""
    cxx = os.environ.get("CXX", "")
    try:
        words = shlex.split(cxx)
    except ValueError as error:
        return None, f"CXX={shlex.quote(cxx)} does not split into a program and flags: {error}"
    if words:
        found = shutil.which(words[0])
        return found, None if found else f"CXX={shlex.quote(cxx)} names {words[0]}, which is not on PATH"
    found = next((c for c in ("c++", "g++", "clang++") if shutil.which(c)), None)
    return found, None if found else "no C++ compiler on PATH (c++, g++, clang++)"


def _needs():
    """Stops, naming each thing missing that building x needs, the Debian
    packages that bring it, and what the compiler was looked for as."""
    compiler, looked_for = _compiler()
    missing = [(what, package) for what, package, found in (
        ("CMake 3.25 or later", "cmake", shutil.which("cmake")),
        ("a C++17 compiler", "g++", compiler)) if not found]
    if missing:
        it = "it" if len(missing) == 1 else "them"
        sys.exit(f"numbered-lines builds x from its source, and needs {' and '.join(w for w, _ in missing)}: "
                 f"install {it} (on Debian, apt-get install {' '.join(p for _, p in missing)})"
                 + (f"; {looked_for}" if looked_for else ""))


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    """The wheel's .dist-info, before any build: pip reads it first, so a
    missing compiler or CMake is named here, not as a failed build."""
    _needs()
    text = metadata(ROOT)
    dist_info = Path(metadata_directory) / f"{NAME}-{_version(text)}.dist-info"
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(text)
    return dist_info.name


def _build(root, staging):
    """x, built from root by CMake, installed stripped in staging."""
    _needs()
    build = staging / "build"
    for command in (["cmake", "-S", str(root), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF", "-DNUMBERED_LINES_TESTS=OFF"],
                    ["cmake", "--build", str(build)],
                    ["cmake", "--install", str(build), "--strip", "--component", "Runtime",
                     "--prefix", str(staging / "install")]):
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"{' '.join(command)} failed:\n{run.stdout}{run.stderr}")
    program = "x.exe" if os.name == "nt" else "x"
    return staging / "install" / "bin" / program


def _wheel(folder, files, tag, version):
    """Writes the wheel of the files (path: (bytes, mode)) in folder."""
    dist_info = f"{NAME}-{version}.dist-info"
    files[f"{dist_info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: numbered-lines (python/backend.py)\n"
        f"Root-Is-Purelib: false\nTag: {tag}\n".encode(), 0o644)
    record = []
    for path, (data, _) in sorted(files.items()):
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append(f"{path},sha256={digest},{len(data)}")
    record.append(f"{dist_info}/RECORD,,")
    files[f"{dist_info}/RECORD"] = ("\n".join(record).encode() + b"\n", 0o644)
    name = f"{NAME}-{version}-{tag}.whl"
    when = max(_epoch(), 315532800)
    with zipfile.ZipFile(Path(folder) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, (data, mode) in sorted(files.items()):
            info = zipfile.ZipInfo(path, date_time=time.gmtime(when)[:6])
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    text = metadata(ROOT)
    version = _version(text)
    with tempfile.TemporaryDirectory() as staging:
        program = _build(ROOT, Path(staging))
        page = program.parent.parent / "share" / "man" / "man1" / "x.1"
        files = {f"{NAME}-{version}.data/scripts/{program.name}": (program.read_bytes(), 0o755),
                 f"{NAME}-{version}.data/data/share/man/man1/x.1": (page.read_bytes(), 0o644)}
        for module in sorted((ROOT / "python" / NAME).glob("*.py")):
            files[f"{NAME}/{module.name}"] = (module.read_bytes(), 0o644)
        files[f"{NAME}-{version}.dist-info/METADATA"] = (text.encode(), 0o644)
        files[f"{NAME}-{version}.dist-info/LICENSE"] = ((ROOT / "LICENSE").read_bytes(), 0o644)
        platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
        return _wheel(wheel_directory, files, f"py3-none-{platform}", version)


def _sources(root):
    """The files the sdist is made of: those git has committed where root is
    the top of a checkout, so that a build's output, python -m build's own
    dist/ among it, never goes in; elsewhere, as in an unpacked sdist, every
    file but the build output and caches."""
    top = subprocess.run(["git", "-C", str(root), "rev-parse", "--show-toplevel"],
                         capture_output=True, text=True) if shutil.which("git") else None
    if top and top.returncode == 0 and Path(top.stdout.strip()).resolve() == root.resolve():
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z"],
                                capture_output=True, check=True).stdout
        return [root / path for path in os.fsdecode(listed).split("\0") if path]
    skipped = {"build", "dist", ".git", "__pycache__"}
    return [p for p in root.rglob("*") if not skipped & set(p.relative_to(root).parts)]


def build_sdist(sdist_directory, config_settings=None, version=None, root=ROOT):
    """NAME-VERSION.tar.gz: the committed files of the tree, in a checkout,
    else the tree but its build output, and PKG-INFO, owned by root, dated
    SOURCE_DATE_EPOCH, in name order."""
    text = metadata(root, version)
    version = _version(text)
    top = f"{NAME}-{version}"
    name = f"{top}.tar.gz"
    paths = sorted(p for p in _sources(root) if p.is_file())
    entries = [(f"{top}/{p.relative_to(root).as_posix()}", p.read_bytes(), p.stat().st_mode) for p in paths]
    entries.append((f"{top}/PKG-INFO", text.encode(), 0o644))
    with open(Path(sdist_directory) / name, "wb") as out, \
            gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as zipped, \
            tarfile.open(fileobj=zipped, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for path, data, mode in sorted(entries):
            info = tarfile.TarInfo(path)
            info.size, info.mtime = len(data), _epoch()
            info.mode = 0o755 if mode & 0o111 else 0o644
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            tar.addfile(info, io.BytesIO(data))
    return name


if __name__ == "__main__":
    if sys.argv[1:2] == ["metadata"] and len(sys.argv) == 4:
        sys.stdout.write(metadata(Path(sys.argv[2]), sys.argv[3]))
    elif sys.argv[1:2] == ["sdist"] and len(sys.argv) == 5:
        print(build_sdist(sys.argv[3], version=sys.argv[4], root=Path(sys.argv[2])))
    else:
        sys.exit("usage: backend.py metadata TREE VERSION | sdist TREE FOLDER VERSION")
