// Seconds of 44.1 kHz stereo sound encoded per second of time at 128 kbit/s: the WebAssembly
// module in Node and in a headless Chromium (in a page's main thread), and the native svsound
// program on the same file, one conversion on one thread. Best of a few runs each.
//
//   node bench/web/realtime.mjs [SECONDS]   (after make build and make web; default 30 s)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch } from '../../tests/web/chromium.mjs';
import { serve } from '../../tests/web/serve.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const webDir = path.resolve(process.env.WEB_DIR || path.join(root, 'build/web'));
const nativeDir = path.resolve(process.env.NATIVE_DIR || path.join(root, 'build/release'));
const seconds = Number(process.argv[2] || 30);
const RUNS = 5;
const work = mkdtempSync(path.join(tmpdir(), 'svs-bench-'));
const wav = path.join(work, 'music.wav');
execFileSync(path.join(nativeDir, 'svs_make_sample'), [wav, String(seconds)]);

// The native program: the whole conversion, reading and writing included; with the best SIMD
// forms of the processor, and with the portable forms that the WebAssembly build compiles.
function nativeTime(simd) {
  let best = Infinity;
  for (let r = 0; r < RUNS; r++) {
    const t0 = process.hrtime.bigint();
    execFileSync(path.join(nativeDir, 'svsound'), [wav, path.join(work, 'native.mp3'), '-BR', '128'],
                 { stdio: 'ignore', env: { ...process.env, SVS_SIMD: simd } });
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e9);
  }
  return best;
}
const nativePortable = nativeTime('portable');
const native = nativeTime('');

// The samples of the file's data chunk (the generator writes a plain 44-byte header).
const bytes = readFileSync(wav);
const pcm = new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + bytes.length));
const PIECE = 1152 * 16 * 2;

const { default: createSvsound } = await import(path.join(webDir, 'svsound-node.mjs'));
const svs = await createSvsound();
let node = Infinity;
let nodeBytes = 0;
for (let r = 0; r < RUNS; r++) {
  const t0 = process.hrtime.bigint();
  const enc = svs.createEncoder({ sampleRate: 44100, channels: 2, bitrate: 128 });
  nodeBytes = 0;
  for (let i = 0; i < pcm.length; i += PIECE) nodeBytes += enc.encode(pcm.subarray(i, i + PIECE)).length;
  nodeBytes += enc.flush().length;
  enc.free();
  node = Math.min(node, Number(process.hrtime.bigint() - t0) / 1e9);
}
const same = nodeBytes === readFileSync(path.join(work, 'native.mp3')).length;

const server = await serve(webDir, { '/bench-input.wav': wav });
const browser = await launch();
let chromium;
try {
  const page = await browser.newPage(server.url);
  chromium = await page.evaluate(`(async () => {
    const { default: createSvsound } = await import('./svsound.mjs');
    const svs = await createSvsound();
    const b = await (await fetch('./bench-input.wav')).arrayBuffer();
    const pcm = new Int16Array(b.slice(44));
    let best = Infinity;
    for (let r = 0; r < ${RUNS}; r++) {
      const t0 = performance.now();
      const enc = svs.createEncoder({ sampleRate: 44100, channels: 2, bitrate: 128 });
      for (let i = 0; i < pcm.length; i += ${PIECE}) enc.encode(pcm.subarray(i, i + ${PIECE}));
      enc.flush();
      enc.free();
      best = Math.min(best, (performance.now() - t0) / 1000);
    }
    return best;
  })()`);
} finally {
  await browser.close();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}

const line = (name, t) => `${name.padEnd(10)} ${t.toFixed(3)} s   ${(seconds / t).toFixed(1).padStart(6)}x real time   ` +
  `${(native / t).toFixed(2)} of native`;
console.log(`${seconds} s of 44.1 kHz stereo at 128 kbit/s, best of ${RUNS}:`);
console.log(line('native', native));
console.log(line('portable', nativePortable) + '   (native, SVS_SIMD=portable)');
console.log(line('node', node) + (same ? '' : '   (length differs from native!)'));
console.log(line('chromium', chromium));
