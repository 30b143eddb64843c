#!/usr/bin/env node
// The command x of the npm package: this platform's program where its
// package is installed, elsewhere the WebAssembly module. Either way x runs
// with SIGPIPE ignored, as Node.js runs, so a reader gone gives 255; but
// where there is no /bin/sh to ignore it for the program (a distroless
// image), the program runs with SIGPIPE at its default.
import { spawnSync } from 'node:child_process';
import { accessSync, constants as fs } from 'node:fs';
import { constants } from 'node:os';
import { path } from './index.mjs';

// Deno lets x find the program, and run it, only with both.
const deno = typeof globalThis.Deno !== 'undefined'
    ? 'allow it with deno run --allow-read --allow-run (or -A)' : '';
const executable = deno || 'it must be executable, on a file system that allows it';

// One line on standard error, why and what to allow, then a status that
// can't be taken for x's.
function fail(why, allow, status = 126) {
    const line = String(why).split('\n')[0];
    process.stderr.write(`x: can't run ${path}: ${line}${allow ? `; ${allow}` : ''}\n`);
    process.exit(status);
}

function shell() {
    if (process.platform === 'win32') return false;
    try {
        accessSync('/bin/sh', fs.X_OK);
        return true;
    } catch {
        return false;
    }
}

if (path) {
    const args = process.argv.slice(2);
    let run;
    try {
        // The shell below would say why it can't, but not what to allow.
        if (process.platform !== 'win32') accessSync(path, fs.X_OK);
    } catch (error) {
        fail(error.message, executable, error.code === 'ENOENT' ? 127 : 126);
    }
    try {
        // Node.js hands a program SIGPIPE at its default, whatever this
        // process has, so a shell sets it ignored again.
        run = shell()
            ? spawnSync('/bin/sh', ['-c', 'trap "" PIPE; exec "$0" "$@"', path, ...args], { stdio: 'inherit' })
            : spawnSync(path, args, { stdio: 'inherit' });
    } catch (error) {
        fail(error.message, deno);
    }
    if (run.error) fail(run.error.message, run.error.code === 'EACCES' ? executable : deno,
        run.error.code === 'ENOENT' ? 127 : 126);
    if (run.signal) process.exitCode = 128 + constants.signals[run.signal];
    else if (Number.isInteger(run.status)) process.exitCode = run.status;
    else fail('it gave no exit status', deno);
} else {
    await import('./wasm.mjs');
}
