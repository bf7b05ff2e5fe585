// A streaming sample-rate converter for the rates the encoder does not take (a sound card at
// 96 or 16 kHz, a file at 22.05 kHz): band-limited interpolation with a Kaiser-windowed sinc, 32 zero crossings
// wide, from a table of 512 phases with linear interpolation between them. Planar Float32Arrays
// in, planar Float32Arrays out, any block sizes; flush() brings out the end.

/** The encoder's rate for an input rate: the nearest of the three above it, 48000 at most (the
 *  program's rule). */
export function encoderRate(rate) {
  if (rate === 32000 || rate === 44100 || rate === 48000) return rate;
  if (rate < 32000) return 32000;
  if (rate < 44100) return 44100;
  return 48000;
}

const ZEROS = 16;     // zero crossings on each side of the centre (at the lower of the two rates)
const PHASES = 512;   // table rows per input sample interval
const BETA = 9.0;     // Kaiser window: about 90 dB of stop-band attenuation

function besselI0(x) {
  let sum = 1;
  let term = 1;
  for (let k = 1; k < 40; k++) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

export class Resampler {
  constructor(inRate, outRate, channels) {
    this.inRate = inRate;
    this.outRate = outRate;
    this.channels = channels;
    // Going down, the cut-off follows the output's Nyquist frequency and the kernel widens.
    const scale = Math.min(1, outRate / inRate);
    this.cutoff = 0.97 * scale;
    this.half = Math.ceil(ZEROS / scale); // input samples on each side
    const taps = 2 * this.half;
    this.taps = taps;
    // table[p * (taps + 1) + j]: the weight of input sample (centre - half + 1 + j) for an
    // output that lies p / PHASES past the centre sample; one row more for the interpolation.
    const table = new Float32Array((PHASES + 1) * (taps + 1));
    const i0beta = besselI0(BETA);
    for (let p = 0; p <= PHASES; p++) {
      const frac = p / PHASES;
      for (let j = 0; j < taps; j++) {
        const d = frac - (j - this.half + 1); // distance of the output from this input sample
        const x = d / this.half;
        if (Math.abs(x) >= 1) continue;
        const w = besselI0(BETA * Math.sqrt(1 - x * x)) / i0beta;
        const a = Math.PI * this.cutoff * d;
        table[p * (taps + 1) + j] = this.cutoff * (a === 0 ? 1 : Math.sin(a) / a) * w;
      }
    }
    this.table = table;
    // The input kept: from absolute sample `base` on; it starts with half silent samples so
    // that the first output sees silence before the sound, as a filter started at rest would.
    this.buf = Array.from({ length: channels }, () => new Float32Array(4096));
    this.len = this.half;
    this.base = -this.half;
    this.inCount = 0;   // input samples received
    this.outCount = 0;  // output samples produced
  }

  #append(block, length) {
    if (this.len + length > this.buf[0].length) {
      const size = Math.max(2 * this.buf[0].length, this.len + length);
      this.buf = this.buf.map((b) => {
        const n = new Float32Array(size);
        n.set(b.subarray(0, this.len));
        return n;
      });
    }
    for (let c = 0; c < this.channels; c++) {
      const src = block[c] || block[0];
      if (src) this.buf[c].set(src.subarray(0, length), this.len);
      else this.buf[c].fill(0, this.len, this.len + length);
    }
    this.len += length;
  }

  // Produces every output whose kernel lies within the input kept (up to `limit` outputs).
  #produce(limit) {
    const { taps, half, table, inRate, outRate } = this;
    const end = this.base + this.len; // first absolute input sample not yet had
    const outs = [];
    const out = Array.from({ length: this.channels }, () => []);
    let n = this.outCount;
    for (; n < limit; n++) {
      const pos = (n * inRate) / outRate; // the output's place in input samples
      const centre = Math.floor(pos);
      if (centre + half >= end) break;
      const phase = (pos - centre) * PHASES;
      const p = Math.floor(phase);
      const t = phase - p;
      const row0 = p * (taps + 1);
      const row1 = row0 + taps + 1;
      const first = centre - half + 1 - this.base;
      for (let c = 0; c < this.channels; c++) {
        const b = this.buf[c];
        let s = 0;
        for (let j = 0; j < taps; j++) {
          const w = table[row0 + j] + t * (table[row1 + j] - table[row0 + j]);
          s += w * b[first + j];
        }
        out[c].push(s);
      }
    }
    this.outCount = n;
    for (let c = 0; c < this.channels; c++) outs.push(Float32Array.from(out[c]));
    // Drop the input that no later output reaches.
    const keepFrom = Math.floor((n * inRate) / outRate) - half + 1;
    const drop = Math.max(0, Math.min(this.len, keepFrom - this.base));
    if (drop > 0) {
      for (let c = 0; c < this.channels; c++) this.buf[c].copyWithin(0, drop, this.len);
      this.len -= drop;
      this.base += drop;
    }
    return outs;
  }

  /** Takes one block (an array of channels' Float32Arrays); returns the output due. */
  process(block) {
    const length = block[0].length;
    this.#append(block, length);
    this.inCount += length;
    return this.#produce(Infinity);
  }

  /** Ends the input: the output up to the input's length, the tail of the kernel included. */
  flush() {
    const total = Math.round((this.inCount * this.outRate) / this.inRate);
    const silence = Array.from({ length: this.channels }, () => new Float32Array(this.half + 1));
    this.#append(silence, this.half + 1);
    return this.#produce(total);
  }
}
