// Declarations of the svsound module: the SVsound MP3 encoder in WebAssembly.

/** The settings of an encoder. */
export interface EncoderSettings {
  /** Samples per second of each channel: 32000, 44100 or 48000 (default 44100). */
  sampleRate?: number;
  /** Interleaved channels of the input: 1 or 2 (default 2). */
  channels?: number;
  /** kbit/s, one of 32 40 48 56 64 80 96 112 128 160 192 224 256 320; 0 or absent: 128 for a
   *  two-channel stream, 64 for a one-channel stream. */
  bitrate?: number;
  /** The library's option words, read after the fields above: '-MONO', '-LEFTMONO',
   *  '-RIGHTMONO', '-SWAP', '-CRC', '-PRIVATE', '-COPYRIGHT', '-ORIGINAL', '-COPY',
   *  '-BR', '192' or '-192'. A word that is none throws. */
  words?: string[];
  /** 'classic' (default: DEFAULT_CODING), the bytes of WAVtoMP3, or 'high', which sounds better
   *  at every bitrate (noise kept under the masking threshold, joint stereo). */
  coding?: 'classic' | 'high';
  /** A two-channel stream: 'auto' (default: joint stereo with the high coding, left/right with
   *  the classic), 'lr' plain left/right, 'joint' joint stereo (the high coding only). */
  stereo?: 'auto' | 'lr' | 'joint';
  /** A variable bitrate at level 0 (best, about 245 kbit/s on stereo music) to 9 (smallest,
   *  about 65); excludes bitrate and abr. */
  vbr?: number;
  /** An average bitrate in kbit/s, 32 to 320: frames of varying size that keep the mean near it. */
  abr?: number;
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

/** One MP3 stream. Use it from one thread; free() releases its memory. */
export interface Encoder {
  readonly sampleRate: number;
  readonly channels: number;
  /** The bitrate in force (the default resolved). */
  readonly bitrate: number;
  /** What the channels become: 'stereo', 'swap', 'mono', 'left' or 'right'. */
  readonly mode: 'stereo' | 'swap' | 'mono' | 'left' | 'right';
  readonly crc: boolean;
  readonly coding: 'classic' | 'high';
  /** How the stream codes two channels: 'joint' (mid/side chosen per frame) or 'lr'. */
  readonly stereo: 'joint' | 'lr';
  /** Channels of the stream written: 1 or 2. */
  readonly streamChannels: number;
  /** Sample frames taken so far. */
  readonly frames: number;
  /** Encodes interleaved 16-bit samples (frames * channels values); returns the MP3 bytes that
   *  fall due, often none. */
  encode(samples: Int16Array): Uint8Array;
  /** Encodes planar floats in [-1, 1] (Web Audio's form): each becomes the 16-bit value nearest
   *  to v * 32768, halves away from zero, held within -32768..32767, NaN as 0. On a two-channel
   *  encoder right defaults to left; a one-channel encoder ignores it. */
  encodeFloat32(left: Float32Array, right?: Float32Array): Uint8Array;
  /** Ends the stream: the samples still held, the closing frame and every frame waiting. */
  flush(): Uint8Array;
  /** 'cbr', 'vbr' (at vbrLevel) or 'abr' (bitrate is the mean aimed at). */
  readonly bitrateMode: 'cbr' | 'vbr' | 'abr';
  readonly vbrLevel: number | null;
  /** After flush(), with info: the final Info frame, to replace as many bytes at the start of
   *  the stream (its placeholder); empty for a stream given no samples. */
  infoFrame(): Uint8Array;
  /** Releases the encoder; later calls throw. */
  free(): void;
}

export interface Svsound {
  /** The library's version, such as "0.2.0". */
  readonly version: string;
  /** The library's text for an SVS_ERR_ code. */
  strerror(code: number): string;
  /** Makes an encoder; throws SvsoundError for settings the library refuses. */
  createEncoder(settings?: EncoderSettings): Encoder;
  readonly SvsoundError: typeof SvsoundError;
  readonly ERR: typeof ERR;
}

export interface LoadOptions {
  /** The .wasm file's bytes or its compiled module, for hosts that load it themselves;
   *  otherwise svsound_core.wasm is read from beside the module. */
  wasm?: BufferSource | WebAssembly.Module;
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
