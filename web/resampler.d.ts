// Declarations of svsound/resampler: a streaming sample-rate converter (Kaiser-windowed sinc)
// for inputs at rates the encoder does not take, planar Float32Arrays in and out.

/** The encoder's rate for an input rate, as the native program picks it: the rate itself when
 *  it is 32000, 44100 or 48000, else the nearest of the three above it, 48000 at most. */
export function encoderRate(rate: number): 32000 | 44100 | 48000;

export class Resampler {
  constructor(inRate: number, outRate: number, channels: number);
  readonly inRate: number;
  readonly outRate: number;
  readonly channels: number;
  /** Takes one block (one Float32Array per channel, of one length); returns the output due,
   *  one Float32Array per channel, often shorter or longer than the block. */
  process(block: readonly Float32Array[]): ReturnType<Float32Array['slice']>[];
  /** Ends the input: the output up to the input's length, the tail of the kernel included. */
  flush(): ReturnType<Float32Array['slice']>[];
}
