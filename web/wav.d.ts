// Declarations of svsound/wav: WAV files read in pieces from a Blob (a File of a page, or a
// Blob in Node), with the native reader's rules (PCM, 8 or 16 bits, one or two channels).

/** A file that is no WAV file this reader takes: the message says why. */
export class WavError extends Error {
  readonly name: 'WavError';
}

/** What openWav found: the format and where the sound data lies. */
export interface WavInfo {
  sampleRate: number;
  channels: number;
  /** 8 or 16. */
  bits: number;
  /** Offset and length of the sound data in the file, in bytes. */
  dataOffset: number;
  dataBytes: number;
  /** Sample frames (a pair cut short by the end counts, completed with silence). */
  frames: number;
}

/** Reads the header; throws WavError for a file this reader does not take. */
export function openWav(blob: Blob): Promise<WavInfo>;

/** Yields the samples as interleaved Int16Arrays of up to framesPerPiece sample frames each
 *  (default 65536; whole frames, the last piece may be shorter), ready for Encoder.encode. */
export function readWav(blob: Blob, info: WavInfo, framesPerPiece?: number):
  AsyncGenerator<ReturnType<Int16Array['slice']>, void, unknown>;
