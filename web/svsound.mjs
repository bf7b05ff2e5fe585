// SVsound for JavaScript: the library's streaming encoder, built for WebAssembly, behind a small
// object interface. The same module runs in pages and in workers (module workers included), and
// in Node through svsound-node.mjs, which reads the .wasm file for it (the package's "node"
// export); for the same samples and settings it gives the bytes the native svsound gives.
//
//   import createSvsound from 'svsound';
//   const svs = await createSvsound();
//   const enc = svs.createEncoder({ sampleRate: 48000, channels: 2, bitrate: 128, words: ['-CRC'] });
//   const a = enc.encode(int16Interleaved);  // Uint8Array of MP3 bytes (often empty)
//   const b = enc.flush();                   // the rest, the closing frame included
//   svs.createEncoder({ coding: 'classic' });  // the bytes of WAVtoMP3 (the default is 'high')
//   enc.free();
//   const v2 = svs.createEncoder({ vbr: 2, info: true }); // variable bitrate, an Info frame first
import createSvsoundCore from './svsound_core.mjs';

// Codes of the library (include/svsound.h).
export const ERR = Object.freeze({
  INPUT: 1, SAMPLE_RATE: 2, BITRATE: 3, PRIORITY: 4, OUTPUT_OPEN: 5, WRITE: 6, TOO_LONG: 7,
  SAME_FILE: 8, ENCODER: 9, BUSY: 10, CHANNELS: 11, ARGUMENT: 12, STATE: 13, BUFFER: 14,
});
export const FRAME_SAMPLES = 1152;
const FRAME_BOUND = 2048;
const FLUSH_BOUND = 6144;
const INFO_FRAME_BOUND = 1440;

// The settings record: sixteen ints, in the order of SvsSettings.
const SETTINGS_INTS = 16;
const S_RATE = 0, S_CHANNELS = 1, S_BITRATE = 2, S_MODE = 3, S_CRC = 4, S_CODING = 10, S_STEREO = 11;
const S_INFO = 12, S_VBR = 13, S_VBR_LEVEL = 14;
const MODE_NAMES = ['stereo', 'swap', 'mono', 'left', 'right'];
// The codings (SVS_CODING_) and the stereo choices of a two-channel stream (SVS_STEREO_).
const CODING_NAMES = ['classic', 'high'];
const STEREO_NAMES = ['auto', 'lr', 'joint'];
/** The coding when none is asked for: the high one, which sounds better at every bitrate. */
export const DEFAULT_CODING = 'high';
// The bitrate modes (SvsSettings.vbr).
const SVS_VBR = 1, SVS_ABR = 2;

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
  if (typeof source === 'string' || source instanceof URL) return fetchWasm(source);
  if (source) return WebAssembly.compile(source);
  // Written out here, so that bundlers that follow new URL(..., import.meta.url) (webpack, Vite,
  // Parcel) emit the .wasm file beside their bundle; esbuild's users import
  // 'svsound/svsound_core.wasm' with --loader:.wasm=file and pass its URL as options.wasm.
  const url = new URL('./svsound_core.wasm', import.meta.url);
  if (isNode && url.protocol === 'file:') {
    return Promise.reject(new Error("svsound: in Node, import 'svsound' (its Node loader, svsound-node.mjs) " +
                                    'or pass the .wasm file\'s bytes as options.wasm'));
  }
  return fetchWasm(url);
}

function fetchWasm(url) {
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
 * Loads the module. options.wasm may hold the .wasm file's bytes, a compiled WebAssembly.Module
 * or the URL to fetch it from, for hosts and bundles that place it their own way; otherwise it
 * is fetched from beside this file.
 */
export default async function createSvsound(options = {}) {
  if (options === null || typeof options !== 'object') {
    throw new SvsoundError(ERR.ARGUMENT, `createSvsound: options must be an object, not ${describe(options)}`);
  }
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

// A setting refused by its check, with what is wrong in a user's words; createEncoder makes it
// an SvsoundError.
class Refusal {
  constructor(detail) {
    this.detail = detail;
  }
}

// What a value is, in an error's words: null, an array, the string "x", a number (12.5)...
function describe(v) {
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'an array';
  if (typeof v === 'string') return `the string ${JSON.stringify(v.length > 40 ? v.slice(0, 40) + '...' : v)}`;
  if (typeof v === 'number') return `${v}`;
  if (typeof v === 'object') return 'an object';
  return `a ${typeof v}`;
}

// The settings of createEncoder: for each key its default, the check that gives its value or
// throws (with the key's name), and where the value goes in the settings record. They are applied
// in this order, the words last, as on a command line. A new setting is one line here.
const SETTINGS = {
  sampleRate: { value: 44100, check: int32, apply: field(S_RATE) },
  channels: { value: 2, check: int32, apply: field(S_CHANNELS) },
  bitrate: { value: 0, check: int32, apply: field(S_BITRATE) },
  coding: { value: DEFAULT_CODING, check: oneOf(CODING_NAMES), apply: named(S_CODING, CODING_NAMES) },
  stereo: { value: 'auto', check: oneOf(STEREO_NAMES), apply: named(S_STEREO, STEREO_NAMES) },
  // A variable bitrate's level, or an average's kbit/s; null: a constant bitrate.
  vbr: { value: null, check: orNull(int32), apply: (api, rec, v) => { if (v !== null) { field(S_VBR)(api, rec, SVS_VBR); field(S_VBR_LEVEL)(api, rec, v); } } },
  abr: { value: null, check: orNull(int32), apply: (api, rec, v) => { if (v !== null) { field(S_VBR)(api, rec, SVS_ABR); field(S_BITRATE)(api, rec, v); } } },
  info: { value: false, check: flag, apply: (api, rec, v) => field(S_INFO)(api, rec, v ? 1 : 0) },
  words: { value: [], check: wordList, apply: (api, rec, words) => api.parseWords(rec, words) },
};

function orNull(check) {
  return (name, v) => (v === null ? null : check(name, v));
}

function flag(name, v) {
  if (typeof v !== 'boolean') throw new Refusal(`${name} must be true or false, not ${describe(v)}`);
  return v;
}

const INT32_MIN = -(2 ** 31);
const INT32_MAX = 2 ** 31 - 1;

// The settings record holds C ints: a number outside them would wrap, never be refused.
function int32(name, v) {
  if (typeof v !== 'number' || !Number.isInteger(v)) throw new Refusal(`${name} must be an integer, not ${describe(v)}`);
  if (v < INT32_MIN || v > INT32_MAX) throw new Refusal(`${name} is out of range: ${v} is not a 32-bit integer`);
  return v;
}

// Strings alone, each without a NUL (a C string would end there).
function wordList(name, v) {
  if (!Array.isArray(v)) throw new Refusal(`${name} must be an array of strings, such as ['-BR', '192'], not ${describe(v)}`);
  v.forEach((w, i) => {
    if (typeof w !== 'string') throw new Refusal(`${name}[${i}] must be a string, not ${describe(w)}`);
    if (w.includes('\0')) throw new Refusal(`${name}[${i}] holds a NUL character`);
  });
  return v.slice();
}

function field(index) {
  return (api, rec, v) => { api.heap32()[(rec >> 2) + index] = v; };
}

// One of names, held in the record as its place in them.
function oneOf(names) {
  return (name, v) => {
    if (!names.includes(v)) throw new Refusal(`${name} must be one of ${names.map((n) => `'${n}'`).join(', ')}, not ${describe(v)}`);
    return v;
  };
}
function named(index, names) {
  return (api, rec, v) => { api.heap32()[(rec >> 2) + index] = names.indexOf(v); };
}

// The settings given, checked against the table: an object with known keys alone.
function checkSettings(settings) {
  if (settings === undefined) settings = {};
  if (settings === null || typeof settings !== 'object' || Array.isArray(settings)) {
    throw new Refusal(`settings must be an object, not ${describe(settings)}`);
  }
  for (const key of Object.keys(settings)) {
    if (Object.prototype.hasOwnProperty.call(SETTINGS, key)) continue;
    const near = Object.keys(SETTINGS).find((k) => k.toLowerCase() === key.toLowerCase());
    throw new Refusal(near ? `unknown setting ${JSON.stringify(key)} (did you mean ${JSON.stringify(near)}?)`
                           : `unknown setting ${JSON.stringify(key)} (the settings are ${Object.keys(SETTINGS).join(', ')})`);
  }
  const values = {};
  for (const [key, { value, check }] of Object.entries(SETTINGS)) {
    values[key] = settings[key] === undefined ? value : check(key, settings[key]);
  }
  if ((values.vbr !== null) + (values.abr !== null) + (values.bitrate !== 0) > 1) {
    throw new Refusal('bitrate, vbr and abr exclude each other');
  }
  return values;
}

function makeApi(core) {
  const heapU8 = () => core.HEAPU8;
  const heap32 = () => core.HEAP32;
  const strerror = (code) => core.UTF8ToString(core._svs_strerror(code));
  const fail = (code, detail) =>
    new SvsoundError(code, detail ? `${strerror(code)} (${detail})` : strerror(code));

  // Reads the option words into the settings record at ptr; throws for a word that is none.
  function parseWords(ptr, words) {
    if (words.length === 0) return;
    const encoded = words.map((w) => new TextEncoder().encode(w));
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
      if (read < words.length) throw fail(ERR.ARGUMENT, `not an option word: ${JSON.stringify(words[read])}`);
    } finally {
      core._free(table);
    }
  }
  const api = { heap32, parseWords };

  function createEncoder(settings) {
    let values;
    try {
      values = checkSettings(settings);
    } catch (e) {
      // In JavaScript's words alone: the library's text for its code speaks of C's pointers.
      if (e instanceof Refusal) throw new SvsoundError(ERR.ARGUMENT, `createEncoder: ${e.detail}`);
      throw e;
    }
    const rec = core._malloc(4 * SETTINGS_INTS);
    if (!rec) throw fail(ERR.ENCODER);
    let handle = 0;
    let read;
    try {
      core._svs_settings_init(rec);
      for (const [key, { apply }] of Object.entries(SETTINGS)) apply(api, rec, values[key]);
      read = Array.from(heap32().subarray(rec >> 2, (rec >> 2) + S_VBR_LEVEL + 1));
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
    versionNumber: core._svs_version_number(),
    strerror,
    createEncoder,
    SvsoundError,
    ERR,
  });
}

// An encoder's settings and count are its own: read through getters, never assigned from outside.
class Encoder {
  #core;
  #handle;
  #fail;
  #pcm = 0;
  #out = 0;
  #outSize = 0;
  #settings;
  #frames = 0;

  constructor(core, handle, record, fail) {
    this.#core = core;
    this.#handle = handle;
    this.#fail = fail;
    const [sampleRate, channels, bitrate, mode, crc] = record;
    const vbr = record[S_VBR], level = record[S_VBR_LEVEL];
    // Variable and average bitrates are modes of the high coding.
    const coding = vbr ? 1 : record[S_CODING], stereo = record[S_STEREO];
    const streamChannels = channels === 1 || mode >= 2 ? 1 : 2;
    // The settings in force, the option words applied.
    this.#settings = Object.freeze({
      sampleRate,
      channels,
      bitrate: bitrate || (streamChannels === 2 ? 128 : 64),
      mode: MODE_NAMES[mode] || 'stereo',
      crc: crc !== 0,
      coding: CODING_NAMES[coding],
      // 'joint' when a two-channel stream is coded in joint stereo, else 'lr'.
      stereo: streamChannels === 2 && coding === 1 && stereo !== 1 ? 'joint' : 'lr',
      bitrateMode: vbr === SVS_VBR ? 'vbr' : vbr === SVS_ABR ? 'abr' : 'cbr',
      vbrLevel: vbr === SVS_VBR ? level : null,
      streamChannels,
    });
    // One piece of input (4-byte floats at most) and room for its bytes, allocated once.
    this.#pcm = core._malloc(PIECE_FRAMES * channels * 4);
    this.#outSize = Math.max(FLUSH_BOUND, (Math.ceil(PIECE_FRAMES / FRAME_SAMPLES) + 1) * FRAME_BOUND) + INFO_FRAME_BOUND;
    this.#out = core._malloc(this.#outSize);
    if (!this.#pcm || !this.#out) {
      this.free();
      throw fail(ERR.ENCODER);
    }
  }

  get sampleRate() { return this.#settings.sampleRate; }
  get channels() { return this.#settings.channels; }
  /** The bitrate in force (the default resolved). */
  get bitrate() { return this.#settings.bitrate; }
  get mode() { return this.#settings.mode; }
  get crc() { return this.#settings.crc; }
  get coding() { return this.#settings.coding; }
  /** 'joint' when a two-channel stream is coded in joint stereo, else 'lr'. */
  get stereo() { return this.#settings.stereo; }
  get streamChannels() { return this.#settings.streamChannels; }
  /** 'classic' or 'high'. */
  get coding() { return this.#settings.coding; }
  /** 'joint' or 'lr'. */
  get stereo() { return this.#settings.stereo; }
  /** 'cbr', 'vbr' (at vbrLevel) or 'abr' (bitrate the mean aimed at). */
  get bitrateMode() { return this.#settings.bitrateMode; }
  get vbrLevel() { return this.#settings.vbrLevel; }
  /** Sample frames taken so far. */
  get frames() { return this.#frames; }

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
      this.#frames += n;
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

  /** Samples (per channel) a decoder's output lags the input by: 1057. */
  get delay() {
    this.#live();
    return this.#core._svs_encoder_delay(this.#handle);
  }

  /** Samples of silence a decoder gives after the input's end; known after flush(). */
  get padding() {
    this.#live();
    const n = this.#core._svs_encoder_padding(this.#handle);
    if (n < 0) throw this.#fail(-n);
    return n;
  }

  /** Starts a new stream with the same settings; what follows is a new encoder's bytes. */
  reset() {
    this.#live();
    const n = this.#core._svs_encoder_reset(this.#handle);
    if (n < 0) throw this.#fail(-n);
    this.#frames = 0;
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
