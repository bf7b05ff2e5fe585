// SVsound in Node: the package's "node" export. It reads svsound_core.wasm from beside this
// file and hands its compiled module to svsound.mjs, which is the same in pages, workers and
// Node; bundles made for a browser never see this file or its node: import.
import { readFile } from 'node:fs/promises';
import createSvsoundBase from './svsound.mjs';

export { ERR, FRAME_SAMPLES, SvsoundError } from './svsound.mjs';

// Compiled once per process and shared by every instance; a failed read is tried again.
let compiled = null;

/** Loads the module; options as svsound.mjs takes them (options.wasm: a .wasm of your own). */
export default async function createSvsound(options = {}) {
  if (options === null || typeof options !== 'object' || options.wasm) return createSvsoundBase(options);
  if (!compiled) {
    compiled = readFile(new URL('./svsound_core.wasm', import.meta.url))
      .then((bytes) => WebAssembly.compile(bytes))
      .catch((e) => { compiled = null; throw e; });
  }
  return createSvsoundBase({ ...options, wasm: await compiled });
}
