// Finds the program of this platform's package, NAME-OS-CPU, which npm
// installs of the optional dependencies only where OS and CPU fit.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';

const require = createRequire(import.meta.url);

export function program() {
    const { name } = require('./package.json');
    try {
        const manifest = require.resolve(`${name}-${process.platform}-${process.arch}/package.json`);
        return join(dirname(manifest), process.platform === 'win32' ? 'x.exe' : 'x');
    } catch {
        return null;
    }
}
