#!/usr/bin/env node
// The command x of the npm package. Where npm installed the package of this
// platform's program, it runs that; elsewhere, the WebAssembly module. On
// POSIX systems the install script puts the program itself in this file's
// place, so that no Node.js stands in front of it.
import { spawnSync } from 'node:child_process';
import { constants } from 'node:os';
import { program } from './native.mjs';

// Node.js ignores SIGPIPE, and so does x run through it, as the WebAssembly
// module does: Node would hand the program SIGPIPE at its default, whatever
// this process was given.
const native = program();
const args = process.argv.slice(2);
if (native) {
    const run = process.platform === 'win32'
        ? spawnSync(native, args, { stdio: 'inherit' })
        : spawnSync('/bin/sh', ['-c', 'trap "" PIPE; exec "$0" "$@"', native, ...args], { stdio: 'inherit' });
    if (run.error) throw run.error;
    process.exitCode = run.signal ? 128 + constants.signals[run.signal] : run.status;
} else {
    await import('./wasm.mjs');
}
