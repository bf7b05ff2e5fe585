// One conversion of the page, as the native program makes it: the samples of a WAV file (read
// by wav.js) or of a file the browser decoded, brought to what the encoder takes by the
// program's own steps and rules (the mix of more than two channels to stereo, the rate, the
// dither to 16 bits), then encoded. Without a browser it runs in Node too, where its bytes are
// checked against the program's.
import { openWav, readWav, readWavFloat, WavError, defaultRoles, ROLE } from './wav.js';
import { Resampler, encoderRate } from './resampler.js';

/**
 * TPDF dither of one step: the sum of two independent uniform values, added before the
 * rounding to 16 bits. The generator and its seed are the program's, so the same input gives
 * the same bytes.
 */
export class Dither {
  #state = 0x2545f491;
  uniform() {
    let s = this.#state;
    s = (s ^ (s << 13)) >>> 0;
    s = (s ^ (s >>> 17)) >>> 0;
    s = (s ^ (s << 5)) >>> 0;
    this.#state = s;
    return (s >>> 8) / 16777216;
  }
}

/** Interleaved floats to 16-bit values with the dither, as the program rounds them. */
export function ditherTo16(samples, dither) {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) {
    let x = samples[i] * 32768;
    if (Number.isNaN(x)) x = 0;
    const a = dither.uniform();
    x = Math.floor(x + (a - dither.uniform()) + 0.5);
    out[i] = x > 32767 ? 32767 : x < -32768 ? -32768 : x;
  }
  return out;
}

/**
 * The mix of more than two channels to stereo (ITU-R BS.775): left and right as they are,
 * centre and the surrounds at -3 dB to their side (centre to both), a back centre at -6 dB to
 * both, LFE left out; the whole scaled so that a full-scale input cannot clip. Returns the
 * weights [left of each channel..., right of each channel...] as 32-bit floats, or null for a
 * channel it cannot place.
 */
export function stereoMix(roles) {
  const a = Math.fround(0.70710678);
  const n = roles.length;
  const m = new Float32Array(2 * n);
  const sum = [0, 0];
  for (let c = 0; c < n; c++) {
    let l = 0;
    let r = 0;
    switch (roles[c]) {
      case ROLE.LEFT: l = 1; break;
      case ROLE.RIGHT: r = 1; break;
      case ROLE.CENTER: case ROLE.MONO: l = r = a; break;
      case ROLE.SURROUND_LEFT: l = a; break;
      case ROLE.SURROUND_RIGHT: r = a; break;
      case ROLE.BACK_CENTER: l = r = 0.5; break;
      case ROLE.LFE: break;
      default: return null;
    }
    m[c] = l;
    m[n + c] = r;
    sum[0] += l;
    sum[1] += r;
  }
  const top = Math.max(sum[0], sum[1]);
  if (!(top > 0)) return null;
  for (let i = 0; i < m.length; i++) m[i] = m[i] / top;
  return m;
}

// The mix of interleaved frames, each sum in 32-bit floats and in channel order.
function mixToStereo(samples, channels, matrix) {
  const frames = samples.length / channels;
  const out = new Float32Array(2 * frames);
  const f = Math.fround;
  for (let i = 0; i < frames; i++) {
    let l = 0;
    let r = 0;
    for (let c = 0; c < channels; c++) {
      const v = samples[i * channels + c];
      l = f(l + f(matrix[c] * v));
      r = f(r + f(matrix[channels + c] * v));
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
  return out;
}

function planar(samples, channels) {
  const n = samples.length / channels;
  const planes = Array.from({ length: channels }, () => new Float32Array(n));
  for (let i = 0; i < n; i++) for (let c = 0; c < channels; c++) planes[c][i] = samples[i * channels + c];
  return planes;
}

function interleaved(planes) {
  const ch = planes.length;
  const n = planes[0].length;
  const out = new Float32Array(n * ch);
  for (let c = 0; c < ch; c++) for (let i = 0; i < n; i++) out[i * ch + c] = planes[c][i];
  return out;
}

// ---- what the browser decodes --------------------------------------------------------------

function skipId3(b) {
  if (b.length >= 10 && b[0] === 0x49 && b[1] === 0x44 && b[2] === 0x33) {
    return 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f)) + (b[5] & 0x10 ? 10 : 0);
  }
  return 0;
}

const MP3_RATES = [[11025, 12000, 8000], null, [22050, 24000, 16000], [44100, 48000, 32000]]; // by version bits

/**
 * What the first bytes of a file say of its sound: { format, sampleRate, bits, lossless } for
 * FLAC, Ogg Vorbis, Ogg Opus and MPEG audio; null for anything else. The browser decodes at
 * the rate it is given, so the file's own rate is looked up here.
 */
export function sniffSound(bytes) {
  const b = bytes;
  const at = skipId3(b);
  const tag = (o, s) => s.split('').every((ch, i) => b[o + i] === ch.charCodeAt(0));
  if (tag(at, 'fLaC') && b.length >= at + 22) {
    const o = at + 8; // the STREAMINFO block's body
    const sampleRate = (b[o + 10] << 12) | (b[o + 11] << 4) | (b[o + 12] >> 4);
    const bits = (((b[o + 12] & 1) << 4) | (b[o + 13] >> 4)) + 1;
    return { format: 'FLAC', sampleRate, bits, lossless: true };
  }
  if (tag(0, 'OggS') && b.length >= 27) {
    const body = 27 + b[26]; // past the segment table of the first page
    if (tag(body, '\x01vorbis') && b.length >= body + 16) {
      const sampleRate = (b[body + 12] | (b[body + 13] << 8) | (b[body + 14] << 16) | (b[body + 15] << 24)) >>> 0;
      return { format: 'Ogg Vorbis', sampleRate, bits: 0, lossless: false };
    }
    if (tag(body, 'OpusHead')) return { format: 'Ogg Opus', sampleRate: 48000, bits: 0, lossless: false };
    if (tag(body, '\x7fFLAC') && b.length >= body + 13 + 22) {
      const s = sniffSound(b.subarray(body + 9));
      return s && { ...s, format: 'Ogg FLAC' };
    }
    return null;
  }
  if (b.length >= at + 4 && b[at] === 0xff && (b[at + 1] & 0xe0) === 0xe0) {
    const version = (b[at + 1] >> 3) & 3;
    const layer = (b[at + 1] >> 1) & 3;
    const index = (b[at + 2] >> 2) & 3;
    if (MP3_RATES[version] && layer !== 0 && index !== 3) {
      return { format: `MPEG audio layer ${4 - layer}`, sampleRate: MP3_RATES[version][index], bits: 0, lossless: false };
    }
  }
  return null;
}

// ---- the conversion ------------------------------------------------------------------------

/**
 * The source of a WAV file: { sampleRate, channels, roles, exact, frames, pieces() }, or a
 * WavError (notWav or unsupported: a file for the browser's decoder).
 */
export async function wavSource(blob, { dropLone = false } = {}) {
  const info = await openWav(blob);
  return {
    format: 'WAV', sampleRate: info.sampleRate, channels: info.channels, roles: info.roles, exact: info.plain,
    frames: info.frames, pieces: (n) => (info.plain ? readWav(blob, info, n, { dropLone }) : readWavFloat(blob, info, n)),
  };
}

// The 16-bit value behind a decoded float, or NaN when it is none. Decoders scale 16-bit values
// by 1/32768, or (Chromium's) negative ones by 1/32768 and positive ones by the float nearest
// to 1/32767.
const INV_32767 = Math.fround(1 / 32767);
const asymmetric = (v) => {
  if (v < 0) return Number.isInteger(v * 32768) ? v * 32768 : NaN;
  const s = Math.round(v * 32767);
  return Math.fround(s * INV_32767) === v || Math.fround(s / 32767) === v ? s : NaN;
};
const symmetric = (v) => (Number.isInteger(v * 32768) && v < 1 ? v * 32768 : NaN);

function sixteenBitValues(planes) {
  for (const value of [symmetric, asymmetric]) {
    if (planes.every((p) => p.every((v) => !Number.isNaN(value(v))))) return value;
  }
  return null;
}

/**
 * The source of sound the browser decoded: planar Float32Arrays at the file's own rate. A file
 * that is lossless of 16 bits at most, at that rate, is taken as its 16-bit values, as the
 * program takes it, when every decoded value is one (else as floats).
 */
export function decodedSource(planes, sampleRate, sound) {
  const channels = planes.length;
  const lossless16 = Boolean(sound && sound.lossless && sound.bits > 0 && sound.bits <= 16 && sound.sampleRate === sampleRate);
  const value = lossless16 ? sixteenBitValues(planes) : null;
  const frames = channels ? planes[0].length : 0;
  return {
    format: sound ? sound.format : 'decoded by the browser', sampleRate, channels, roles: channels > 2 ? defaultRoles(channels) : null,
    exact: Boolean(value), frames,
    async* pieces(n) {
      for (let at = 0; at < frames; at += n) {
        const m = Math.min(n, frames - at);
        const out = value ? new Int16Array(m * channels) : new Float32Array(m * channels);
        for (let c = 0; c < channels; c++) {
          const p = planes[c];
          for (let i = 0; i < m; i++) out[i * channels + c] = value ? value(p[at + i]) : p[at + i];
        }
        yield out;
      }
    },
  };
}

export function settingsWords(s) {
  const words = s.vbr === null || s.vbr === undefined ? ['-BR', String(s.bitrate)] : [];
  if (s.mono) words.push('-MONO');
  if (s.crc) words.push('-CRC');
  return words;
}

/** The page's settings as the encoder takes them: the words, a variable bitrate's level, and
 *  an Info frame first, as the program writes it. */
export function encoderSettings(s, sampleRate, channels) {
  return { sampleRate, channels, words: settingsWords(s), info: true, vbr: s.vbr ?? null };
}

/** The final Info frame over its placeholder, the first bytes of the stream's parts: the file
 *  then tells players its length, seek table and the samples to trim for gapless playback. */
export function withInfoFrame(parts, info) {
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

/**
 * Encodes a source with the page's settings ({ bitrate, mono, crc }). start(plan) is called
 * once the encoder is made (plan: the rates, channels, what is done to the sound, the
 * encoder), progress(done, total) now and then. Returns { parts, plan }: the MP3 bytes in
 * pieces.
 */
export async function encodeSource(svs, source, settings, { start = () => {}, progress = () => {} } = {}) {
  const inRate = source.sampleRate;
  const inChannels = source.channels;
  const mixed = inChannels > 2;
  const matrix = mixed ? stereoMix(source.roles || []) : null;
  if (mixed && !matrix) {
    throw new WavError(`it has ${inChannels} channels in an arrangement svsound does not mix (it mixes up to 7.1)`);
  }
  const outChannels = mixed ? 2 : inChannels;
  const outRate = encoderRate(inRate);
  const resampled = outRate !== inRate;
  const floatPath = !source.exact || mixed || resampled;
  const enc = svs.createEncoder(encoderSettings(settings, outRate, outChannels));
  const plan = { format: source.format, inRate, outRate, inChannels, outChannels, resampled, mixed, dithered: floatPath, enc };
  try {
    start(plan);
    const resampler = resampled ? new Resampler(inRate, outRate, outChannels) : null;
    const dither = new Dither();
    const parts = [];
    const encodeFloats = (f) => { if (f.length) parts.push(enc.encode(ditherTo16(f, dither))); };
    let done = 0;
    for await (let piece of source.pieces(16 * 1152)) {
      const frames = Math.ceil(piece.length / inChannels);
      done += frames;
      if (!floatPath) {
        // At the encoder's rates 16-bit values go in as they are: the program's bytes.
        parts.push(enc.encode(piece));
      } else {
        if (piece instanceof Int16Array) piece = Float32Array.from(piece, (v) => v / 32768);
        if (mixed) piece = mixToStereo(piece, inChannels, matrix);
        if (resampler) piece = interleaved(resampler.process(planar(piece, outChannels)));
        encodeFloats(piece);
      }
      progress(done, source.frames);
    }
    if (resampler) encodeFloats(interleaved(resampler.flush()));
    parts.push(enc.flush());
    withInfoFrame(parts, enc.infoFrame());
    return { parts, plan };
  } finally {
    enc.free();
  }
}

/** What was done to the sound, in the program's words: ", resampled 22050 -> 32000 Hz". */
export function describeChanges(plan) {
  let s = '';
  if (plan.mixed) s += `, mixed from ${plan.inChannels} channels to stereo`;
  if (plan.resampled) s += `, resampled ${plan.inRate} -> ${plan.outRate} Hz`;
  return s;
}
