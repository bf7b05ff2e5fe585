// The page's encoding thread (a module worker): the recorder's samples are encoded here as they
// arrive, and files are converted here, so the page never waits for the encoder. Only MP3
// bytes are kept, never the samples (but those of a file the browser decoded for it).
import createSvsound from './svsound.mjs';
import { WavError } from './wav.js';
import { Resampler, encoderRate } from './resampler.js';
import { decodedSource, describeChanges, encodeSource, encoderSettings, sniffSound, wavSource, withInfoFrame } from './convert.js';

const svsReady = createSvsound();

function describe(enc) {
  return { sampleRate: enc.sampleRate, bitrate: enc.bitrate, vbr: enc.vbrLevel, channels: enc.streamChannels, crc: enc.crc };
}

// ---- recording ----------------------------------------------------------------------------

let take = null;

async function startTake(m) {
  const svs = await svsReady;
  const rate = encoderRate(m.sampleRate);
  const enc = svs.createEncoder(encoderSettings(m.settings, rate, 2));
  take = {
    enc,
    resampler: rate === m.sampleRate ? null : new Resampler(m.sampleRate, rate, 2),
    parts: [],
    bytes: 0,
    inFrames: 0,
    contextRate: m.sampleRate,
    lastReport: 0,
  };
  postMessage({ type: 'take-format', ...describe(enc), contextRate: m.sampleRate });
  // The port holds the worklet's messages until it is listened to, and keeps their order;
  // each is handled whole before the next.
  m.port.onmessage = (e) => {
    const d = e.data;
    if (d.type === 'samples') takeSamples(d.left, d.right);
    else if (d.type === 'end') {
      m.port.close();
      endTake(d.frames);
    }
  };
}

function keep(t, bytes) {
  if (bytes.length === 0) return;
  t.parts.push(bytes);
  t.bytes += bytes.length;
}

function takeSamples(left, right) {
  const t = take;
  if (!t) return;
  t.inFrames += left.length;
  if (t.resampler) {
    const [l, r] = t.resampler.process([left, right]);
    if (l.length) keep(t, t.enc.encodeFloat32(l, r));
  } else {
    keep(t, t.enc.encodeFloat32(left, right));
  }
  const now = performance.now();
  if (now - t.lastReport > 250) {
    t.lastReport = now;
    postMessage({ type: 'take-progress', frames: t.inFrames, bytes: t.bytes });
  }
}

function endTake(capturedFrames) {
  const t = take;
  if (!t) return;
  take = null;
  if (t.resampler) {
    const [l, r] = t.resampler.flush();
    if (l.length) keep(t, t.enc.encodeFloat32(l, r));
  }
  keep(t, t.enc.flush());
  withInfoFrame(t.parts, t.enc.infoFrame());
  const encodedFrames = t.enc.frames;
  const format = describe(t.enc);
  t.enc.free();
  const blob = new Blob(t.parts, { type: 'audio/mpeg' });
  postMessage({
    type: 'take', blob, frames: t.inFrames, capturedFrames, encodedFrames,
    contextRate: t.contextRate, seconds: t.inFrames / t.contextRate, ...format,
  });
}

// ---- converting ---------------------------------------------------------------------------

const queue = [];
let converting = false;

async function convertNext() {
  if (converting) return;
  converting = true;
  while (queue.length) {
    const job = queue.shift();
    try {
      await convert(job);
    } catch (e) {
      postMessage({ type: 'convert-error', id: job.id, message: e.message || String(e) });
    }
  }
  converting = false;
}

// A file that is no WAV file the reader takes goes to the page, whose audio context decodes
// it (workers have none), at the file's own rate where its first bytes tell it.
const decodes = new Map();
async function browserSource(id, file, why) {
  const sound = sniffSound(new Uint8Array(await file.slice(0, 65536).arrayBuffer()));
  const rate = sound ? sound.sampleRate : why.sampleRate || 0;
  const decoded = await new Promise((resolve, reject) => {
    decodes.set(id, { resolve, reject });
    postMessage({ type: 'decode', id, sampleRate: rate >= 8000 && rate <= 384000 ? rate : 48000 });
  });
  if (!decoded.planes) {
    throw new Error(why.notWav ? `${why.message}, nor a sound file this browser decodes` : `${why.message}; this browser cannot decode it either`);
  }
  return decodedSource(decoded.planes, decoded.sampleRate, sound);
}

async function convert({ id, file, settings }) {
  const svs = await svsReady;
  let source;
  try {
    source = await wavSource(file, { dropLone: settings.mono });
  } catch (e) {
    if (!(e instanceof WavError) || !(e.notWav || e.unsupported)) throw e;
    source = await browserSource(id, file, e);
  }
  let last = 0;
  const { parts, plan } = await encodeSource(svs, source, settings, {
    start: (p) => postMessage({ type: 'convert-start', id, ...describe(p.enc), inputRate: p.inRate, inChannels: p.inChannels,
                                format: p.format, changes: describeChanges(p), frames: source.frames }),
    progress: (done, total) => {
      const now = performance.now();
      if (now - last > 100) {
        last = now;
        postMessage({ type: 'convert-progress', id, done, total });
      }
    },
  });
  const blob = new Blob(parts, { type: 'audio/mpeg' });
  postMessage({ type: 'converted', id, blob, frames: source.frames, seconds: source.frames / plan.inRate });
}

// ---- messages from the page ---------------------------------------------------------------

onmessage = (e) => {
  const m = e.data;
  if (m.type === 'hello') {
    svsReady.then((svs) => postMessage({ type: 'ready', version: svs.version }),
                  (err) => postMessage({ type: 'fatal', message: String(err.message || err) }));
  } else if (m.type === 'record') {
    startTake(m).catch((err) => postMessage({ type: 'take-error', message: err.message || String(err) }));
  } else if (m.type === 'convert') {
    queue.push(m);
    convertNext();
  } else if (m.type === 'decoded') {
    const d = decodes.get(m.id);
    decodes.delete(m.id);
    if (d) d.resolve(m);
  }
};
