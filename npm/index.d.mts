/** This platform's program, or null where no package of the platform's is installed. */
export declare const path: string | null;
/** The WebAssembly module, for any WASI runtime. */
export declare const wasm: string;
/** What runs x here: [path], or this runtime and the package's launcher of the module. */
export declare const command: [string, ...string[]];
