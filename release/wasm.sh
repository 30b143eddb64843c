# shellcheck shell=bash
# The WebAssembly module, the same file for every OS and CPU, with its
# Node.js launcher, in NAME-VERSION-wasm32-wasi.zip.
# shellcheck source=release/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"
each='libc=wasi'

make_artifact() {
    artifact=$pkg-$target.zip inside=$pkg-$target
    stage wasm "$work/wasm/$inside"
    pack "$work/wasm/$inside" "$out/$artifact"
}

# The launcher that ships with it runs it.
check_artifact() {
    drives "$artifact" node "$opened/$inside/x.mjs"
}
