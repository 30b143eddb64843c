// Run by npm after installing: where this platform's program is installed,
// and the system runs programs by their mode (not Windows), it takes the
// place of the command x, so that x is the program itself. Without it, as
// under --ignore-scripts, x runs the program through Node.js.
import { copyFileSync, chmodSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { program } from './native.mjs';

const native = program();
if (native && process.platform !== 'win32') {
    const x = fileURLToPath(new URL('x', import.meta.url));
    copyFileSync(native, x);
    chmodSync(x, 0o755);
}
