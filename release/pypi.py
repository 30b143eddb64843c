"""The checks PyPI makes of an upload that can be made offline, of each
wheel and sdist named: its file name (PEP 427, PEP 625) and the name and
version in it, which its metadata must have too; the platform tags, which
must be ones PyPI takes (PEP 599, 600, 656), and the same as the wheel's
WHEEL says; and the metadata's version and summary."""

import email.parser
import re
import sys
import tarfile
import zipfile

from packaging.utils import canonicalize_name, parse_sdist_filename, parse_wheel_filename

LINUX = {"x86_64", "i686", "aarch64", "armv7l", "ppc64", "ppc64le", "s390x", "riscv64", "loongarch64"}
PEP599 = {"x86_64", "i686", "aarch64", "armv7l", "ppc64", "ppc64le", "s390x"}


def platform_taken(platform):
    if platform in {"any", "win32", "win_amd64", "win_arm64"}:
        return True
    if match := re.fullmatch(r"(?:manylinux|musllinux)_\d+_\d+_(\w+)", platform):
        return match.group(1) in LINUX
    if match := re.fullmatch(r"manylinux(1|2010|2014)_(\w+)", platform):
        return match.group(2) in (PEP599 if match.group(1) == "2014" else {"x86_64", "i686"})
    return bool(re.fullmatch(r"macosx_\d+_\d+_(x86_64|arm64|universal2|intel|universal)", platform))


def check(path):
    name = path.rsplit("/", 1)[-1]
    if name.endswith(".whl"):
        project, version, _, tags = parse_wheel_filename(name)
        with zipfile.ZipFile(path) as wheel:
            info = f"{project.replace('-', '_')}-{version}.dist-info"
            text = wheel.read(f"{info}/METADATA").decode()
            declared = {t.split("-", 2)[2] for t in re.findall(r"^Tag: (.*)$", wheel.read(f"{info}/WHEEL").decode(), re.M)}
        platforms = {tag.platform for tag in tags}
        if platforms != declared:
            return f"its name says {sorted(platforms)}, its WHEEL {sorted(declared)}"
        refused = sorted(p for p in platforms if not platform_taken(p))
        if refused:
            return f"PyPI takes no wheel tagged {', '.join(refused)}"
    else:
        project, version = parse_sdist_filename(name)
        if name != f"{str(project).replace('-', '_')}-{version}.tar.gz":
            return f"not PEP 625's name, {str(project).replace('-', '_')}-{version}.tar.gz"
        with tarfile.open(path) as sdist:
            text = sdist.extractfile(f"{name[:-len('.tar.gz')]}/PKG-INFO").read().decode()
    metadata = email.parser.Parser().parsestr(text)
    if canonicalize_name(metadata["Name"]) != project or metadata["Version"] != str(version):
        return f"its metadata is of {metadata['Name']} {metadata['Version']}, its name of {project} {version}"
    if metadata["Metadata-Version"] not in {"1.0", "1.1", "1.2", "2.1", "2.2", "2.3", "2.4"}:
        return f"Metadata-Version {metadata['Metadata-Version']} is not one PyPI takes"
    if not metadata["Summary"] or "\n" in metadata["Summary"]:
        return "its Summary is not one line"
    return None


failed = False
for path in sys.argv[1:]:
    why = check(path)
    if why:
        print(f"{path}: {why}", file=sys.stderr)
        failed = True
sys.exit(1 if failed else 0)
