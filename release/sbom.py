"""The SBOM of each file of the release, FILE.cdx.json (CycloneDX 1.6, as
release/sbom.jq makes it), from what the file holds: for each program, its
platform, what its link took (the file trace_link writes) and where it is,
unpacked; each file's SHA-256 and SHA-512, and each package's maintainer.
And its VEX, FILE.vex.json (release/vex.py), of the programs that hold
musl's code and, as nm finds in each as linked (unstripped, beside
linked), none of its iconv: a program that gains iconv loses the
statement. Written by release/build.py.
"""

import hashlib
import json
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import common
import licenses
from common import die


@dataclass(frozen=True)
class Release:
    name: str
    version: str
    license: str
    maintainer: str
    commit: str
    epoch: int
    src: Path  # the files it is built from
    npm_packages: str | None  # node_modules of the npm packages a program holds


def digest(path, algorithm):
    with open(path, "rb") as file:
        return hashlib.file_digest(file, algorithm).hexdigest()


# An npm package's maintainer, as the author of its package.json, with its
# homepage where the author has no address.
NPM_MAINTAINER = '''(.author | if type == "object" then .name + (if .email then " <\\(.email)>" else "" end)
    + (if .url then " (\\(.url))" else "" end) else . end) as $author
    | if $author | test("[<(]") then $author else "\\($author) (\\(.homepage))" end'''


def maintainer_of(release, package, arch):
    """A package's maintainer, as dpkg has it; an npm package's, as its
    package.json (where its kind installed it) has it."""
    if arch != "npm":
        command = ["dpkg-query", "-W", "-f", "${Maintainer}", package]
    else:
        command = ["jq", "-er", NPM_MAINTAINER, f"{release.npm_packages}/{package}/package.json"]
    return subprocess.run(command, capture_output=True, text=True).stdout.removesuffix("\n")


def image_of(archive):
    """An OCI archive's index, which its tags name, and each platform's manifest."""
    def member(name):
        return json.loads(subprocess.run(["tar", "-xOf", str(archive), name], capture_output=True, check=True).stdout)
    index = member("index.json")["manifests"][0]["digest"]
    manifests = member(f"blobs/sha256/{index.removeprefix('sha256:')}")["manifests"]
    return {"index": index, "manifests": [
        {"platform": "/".join([m["platform"]["os"], m["platform"]["architecture"]]
                              + ([m["platform"]["variant"]] if m["platform"].get("variant") not in (None, False) else [])),
         "digest": m["digest"]} for m in manifests]}


def write(release, out, file, holding):
    """Writes the SBOM of the file of the folder out, and its VEX where it
    has one; holding is what it holds, (platform, linked, program) each."""
    out = Path(out)
    programs, terms = [], [release.license]
    for platform, linked, at in holding:
        packages = [{"name": package.split(":")[0], "version": version, "arch": arch, "linkage": how,
                     "license": licenses.package_license(package, release.src),
                     "maintainer": maintainer_of(release, package, arch)}
                    for package, version, arch, how in licenses.linked_packages(linked)]
        terms.append(licenses.program_license(linked, release.license, release.src))
        programs.append({"platform": platform, "filename": Path(at).name, "sha256": digest(at, "sha256"),
                         "sha512": digest(at, "sha512"), "license": terms[-1], "packages": packages})
    sha256 = digest(out / file, "sha256")
    serial = hashlib.sha256(f"{file} {sha256}\n".encode()).hexdigest()
    serial = f"{serial[:8]}-{serial[8:12]}-5{serial[13:16]}-8{serial[17:20]}-{serial[20:32]}"
    image = image_of(out / file) if file.endswith("-oci.tar") else {}
    named = {"name": release.name, "version": release.version, "own": release.license, "commit": release.commit,
             "supplier": release.maintainer, "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(release.epoch)),
             "file": file, "sha256": sha256, "sha512": digest(out / file, "sha512"),
             "license": licenses.all_of(*terms), "serial": serial}
    command = ["jq", "-n", "--argjson", "image", json.dumps(image), "--argjson", "programs", json.dumps(programs)]
    for key, value in named.items():
        command += ["--arg", key, value]
    sbom = common.output(f"the SBOM of {file}", *command, "-f", str(release.src / "release" / "sbom.jq"))
    (out / f"{file}.cdx.json").write_text(sbom)
    clean = []
    for platform, linked, at in holding:
        if not any(package.split(":")[0] == "musl-dev" and how == "static"
                   for package, _, _, how in licenses.linked_packages(linked)):
            continue
        unstripped = f"{linked.removesuffix('/linked')}/{Path(at).name}"
        symbols = common.output(f"nm of {unstripped}", "nm", unstripped)
        if not symbols.strip():
            die(f"nm finds no symbols in {unstripped}")
        if "iconv" not in symbols.lower():
            clean.append(platform)
    if clean:
        vex = common.output(f"the VEX of {file}", "/usr/bin/python3", str(release.src / "release" / "vex.py"),
                            str(out / f"{file}.cdx.json"), *clean)
        (out / f"{file}.vex.json").write_text(vex)
