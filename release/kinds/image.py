"""The container image: an index of an image for each container platform of
the table, each holding the program that was run from its tarball, with
our licence and the notices of the code linked into it, run as a user with
no rights, 65532, tagged with the version and latest, in an OCI archive.
The index and each image say what they are in the annotations of OCI's
image spec (version, commit, date, licence, title and description); the
project has no address for .source and .url.

Each image is what a four-line Containerfile would declare (FROM scratch,
COPY --chown=0:0 of the program and licences to /, ENTRYPOINT ["/x"]), in
buildah's own commands: Debian 12's buildah build drops a platform's
variant, which would make arm/v6 and arm/v5 one image."""

import hashlib
import json
import os
import subprocess
import time

import common
import licenses
import steps
from common import die


def EACH(row):
    return row["oci"] != "-"


def buildah(build, *args):
    return ["buildah", "--root", f"{build.tmp}/containers/root", "--runroot", f"{build.tmp}/containers/run",
            "--storage-driver", "vfs", *args]


def created(build):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(build.epoch))


def annotations(build, license):
    """The annotations of an image or the index whose licence is license,
    as KEY=VALUE."""
    the = build.facts
    values = [("title", the.name), ("description", the.summary), ("version", build.version)]
    values += [("revision", build.commit)] if build.commit else []
    values += [("created", created(build)), ("licenses", license)]
    return [f"org.opencontainers.image.{key}={value}" for key, value in values]


def start(build):
    os.environ["BUILDAH_ISOLATION"] = "chroot"
    common.step("buildah manifest create", *buildah(build, "manifest", "create", build.facts.name))
    return {"platforms": [], "tarballs": [], "licenses": [], "holding": []}


def make(build, row, program, state):
    target = row["name"]
    layer = build.work / f"layer-{target}"
    steps.stage(build, "layer", layer, row, program)
    for path in [layer, *(os.path.join(parent, name) for parent, dirs, files in os.walk(layer)
                          for name in dirs + files)]:
        os.utime(path, (build.epoch, build.epoch), follow_symlinks=False)
    files = [f"{layer}/{file}" for file, _, _ in steps.contents(build, "layer", row)]
    license = steps.program_license(build, row)
    # An image FROM scratch has no base: buildah's empty base.name and
    # base.digest go.
    described = annotations(build, license)
    for platform in row["oci"].split(","):
        os_, arch, *variant = platform.split("/")
        given = ["--os", os_, "--arch", arch] + (["--variant", variant[0]] if variant and variant[0] else [])
        container = common.output(f"buildah from for {platform}", *buildah(build, "from", *given, "scratch")).strip()
        common.step(f"buildah copy for {platform}", *buildah(build, "copy", "--chown", "0:0", container, *files, "/"))
        common.step(f"buildah config for {platform}", *buildah(
            build, "config", *given, "--entrypoint", '["/x"]', "--user", "65532:65532",
            "--created-by", f"x from {build.pkg}-{target}.tar.gz", *[f"--annotation={a}" for a in described],
            *[f"--label={a}" for a in described], "--annotation=org.opencontainers.image.base.name-",
            "--annotation=org.opencontainers.image.base.digest-", container))
        image = common.output(f"buildah commit for {platform}", *buildah(
            build, "commit", "-q", "--rm", "--timestamp", str(build.epoch), "--format", "oci", container)).strip()
        common.step(f"buildah manifest add for {platform}", *buildah(build, "manifest", "add", build.facts.name, image))
        state["platforms"].append(platform)
        state["tarballs"].append(f"{build.pkg}-{target}.tar.gz")
        state["licenses"].append(license)
    state["holding"].append((target, str(build.work / target / "linked"), f"{layer}/x"))


def described_as(build, what, document, license):
    """Stops unless the annotations of the manifest or index (or the labels)
    are those of an image whose licence is license."""
    values = document.get("annotations") if isinstance(document, dict) and document.get("annotations") else document
    found = sorted(f"{key}={value}" for key, value in (values or {}).items()
                   if key.startswith("org.opencontainers.image."))
    if found != sorted(annotations(build, license)):
        die(f"{what} is not described as it should be: {json.dumps(document, indent=2)}")


def finish(build, state):
    """Read back from the archive, the index has just the table's platforms,
    and each platform's image holds only its layer's files, owned by root
    and dated SOURCE_DATE_EPOCH, and its x is the program of its
    tarball."""
    tmp, layout, name = build.tmp, build.tmp / "layout", build.facts.name
    oci = f"{build.pkg}-oci.tar"
    archive = f"oci-archive:{build.out}/{oci}:{build.version}"
    for tag in build.version, "latest":
        common.step("buildah manifest push", *buildah(build, "manifest", "push", "-q", "--all", "--format", "oci",
                                                       name, f"oci:{layout}:{tag}"))
    # buildah 1.28 annotates an index's entries, not the index itself: its
    # annotations are written here, into a blob that takes the old one's
    # place under both tags.
    index = json.loads((layout / "index.json").read_text())
    digests = sorted({manifest["digest"] for manifest in index["manifests"]})
    if len(digests) != 1:
        die("the image's tags name other indexes")
    old = layout / "blobs" / "sha256" / digests[0].removeprefix("sha256:")
    all_of = licenses.all_of(*state["licenses"])
    blob = {**json.loads(old.read_text()),
            "annotations": dict(a.split("=", 1) for a in annotations(build, all_of))}
    text = json.dumps(blob, separators=(",", ":"), ensure_ascii=False) + "\n"
    digest = hashlib.sha256(text.encode()).hexdigest()
    old.unlink()
    (layout / "blobs" / "sha256" / digest).write_text(text)
    for manifest in index["manifests"]:
        manifest["digest"], manifest["size"] = f"sha256:{digest}", len(text.encode())
    (layout / "index.json").write_text(json.dumps(index, separators=(",", ":"), ensure_ascii=False) + "\n")
    for path in [layout, *(os.path.join(parent, name) for parent, dirs, files in os.walk(layout)
                           for name in dirs + files)]:
        os.utime(path, (build.epoch, build.epoch), follow_symlinks=False)
    subprocess.run(["tar", "-C", str(layout), "--sort=name", "--owner=0", "--group=0", "--numeric-owner",
                    "--mode=u=rwX,go=rX", "--format=ustar", "-cf", str(build.out / oci), "blobs", "index.json",
                    "oci-layout"], check=True)

    read = json.loads(common.output(f"skopeo inspect of {oci}", "skopeo", "inspect", "--raw", archive))
    platforms = ["/".join([m["platform"]["os"], m["platform"]["architecture"]]
                          + ([m["platform"]["variant"]] if m["platform"].get("variant") else []))
                 for m in read["manifests"]]
    if platforms != state["platforms"]:
        die(f"{oci} has other platforms than the table")
    mtime = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(build.epoch))
    rows = {row["name"]: row for row in steps.facts.targets(build.top)}
    for platform, tarball, license in zip(state["platforms"], state["tarballs"], state["licenses"]):
        target = tarball.removeprefix(f"{build.pkg}-").removesuffix(".tar.gz")
        os_, arch, *variant = platform.split("/")
        image = tmp / f"image-{platform.replace('/', '-')}"
        common.step(f"skopeo copy of {platform}", "skopeo", "copy", "-q", "--override-os", os_, "--override-arch", arch,
                    *(["--override-variant", variant[0]] if variant and variant[0] else []), archive, f"dir:{image}")
        manifest = json.loads((image / "manifest.json").read_text())
        layers = [layer["digest"].removeprefix("sha256:") for layer in manifest["layers"]]
        if len(layers) != 1:
            die(f"the {platform} image has other than one layer")
        listing = common.output(f"the {platform} image's layer", "tar", "--numeric-owner", "--full-time", "-tvzf",
                                str(image / layers[0]))
        held = sorted(" ".join([fields[0], fields[1], fields[3], fields[4], fields[5]])
                      for fields in (line.split() for line in listing.splitlines()))
        want = sorted(f"{'-rwxr-xr-x' if mode == '755' else '-rw-r--r--'} 0/0 {mtime} {file}"
                      for file, _, mode in steps.contents(build, "layer", rows[target]))
        if held != want:
            die(f"the {platform} image holds other files than its layer's")
        steps.unpack(build.out / tarball, tmp / "open" / tarball)
        x = subprocess.run(["tar", "-xOzf", str(image / layers[0]), "x"], capture_output=True, check=True).stdout
        if x != (tmp / "open" / tarball / tarball.removesuffix(".tar.gz") / "x").read_bytes():
            die(f"the {platform} image holds other than the program of {tarball}")
        config = json.loads((image / manifest["config"]["digest"].removeprefix("sha256:")).read_text())
        dates = sorted({config["created"], *(entry["created"] for entry in config["history"])})
        if " ".join(dates) != created(build):
            die(f"the {platform} image is not dated {created(build)}")
        if config["config"].get("User") != "65532:65532":
            die(f"the {platform} image does not run as 65532")
        described_as(build, f"the {platform} image", manifest, license)
        described_as(build, f"the {platform} image's labels", config["config"].get("Labels"), license)
    described_as(build, "the image's index", read, all_of)
    return {oci: state["holding"]}
