// SVsound for JavaScript: the library's streaming encoder, built for WebAssembly, behind a small
// object interface. The same module runs in pages, in workers (module workers included) and in
// Node; for the same samples and settings it gives the bytes the native svsound gives.
//
//   import createSvsound from 'svsound';
//   const svs = await createSvsound();
//   const enc = svs.createEncoder({ sampleRate: 48000, channels: 2, bitrate: 128, words: ['-CRC'] });
//   const hq = svs.createEncoder({ coding: 'high' });  // the coding that sounds better
//   const a = enc.encode(int16Interleaved);  // Uint8Array of MP3 bytes (often empty)
//   const b = enc.flush();                   // the rest, the closing frame included
//   enc.free();
import createSvsoundCore from './svsound_core.mjs';

// Codes of the library (include/svsound.h).
export const ERR = Object.freeze({
  INPUT: 1, SAMPLE_RATE: 2, BITRATE: 3, PRIORITY: 4, OUTPUT_OPEN: 5, WRITE: 6, TOO_LONG: 7,
  SAME_FILE: 8, ENCODER: 9, BUSY: 10, CHANNELS: 11, ARGUMENT: 12, STATE: 13, BUFFER: 14,
});
export const FRAME_SAMPLES = 1152;
const FRAME_BOUND = 2048;
const FLUSH_BOUND = 4096;
const INFO_FRAME_BOUND = 1440;

// The settings record: sixteen ints, in the order of SvsSettings.
const SETTINGS_INTS = 16;
const S_RATE = 0, S_CHANNELS = 1, S_BITRATE = 2, S_MODE = 3, S_CRC = 4, S_CODING = 10, S_STEREO = 11;
const S_INFO = 12, S_VBR = 13, S_VBR_LEVEL = 14;
const SVS_VBR = 1, SVS_ABR = 2;
const MODE_NAMES = ['stereo', 'swap', 'mono', 'left', 'right'];
// The codings (SVS_CODING_) and the stereo choices of a two-channel stream (SVS_STEREO_).
const CODING_NAMES = ['classic', 'high'];
const STEREO_NAMES = ['auto', 'lr', 'joint'];
/** The coding when none is asked for. */
export const DEFAULT_CODING = 'classic';

// The samples pass through the heap in pieces of this many sample frames, so that an encoder
// holds a fixed amount of memory whatever the length of a call's input.
const PIECE_FRAMES = 16 * FRAME_SAMPLES;

/** An error of the library: message is the library's own text, code its SVS_ERR_ code. */
export class SvsoundError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'SvsoundError';
    this.code = code;
  }
}

const isNode = typeof process === 'object' && typeof process.versions === 'object' &&
  typeof process.versions.node === 'string' && typeof window === 'undefined';

// The compiled module is made once per realm and shared by every instance of it.
let compiled = null;
function compileWasm(source) {
  if (source instanceof WebAssembly.Module) return Promise.resolve(source);
  if (source) return WebAssembly.compile(source);
  const url = new URL('./svsound_core.wasm', import.meta.url);
  if (isNode) {
    // Hidden from bundlers, which need not resolve a Node module for a page.
    return import(/* webpackIgnore: true */ /* @vite-ignore */ 'node:fs/promises')
      .then((fs) => fs.readFile(url)).then((bytes) => WebAssembly.compile(bytes));
  }
  return fetch(url).then((response) => {
    if (!response.ok) throw new Error(`svsound: cannot load ${url} (${response.status})`);
    if (typeof WebAssembly.compileStreaming === 'function' &&
        (response.headers.get('content-type') || '').startsWith('application/wasm')) {
      return WebAssembly.compileStreaming(response);
    }
    return response.arrayBuffer().then((bytes) => WebAssembly.compile(bytes));
  });
}

/**
 * Loads the module. options.wasm may hold the .wasm file's bytes or a compiled
 * WebAssembly.Module, for hosts that load it their own way; otherwise it is read from beside
 * this file.
 */
export default async function createSvsound(options = {}) {
  let module;
  if (options.wasm) {
    module = await compileWasm(options.wasm);
  } else {
    if (!compiled) compiled = compileWasm(null).catch((e) => { compiled = null; throw e; });
    module = await compiled;
  }
  const core = await createSvsoundCore({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
      return {};
    },
    print: () => {},
    printErr: () => {},
  });
  return makeApi(core);
}

function makeApi(core) {
  const heapU8 = () => core.HEAPU8;
  const heap32 = () => core.HEAP32;
  const strerror = (code) => core.UTF8ToString(core._svs_strerror(code));
  const fail = (code, detail) =>
    new SvsoundError(code, detail ? `${strerror(code)} (${detail})` : strerror(code));

  // Reads the option words into the settings record at ptr; throws for a word that is none.
  function parseWords(ptr, words) {
    if (!Array.isArray(words)) throw fail(ERR.ARGUMENT, 'words must be an array of strings');
    if (words.length === 0) return;
    const encoded = words.map((w) => new TextEncoder().encode(String(w)));
    const total = encoded.reduce((n, b) => n + b.length + 1, 0);
    const table = core._malloc(4 * words.length + total);
    if (!table) throw fail(ERR.ENCODER);
    try {
      let at = table + 4 * words.length;
      encoded.forEach((bytes, i) => {
        heap32()[(table >> 2) + i] = at;
        heapU8().set(bytes, at);
        heapU8()[at + bytes.length] = 0;
        at += bytes.length + 1;
      });
      const read = core._svs_settings_parse(ptr, words.length, table);
      if (read < 0) throw fail(-read);
      if (read < words.length) throw fail(ERR.ARGUMENT, `not an option word: ${JSON.stringify(String(words[read]))}`);
    } finally {
      core._free(table);
    }
  }

  function createEncoder(settings = {}) {
    const { sampleRate = 44100, channels = 2, bitrate = 0, words = [], coding = DEFAULT_CODING, stereo = 'auto' } = settings;
    const { info = false, vbr = null, abr = null } = settings;
    for (const [name, value] of [['sampleRate', sampleRate], ['channels', channels], ['bitrate', bitrate],
      ['vbr', vbr ?? 0], ['abr', abr ?? 0]]) {
      if (!Number.isInteger(value)) throw fail(ERR.ARGUMENT, `${name} must be an integer`);
    }
    if ((vbr !== null) + (abr !== null) + (bitrate !== 0) > 1) {
      throw fail(ERR.ARGUMENT, 'bitrate, vbr and abr exclude each other');
    }
    if (!CODING_NAMES.includes(coding)) throw fail(ERR.ARGUMENT, `coding must be one of ${CODING_NAMES.join(', ')}`);
    if (!STEREO_NAMES.includes(stereo)) throw fail(ERR.ARGUMENT, `stereo must be one of ${STEREO_NAMES.join(', ')}`);
    const rec = core._malloc(4 * SETTINGS_INTS);
    if (!rec) throw fail(ERR.ENCODER);
    let handle = 0;
    let read;
    try {
      core._svs_settings_init(rec);
      const s = heap32();
      s[(rec >> 2) + S_RATE] = sampleRate;
      s[(rec >> 2) + S_CHANNELS] = channels;
      s[(rec >> 2) + S_BITRATE] = bitrate;
      s[(rec >> 2) + S_INFO] = info ? 1 : 0;
      if (vbr !== null) {
        s[(rec >> 2) + S_VBR] = SVS_VBR;
        s[(rec >> 2) + S_VBR_LEVEL] = vbr;
      } else if (abr !== null) {
        s[(rec >> 2) + S_VBR] = SVS_ABR;
        s[(rec >> 2) + S_BITRATE] = abr;
      }
      parseWords(rec, words); // the words come after the fields, as on a command line
      heap32()[(rec >> 2) + S_CODING] = CODING_NAMES.indexOf(coding);
      heap32()[(rec >> 2) + S_STEREO] = STEREO_NAMES.indexOf(stereo);
      read = Array.from(heap32().subarray(rec >> 2, (rec >> 2) + S_STEREO + 1));
      read.push(heap32()[(rec >> 2) + S_VBR], heap32()[(rec >> 2) + S_VBR_LEVEL]);
      const err = core._malloc(4);
      if (!err) throw fail(ERR.ENCODER);
      handle = core._svs_encoder_create(rec, err);
      const code = heap32()[err >> 2];
      core._free(err);
      if (!handle) throw fail(code || ERR.ENCODER);
    } finally {
      core._free(rec);
    }
    return new Encoder(core, handle, read, fail);
  }

  return Object.freeze({
    version: core.UTF8ToString(core._svs_version()),
    strerror,
    createEncoder,
    SvsoundError,
    ERR,
  });
}

class Encoder {
  #core;
  #handle;
  #fail;
  #pcm = 0;
  #out = 0;
  #outSize = 0;

  constructor(core, handle, record, fail) {
    this.#core = core;
    this.#handle = handle;
    this.#fail = fail;
    const [sampleRate, channels, bitrate, mode, crc] = record;
    const vbr = record[S_STEREO + 1], level = record[S_STEREO + 2];
    // Variable and average bitrates are modes of the high coding.
    const coding = vbr ? 1 : record[S_CODING], stereo = record[S_STEREO];
    const streamChannels = channels === 1 || mode >= 2 ? 1 : 2;
    /** The settings in force, the option words applied. */
    this.sampleRate = sampleRate;
    this.channels = channels;
    this.bitrate = bitrate || (streamChannels === 2 ? 128 : 64);
    this.mode = MODE_NAMES[mode] || 'stereo';
    this.crc = crc !== 0;
    this.coding = CODING_NAMES[coding];
    /** 'joint' when a two-channel stream is coded in joint stereo, else 'lr'. */
    this.stereo = streamChannels === 2 && coding === 1 && stereo !== 1 ? 'joint' : 'lr';
    this.streamChannels = streamChannels;
    /** 'cbr', 'vbr' (at vbrLevel) or 'abr' (bitrate the mean). */
    this.bitrateMode = vbr === SVS_VBR ? 'vbr' : vbr === SVS_ABR ? 'abr' : 'cbr';
    this.vbrLevel = vbr === SVS_VBR ? level : null;
    /** Sample frames taken so far. */
    this.frames = 0;
    // One piece of input (4-byte floats at most) and room for its bytes, allocated once.
    this.#pcm = core._malloc(PIECE_FRAMES * channels * 4);
    this.#outSize = Math.max(FLUSH_BOUND, (Math.ceil(PIECE_FRAMES / FRAME_SAMPLES) + 1) * FRAME_BOUND) + INFO_FRAME_BOUND;
    this.#out = core._malloc(this.#outSize);
    if (!this.#pcm || !this.#out) {
      this.free();
      throw fail(ERR.ENCODER);
    }
  }

  #live() {
    if (!this.#handle) throw this.#fail(ERR.STATE, 'the encoder has been freed');
  }

  // Runs call(frames) over pieces of count frames, after fill(offset, frames) has put each
  // piece into the heap; returns the bytes of all the pieces.
  #pieces(count, fill, call) {
    const parts = [];
    let length = 0;
    for (let done = 0; done < count; ) {
      const n = Math.min(PIECE_FRAMES, count - done);
      fill(done, n);
      const got = call(n);
      if (got < 0) throw this.#fail(-got);
      if (got > 0) {
        parts.push(this.#core.HEAPU8.slice(this.#out, this.#out + got));
        length += got;
      }
      done += n;
      this.frames += n;
    }
    if (parts.length === 1) return parts[0];
    const all = new Uint8Array(length);
    let at = 0;
    for (const p of parts) {
      all.set(p, at);
      at += p.length;
    }
    return all;
  }

  /** Encodes interleaved 16-bit samples (an Int16Array of frames * channels values). */
  encode(samples) {
    this.#live();
    if (!(samples instanceof Int16Array)) throw this.#fail(ERR.ARGUMENT, 'samples must be an Int16Array');
    const ch = this.channels;
    if (samples.length % ch !== 0) throw this.#fail(ERR.ARGUMENT, `the sample count is not a multiple of ${ch}`);
    const core = this.#core;
    return this.#pieces(samples.length / ch,
      (from, n) => core.HEAP16.set(samples.subarray(from * ch, (from + n) * ch), this.#pcm >> 1),
      (n) => core._svs_encode(this.#handle, this.#pcm, n, this.#out, this.#outSize));
  }

  /**
   * Encodes planar floats in [-1, 1] as Web Audio gives them: left and right Float32Arrays of
   * the same length (right is left again when omitted on a two-channel encoder, and ignored on
   * a one-channel one). Each value becomes the 16-bit value nearest to v * 32768.
   */
  encodeFloat32(left, right) {
    this.#live();
    const ch = this.channels;
    if (!(left instanceof Float32Array)) throw this.#fail(ERR.ARGUMENT, 'left must be a Float32Array');
    if (ch === 2 && right === undefined) right = left;
    if (ch === 2 && !(right instanceof Float32Array)) throw this.#fail(ERR.ARGUMENT, 'right must be a Float32Array');
    if (ch === 2 && right.length !== left.length) throw this.#fail(ERR.ARGUMENT, 'left and right differ in length');
    const core = this.#core;
    return this.#pieces(left.length, (from, n) => {
      const heap = core.HEAPF32;
      const base = this.#pcm >> 2;
      if (ch === 1) {
        heap.set(left.subarray(from, from + n), base);
      } else {
        for (let i = 0, j = base; i < n; i++, j += 2) {
          heap[j] = left[from + i];
          heap[j + 1] = right[from + i];
        }
      }
    }, (n) => core._svs_encode_float(this.#handle, this.#pcm, n, this.#out, this.#outSize));
  }

  /** Ends the stream: the samples still held, the closing frame and every frame waiting. */
  flush() {
    this.#live();
    const got = this.#core._svs_flush(this.#handle, this.#out, this.#outSize);
    if (got < 0) throw this.#fail(-got);
    return this.#core.HEAPU8.slice(this.#out, this.#out + got);
  }

  /**
   * The final Info frame of an encoder made with info: true, after flush(): as many bytes as
   * the stream's first frame (its placeholder), to be put in their place in a file. Empty for a
   * stream given no samples; throws (ERR.STATE) before the flush or without info.
   */
  infoFrame() {
    this.#live();
    const got = this.#core._svs_info_frame(this.#handle, this.#out, this.#outSize);
    if (got < 0) throw this.#fail(-got);
    return this.#core.HEAPU8.slice(this.#out, this.#out + got);
  }

  /** Releases the encoder's memory; later calls throw. Calling it again does nothing. */
  free() {
    const core = this.#core;
    if (this.#handle) core._svs_encoder_free(this.#handle);
    if (this.#pcm) core._free(this.#pcm);
    if (this.#out) core._free(this.#out);
    this.#handle = 0;
    this.#pcm = 0;
    this.#out = 0;
  }
}
