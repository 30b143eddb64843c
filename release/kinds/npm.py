"""The npm packages: NAME-OS-CPU for each platform of the npm column, holding
its static program, with os and cpu so that package managers install only
the one that fits, and unplugged from Yarn's archives so that it can be
run; and NAME-VERSION.tgz, which lists them all as optional dependencies,
exports the path of the one installed, and whose command x runs it, or
where none fits, the WebAssembly module. No package has an install
script: nothing is written after the package manager has placed the
files. npm pack dates and owns every file the same way."""

import json
import platform
import subprocess

import common
import facts
import steps
from common import die


def EACH(row):
    return row["npm"] != "-"


def start(build):
    return {"optional": {}, "natives": []}


def dumped(value):
    """JSON as jq prints it."""
    return json.dumps(value, indent=2, ensure_ascii=False) + "\n"


def make(build, row, program, state):
    name, npm, version = build.facts.name, row["npm"], build.version
    os_, cpu = npm.split("-", 1)
    folder = build.work / f"npm-{npm}"
    steps.stage(build, "npm", folder, row, program)
    (folder / "README.md").write_text(
        f"# {name}-{npm}\n\nThe program x for {os_} on {cpu}, which the npm package {name} installs where\n"
        f"it fits. Install {name} rather than this.\n")
    (folder / "package.json").write_text(dumped({
        "name": f"{name}-{npm}", "version": version,
        "description": f"x for {os_} on {cpu}, as the npm package {name} installs it",
        "license": steps.program_license(build, row), "os": [os_], "cpu": [cpu], "preferUnplugged": True}))
    common.step(f"npm pack of {name}-{npm}", "npm", "pack", "-q", "--pack-destination", str(build.top / build.out),
                cwd=folder)
    state["optional"][f"{name}-{npm}"] = version
    return f"{name}-{npm}-{version}.tgz", "package"


def check(build, row, artifact, opened, state):
    """Installed with it, as npm installs it where it fits, the main
    package's command x runs this program, and its path is this
    program's."""
    if row["name"] == f"linux-{platform.machine()}":
        state["natives"].append(artifact)


def exported(build, prefix):
    """The main package's exports path and wasm, as installed in prefix."""
    return common.output("importing the package", "node", "--input-type=module", "-e",
                         f"import {{ path, wasm }} from '{build.facts.name}';\nconsole.log(path);\nconsole.log(wasm);",
                         cwd=prefix).splitlines()


def finish(build, state):
    """The main package, which holds the WebAssembly module."""
    name, folder, tmp = build.facts.name, build.work / "npm", build.tmp
    main = f"{name}-{build.version}.tgz"
    rows = {row["name"]: row for row in facts.targets(build.top)}
    wasm = rows["wasm32-wasi"]
    program = steps.build_program(build, wasm)
    steps.stage(build, "npm-main", folder, wasm, program)
    (folder / "index.mjs").write_text(facts.fill((build.src / "npm" / "index.mjs").read_text(), {"NAME": name}))
    filled = facts.fill((build.src / "npm" / "package.json.in").read_text(), {
        "VERSION": build.version, "NAME": name, "LICENSE": steps.program_license(build, wasm),
        "SUMMARY": build.facts.summary})
    (folder / "package.json").write_text(dumped({**json.loads(filled), "optionalDependencies": state["optional"]}))
    common.step(f"npm pack of {name}", "npm", "pack", "-q", "--pack-destination", str(build.top / build.out), cwd=folder)
    opened = tmp / "open" / main
    steps.unpack(build.out / main, opened)
    steps.holds(build, "npm-main", opened / "package", main, wasm)
    if json.loads((opened / "package" / "package.json").read_text()).get("scripts") is not None:
        die(f"{main} has scripts")
    native_row = rows[f"linux-{platform.machine()}"]
    for native in state["natives"]:
        prefix = tmp / f"npm-{native}"
        common.step(f"npm install of {name} with {native}", "npm", "install", "-q", "--offline", "--no-audit",
                    "--no-fund", "--prefix", str(prefix), str(build.out / main), str(build.out / native))
        steps.holds(build, "npm-main", prefix / "node_modules" / name, f"{main} installed", wasm)
        path = exported(build, prefix)[0]
        if subprocess.run(["cmp", "-s", path, str(tmp / "open" / native / "package" / "x")]).returncode != 0:
            die(f"{name}'s path is not {native}'s program")
        steps.passes(build, f"{native}, at {name}'s path", path, native_row)
        steps.drives(build, f"{main}'s x with {native}", str(prefix / "node_modules" / ".bin" / "x"))
    # Where no platform's package fits, x is the WebAssembly module, and
    # path is null.
    prefix = tmp / "npm-alone"
    common.step(f"npm install of {name} alone", "npm", "install", "-q", "--offline", "--no-audit", "--no-fund",
                "--omit=optional", "--prefix", str(prefix), str(build.out / main))
    steps.holds(build, "npm-main", prefix / "node_modules" / name, f"{main} installed alone", wasm)
    path, module = exported(build, prefix)[:2]
    if path != "null":
        die(f"{name}'s path, with no platform's package, is {path}")
    described = subprocess.run(["file", "-b", module], capture_output=True, text=True).stdout
    if not described.startswith("WebAssembly"):
        die(f"{name}'s wasm is not a WebAssembly module")
    steps.drives(build, f"{main}'s x alone", str(prefix / "node_modules" / ".bin" / "x"))
    return {main: [("wasm32-wasi", str(build.work / "wasm32-wasi" / "linked"), f"{opened}/package/x.wasm")]}
