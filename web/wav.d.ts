// Declarations of svsound/wav: WAV files read in pieces from a Blob (a File of a page, or a
// Blob in Node), with the native program's rules: PCM of 8 to 32 bits, floats of 32 or 64 bits,
// any number of channels (EXTENSIBLE included).

/** A file that is no WAV file this reader takes: the message says why. */
export class WavError extends Error {
  readonly name: 'WavError';
  /** The file is no RIFF WAVE file at all (another decoder may take it). */
  readonly notWav: boolean;
  /** A WAV file of an encoding this reader does not take (A-law, ADPCM...). */
  readonly unsupported: boolean;
  /** The rate its format chunk gives, when it has one (0 otherwise). */
  readonly sampleRate: number;
}

/** The role of a channel in the mix to stereo. */
export const ROLE: Readonly<{
  LEFT: 0; RIGHT: 1; CENTER: 2; MONO: 3; SURROUND_LEFT: 4; SURROUND_RIGHT: 5; BACK_CENTER: 6; LFE: 7; OTHER: 8;
}>;

/** The roles of channels counted in the usual order (WAV's); empty beyond eight. */
export function defaultRoles(channels: number): number[];

/** What openWav found: the format and where the sound data lies. */
export interface WavInfo {
  sampleRate: number;
  channels: number;
  /** 8, 16, 24 or 32 for PCM; 32 or 64 for floats. */
  bits: number;
  /** Floating-point samples. */
  float: boolean;
  /** PCM of 8 or 16 bits in one or two channels: readWav reads it as 16-bit values. */
  plain: boolean;
  /** Offset and length of the sound data in the file, in bytes. */
  dataOffset: number;
  dataBytes: number;
  /** Sample frames (in a plain file a pair cut short by the end counts, completed with silence). */
  frames: number;
  /** For more than two channels, the role of each (ROLE); null otherwise. */
  roles: number[] | null;
}

/** Reads the header; throws WavError for a file this reader does not take. */
export function openWav(blob: Blob): Promise<WavInfo>;

/** Yields the samples of a plain file as interleaved Int16Arrays of up to framesPerPiece sample
 *  frames each (default 65536; whole frames, the last piece may be shorter), ready for
 *  Encoder.encode; throws WavError for any other file. dropLone leaves out a last value cut off
 *  from its pair. */
export function readWav(blob: Blob, info: WavInfo, framesPerPiece?: number, options?: { dropLone?: boolean }):
  AsyncGenerator<ReturnType<Int16Array['slice']>, void, unknown>;

/** Yields the samples of any file openWav takes as interleaved Float32Arrays in [-1, 1] (floats
 *  as they are), whole sample frames, with the values the native program reads. */
export function readWavFloat(blob: Blob, info: WavInfo, framesPerPiece?: number):
  AsyncGenerator<ReturnType<Float32Array['slice']>, void, unknown>;
