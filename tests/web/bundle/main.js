// A user's page script, bundled by esbuild for the browser: the package's browser entry, its
// .wasm as the bundle's own asset (--loader:.wasm=file), and its WAV reader. It converts the
// page's input.wav and leaves the MP3 for the test to read (window.result).
import createSvsound from 'svsound';
import wasm from 'svsound/svsound_core.wasm';
import { openWav, readWav } from 'svsound/wav';
import { encoderRate } from 'svsound/resampler';

async function convert() {
  const svs = await createSvsound({ wasm });
  const blob = await (await fetch('input.wav')).blob();
  const info = await openWav(blob);
  if (encoderRate(info.sampleRate) !== info.sampleRate) throw new Error(`input at ${info.sampleRate} Hz`);
  const enc = svs.createEncoder({ sampleRate: info.sampleRate, channels: info.channels, words: ['-BR', '192'] });
  /** @type {BlobPart[]} */
  const parts = [];
  for await (const piece of readWav(blob, info, 4000)) parts.push(enc.encode(piece));
  parts.push(enc.flush());
  enc.free();
  const bytes = new Uint8Array(await new Blob(parts, { type: 'audio/mpeg' }).arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return { version: svs.version, mp3: btoa(text) };
}

/** @type {any} */ (window).result = convert().catch((e) => ({ error: String(e && e.stack || e) }));
