// Where x is, for callers that run it often and would pay no Node.js
// start-up: path is this platform's program, from the package NAME-OS-CPU
// that the package manager installs of the optional dependencies where OS
// and CPU fit, or null where none does; wasm is the WebAssembly module,
// which any WASI runtime runs; command is what runs x here, either way: the
// program alone, or this runtime with the package's launcher.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// Written when the package is made, so that a bundle of this file still
// looks for its own platform's package.
const name = '@NAME@';
const require = createRequire(import.meta.url);

function find() {
    try {
        const manifest = require.resolve(`${name}-${process.platform}-${process.arch}/package.json`);
        return join(dirname(manifest), process.platform === 'win32' ? 'x.exe' : 'x');
    } catch {
        return null;
    }
}

export const path = find();
export const wasm = fileURLToPath(new URL('x.wasm', import.meta.url));
export const command = path ? [path] : [process.execPath, fileURLToPath(new URL('x', import.meta.url))];
