// The page's encoding thread (a module worker): the recorder's samples are encoded here as they
// arrive, and WAV files are converted here, so the page never waits for the encoder. Only MP3
// bytes are kept, never the samples.
import createSvsound from './svsound.mjs';
import { openWav, readWav } from './wav.js';
import { Resampler, encoderRate } from './resampler.js';

const svsReady = createSvsound();

// The settings of the page as the encoder takes them: words, and a variable bitrate's level.
function encoderSettings(s, sampleRate, channels) {
  return { sampleRate, channels, words: settingsWords(s), info: true, vbr: s.vbr ?? null };
}

function settingsWords(s) {
  const words = s.vbr === null || s.vbr === undefined ? ['-BR', String(s.bitrate)] : [];
  if (s.mono) words.push('-MONO');
  if (s.crc) words.push('-CRC');
  return words;
}

// The final Info frame over its placeholder, the first bytes of the stream's parts: the file
// then tells players its length, seek table and the samples to trim for gapless playback.
function withInfoFrame(parts, info) {
  let at = 0;
  for (let i = 0; i < parts.length && at < info.length; i++) {
    const p = parts[i];
    const n = Math.min(p.length, info.length - at);
    if (n > 0) {
      const copy = p.slice();
      copy.set(info.subarray(at, at + n), 0);
      parts[i] = copy;
    }
    at += n;
  }
}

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

async function convert({ id, file, settings }) {
  const svs = await svsReady;
  const info = await openWav(file);
  const rate = encoderRate(info.sampleRate);
  const enc = svs.createEncoder(encoderSettings(settings, rate, info.channels));
  try {
    const resampler = rate === info.sampleRate ? null : new Resampler(info.sampleRate, rate, info.channels);
    postMessage({ type: 'convert-start', id, ...describe(enc), inputRate: info.sampleRate, inBits: info.bits,
                  inChannels: info.channels, frames: info.frames });
    const parts = [];
    let done = 0;
    let last = 0;
    const planar = (pcm, ch) => {
      const n = pcm.length / ch;
      const out = Array.from({ length: ch }, () => new Float32Array(n));
      for (let i = 0; i < n; i++) for (let c = 0; c < ch; c++) out[c][i] = pcm[i * ch + c] / 32768;
      return out;
    };
    const encodePlanar = (p) => (p[0].length ? enc.encodeFloat32(p[0], p[1]) : new Uint8Array(0));
    for await (const pcm of readWav(file, info, 16 * 1152)) {
      // At the encoder's rates the 16-bit values go in as they are: the native bytes.
      parts.push(resampler ? encodePlanar(resampler.process(planar(pcm, info.channels))) : enc.encode(pcm));
      done += pcm.length / info.channels;
      const now = performance.now();
      if (now - last > 100) {
        last = now;
        postMessage({ type: 'convert-progress', id, done, total: info.frames });
      }
    }
    if (resampler) parts.push(encodePlanar(resampler.flush()));
    parts.push(enc.flush());
    withInfoFrame(parts, enc.infoFrame());
    const blob = new Blob(parts, { type: 'audio/mpeg' });
    postMessage({ type: 'converted', id, blob, frames: info.frames, seconds: info.frames / info.sampleRate });
  } finally {
    enc.free();
  }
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
  }
};
