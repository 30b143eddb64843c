#!/usr/bin/env node
// Runs x's WebAssembly module under Node.js's WASI, passing the arguments and
// standard input, output and error through, and exits with the module's
// status. The module is the x.wasm beside this file, as in the release;
// where there is none, as in the source tree, it is the first argument, so
// that the tests can put this launcher in front of any module they build.
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

const beside = fileURLToPath(new URL('x.wasm', import.meta.url));
const [module, ...args] = existsSync(beside)
    ? [beside, ...process.argv.slice(2)]
    : process.argv.slice(2);

// Node warns on standard error that WASI is experimental; nothing but the
// module may write there.
process.removeAllListeners('warning');
const { WASI } = await import('node:wasi');

// wasiImport, not getImportObject, which Bun lacks.
const wasi = new WASI({ version: 'preview1', args: ['x', ...args], returnOnExit: true });
const code = await WebAssembly.compile(await readFile(module));
const instance = await WebAssembly.instantiate(code, { wasi_snapshot_preview1: wasi.wasiImport });
process.exitCode = wasi.start(instance);
