"""The WebAssembly module, the same file for every OS and CPU, with its
Node.js launcher, and the same module as a WASI 0.2 component, in
NAME-VERSION-wasm32-wasi.zip."""

import json
import shutil

import common
import steps


def EACH(row):
    return row["libc"] == "wasi"


def start(build):
    """jco, which makes the component and runs it, from npm's registry as
    release/jco's lock has it, every package checked against its
    integrity."""
    folder = build.work / "jco"
    folder.mkdir(parents=True, exist_ok=True)
    for file in "package.json", "package-lock.json":
        shutil.copyfile(build.src / "release" / "jco" / file, folder / file)
    common.step("npm ci of jco", "npm", "ci", "-q", "--ignore-scripts", "--no-audit", "--no-fund", cwd=folder)
    packages = build.top / folder / "node_modules"
    return {"npm_packages": str(packages), "jco": str(packages / ".bin" / "jco")}


def make(build, row, program, state):
    """The component is the module with its proc_exit made an import of
    exit-with-code (release/exit_with_code.py), whose types wasm/x.wit
    gives, put together with the preview 1 adapter that jco brings for the
    rest. It holds the adapter's code: its SBOM names jco."""
    inside = f"{build.pkg}-{row['name']}"
    folder, module, wit = build.work / "wasm", build.work / "wasm" / "x.exit.wasm", str(build.src / "wasm" / "x.wit")
    steps.stage(build, "wasm", folder / inside, row, program)
    common.step("making proc_exit exit-with-code", "/usr/bin/python3", str(build.src / "release" / "exit_with_code.py"),
                wit, f"{program}/bin/x.wasm", str(module))
    common.step("jco embed", state["jco"], "embed", "--wit", wit, str(module), "-o", f"{module}.embedded")
    component = folder / inside / "x.component.wasm"
    common.step("jco new", state["jco"], "new", "--wasi-command", f"{module}.embedded", "-o", str(component))
    component.chmod(0o755)
    steps.pack(build, folder / inside, build.out / f"{inside}.zip")
    jco = json.loads((build.work / "jco" / "node_modules" / "@bytecodealliance" / "jco" / "package.json").read_text())
    (folder / "component.linked").write_text((build.work / row["name"] / "linked").read_text()
                                             + f"@bytecodealliance/jco {jco['version']} npm static\n")
    return f"{inside}.zip", inside


def check(build, row, artifact, opened, state):
    """The launcher that ships with it runs the module, and jco the
    component, which must give the host x's status as well as its bytes."""
    inside = f"{build.pkg}-{row['name']}"
    steps.drives(build, artifact, "node", f"{opened}/{inside}/x.mjs")
    steps.drives(build, f"{artifact}'s component", state["jco"], "run", f"{opened}/{inside}/x.component.wasm")
    return [("wasm32-wasip2", str(build.work / "wasm" / "component.linked"), f"{opened}/{inside}/x.component.wasm")]
