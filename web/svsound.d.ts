// Declarations of the svsound module: the SVsound MP3 encoder in WebAssembly.

/** MP3 bytes: a Uint8Array over an ArrayBuffer of its own (never a SharedArrayBuffer), so that
 *  it is a BlobPart on every TypeScript version (Uint8Array<ArrayBuffer> where it is generic). */
export type MP3Bytes = ReturnType<Uint8Array['slice']>;

/** The settings of an encoder. */
export interface EncoderSettings {
  /** Samples per second of each channel: 32000, 44100 or 48000 (default 44100). */
  sampleRate?: number;
  /** Interleaved channels of the input: 1 or 2 (default 2). */
  channels?: number;
  /** kbit/s, one of 32 40 48 56 64 80 96 112 128 160 192 224 256 320; 0 or absent: 128 for a
   *  two-channel stream, 64 for a one-channel stream. */
  bitrate?: number;
  /** The library's option words, one string each, read after the fields above: '-MONO',
   *  '-LEFTMONO', '-RIGHTMONO', '-SWAP', '-CRC', '-PRIVATE', '-COPYRIGHT', '-ORIGINAL', '-COPY',
   *  and a bitrate as two words, ['-BR', '192'], or one, '-192'. A word that is none throws. */
  words?: readonly string[];
  /** 'high' (default: DEFAULT_CODING), which sounds better at every bitrate (noise kept under
   *  the masking threshold, joint stereo), or 'classic', the bytes of WAVtoMP3. */
  coding?: 'classic' | 'high';
  /** A two-channel stream: 'auto' (default: joint stereo with the high coding, left/right with
   *  the classic), 'lr' plain left/right, 'joint' joint stereo (the high coding only). */
  stereo?: 'auto' | 'lr' | 'joint';
  /** A variable bitrate at level 0 (best, about 245 kbit/s on stereo music) to 9 (smallest,
   *  about 65), a mode of the high coding; null or absent: none. Excludes bitrate and abr. */
  vbr?: number | null;
  /** An average bitrate in kbit/s, 32 to 320: frames of varying size that keep the mean near it. */
  abr?: number | null;
  /** true: the stream begins with an Info frame (frame count, seek table, gapless delay and
   *  padding), whose final bytes infoFrame() gives after flush(). Default false. */
  info?: boolean;
}

/** An error of the library: the message is the library's own text. */
export class SvsoundError extends Error {
  readonly name: 'SvsoundError';
  /** The library's SVS_ERR_ code (see ERR). */
  readonly code: number;
}

/** One MP3 stream. Use it from one thread; free() releases its memory. Its fields are read-only
 *  (getters over the encoder's own state). */
export interface Encoder {
  readonly sampleRate: number;
  readonly channels: number;
  /** The bitrate in force (the default resolved). */
  readonly bitrate: number;
  /** What the channels become: 'stereo', 'swap', 'mono', 'left' or 'right'. */
  readonly mode: 'stereo' | 'swap' | 'mono' | 'left' | 'right';
  readonly crc: boolean;
  /** Channels of the stream written: 1 or 2. */
  readonly streamChannels: number;
  /** Sample frames taken so far. */
  readonly frames: number;
  /** Encodes interleaved 16-bit samples (frames * channels values); returns the MP3 bytes that
   *  fall due, often none. */
  encode(samples: Int16Array): MP3Bytes;
  /** Encodes planar floats in [-1, 1] (Web Audio's form): each becomes the 16-bit value nearest
   *  to v * 32768, halves away from zero, held within -32768..32767, NaN as 0. On a two-channel
   *  encoder right defaults to left; a one-channel encoder ignores it. */
  encodeFloat32(left: Float32Array, right?: Float32Array): MP3Bytes;
  /** Ends the stream: the samples still held, the closing frame and every frame waiting. */
  flush(): MP3Bytes;
  readonly coding: 'classic' | 'high';
  /** How the stream codes two channels: 'joint' (mid/side chosen per frame) or 'lr'. */
  readonly stereo: 'joint' | 'lr';
  /** 'cbr', 'vbr' (at vbrLevel) or 'abr' (bitrate is the mean aimed at). */
  readonly bitrateMode: 'cbr' | 'vbr' | 'abr';
  readonly vbrLevel: number | null;
  /** After flush(), with info: the final Info frame, to replace as many bytes at the start of
   *  the stream (its placeholder); empty for a stream given no samples. */
  infoFrame(): MP3Bytes;
  /** Samples (per channel) a decoder's output lags the input by (1057, the decoder's 529
   *  included); the decoded length is delay + frames + padding. */
  readonly delay: number;
  /** Samples of silence a decoder gives after the input's end; known after flush() (throws
   *  SvsoundError with ERR.STATE before). */
  readonly padding: number;
  /** Starts a new stream with the same settings: what follows gives a new encoder's bytes. */
  reset(): void;
  /** Releases the encoder; later calls throw. */
  free(): void;
}

export interface Svsound {
  /** The library's version, such as "0.2.0". */
  readonly version: string;
  /** The same as one number: MAJOR * 10000 + MINOR * 100 + PATCH (200 for 0.2.0). */
  readonly versionNumber: number;
  /** The library's text for an SVS_ERR_ code. */
  strerror(code: number): string;
  /** Makes an encoder; throws SvsoundError (code ERR.ARGUMENT) for settings that are not an
   *  object of the keys above with integers of 32 bits and words of strings, and for settings
   *  the library refuses (its code). */
  createEncoder(settings?: EncoderSettings): Encoder;
  readonly SvsoundError: typeof SvsoundError;
  readonly ERR: typeof ERR;
}

export interface LoadOptions {
  /** The .wasm file's bytes, its compiled module, or the URL to fetch it from (a bundle's own
   *  copy: `import wasm from 'svsound/svsound_core.wasm'` with esbuild's --loader:.wasm=file);
   *  otherwise svsound_core.wasm is fetched from beside the module (read from disk in Node). */
  wasm?: BufferSource | WebAssembly.Module | URL | string;
}

/** The coding createEncoder uses when none is given. */
export const DEFAULT_CODING: 'classic' | 'high';

/** Sample frames of one MP3 frame. */
export const FRAME_SAMPLES: 1152;

export const ERR: Readonly<{
  INPUT: 1; SAMPLE_RATE: 2; BITRATE: 3; PRIORITY: 4; OUTPUT_OPEN: 5; WRITE: 6; TOO_LONG: 7;
  SAME_FILE: 8; ENCODER: 9; BUSY: 10; CHANNELS: 11; ARGUMENT: 12; STATE: 13; BUFFER: 14;
}>;

/** Loads the module; every call gives an instance of its own. */
export default function createSvsound(options?: LoadOptions): Promise<Svsound>;
