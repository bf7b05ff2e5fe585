// WAV files read in pieces from a Blob (a File of the page, or a Blob in Node), so that a long
// file never sits in memory whole. It takes the kinds the native program takes, with the
// values the native program reads:
//  - PCM of 8 or 16 bits in one or two channels (EXTENSIBLE included), as the library's own
//    reader: chunks before the data skipped (with their pad byte when odd), the data ending
//    where the file does if that comes first, 8-bit values v becoming (v - 128) * 256, and a
//    pair cut short by the end completed with silence (or left out when one channel of the two
//    is kept, dropLone);
//  - PCM of 24 or 32 bits, floats of 32 or 64 bits, and PCM of 8 or 16 bits in more than two
//    channels, as libsndfile gives them to the native program: floats, integers divided by
//    their full scale (2^23 for 24 bits), doubles rounded to floats, whole sample frames only,
//    and for more than two channels the role of each (from the EXTENSIBLE channel mask, else
//    the usual order for the count) for the mix to stereo.
// Anything else is refused with a WavError: notWav for a file that is no RIFF WAVE at all,
// unsupported for a WAV file of another encoding (A-law, ADPCM...), which a caller may hand to
// another decoder.

export class WavError extends Error {
  constructor(message, { notWav = false, unsupported = false, sampleRate = 0 } = {}) {
    super(message);
    this.name = 'WavError';
    this.notWav = notWav;
    this.unsupported = unsupported;
    this.sampleRate = sampleRate;
  }
}

// The roles of channels in the mix to stereo (as the native program names them).
export const ROLE = Object.freeze({ LEFT: 0, RIGHT: 1, CENTER: 2, MONO: 3, SURROUND_LEFT: 4, SURROUND_RIGHT: 5,
                                    BACK_CENTER: 6, LFE: 7, OTHER: 8 });

const R = ROLE;
// The roles of a file that names none, by its channel count (the WAV order).
const DEFAULT_ROLES = [
  [R.MONO],
  [R.LEFT, R.RIGHT],
  [R.LEFT, R.RIGHT, R.CENTER],
  [R.LEFT, R.RIGHT, R.SURROUND_LEFT, R.SURROUND_RIGHT],
  [R.LEFT, R.RIGHT, R.CENTER, R.SURROUND_LEFT, R.SURROUND_RIGHT],
  [R.LEFT, R.RIGHT, R.CENTER, R.LFE, R.SURROUND_LEFT, R.SURROUND_RIGHT],
  [R.LEFT, R.RIGHT, R.CENTER, R.LFE, R.BACK_CENTER, R.SURROUND_LEFT, R.SURROUND_RIGHT],
  [R.LEFT, R.RIGHT, R.CENTER, R.LFE, R.SURROUND_LEFT, R.SURROUND_RIGHT, R.SURROUND_LEFT, R.SURROUND_RIGHT],
];

/** The roles of channels counted in the usual order; empty beyond eight channels. */
export function defaultRoles(channels) {
  return channels >= 1 && channels <= 8 ? DEFAULT_ROLES[channels - 1].slice() : [];
}

// The speaker of each bit of an EXTENSIBLE channel mask, from bit 0 on.
const MASK_ROLES = [R.LEFT, R.RIGHT, R.CENTER, R.LFE, R.SURROUND_LEFT, R.SURROUND_RIGHT, R.LEFT, R.RIGHT,
                    R.BACK_CENTER, R.SURROUND_LEFT, R.SURROUND_RIGHT];

function maskRoles(mask, channels) {
  const roles = [];
  for (let bit = 0; bit < 32 && roles.length < channels; bit++) {
    if (mask & (1 << bit)) roles.push(bit < MASK_ROLES.length ? MASK_ROLES[bit] : R.OTHER);
  }
  while (roles.length < channels) roles.push(R.OTHER);
  return roles;
}

async function bytesAt(blob, offset, length) {
  return new Uint8Array(await blob.slice(offset, offset + length).arrayBuffer());
}

const text = (b, at) => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
const le16 = (b, at) => b[at] | (b[at + 1] << 8);
const le32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

function describeFormat({ tag, sub, channels, bits }) {
  const kind = tag === 1 ? `${bits}-bit PCM` : tag === 3 ? `${bits}-bit float` : tag === 0xfffe ? 'an EXTENSIBLE format of unknown kind' : `format ${tag}`;
  return `${kind}, ${channels} ${channels === 1 ? 'channel' : 'channels'}`;
}

/**
 * Reads the header: { sampleRate, channels, bits, float, plain, dataOffset, dataBytes, frames,
 * roles }. plain: 8 or 16-bit PCM in one or two channels, which readWav reads as 16-bit values;
 * readWavFloat reads every kind.
 */
export async function openWav(blob) {
  const riff = await bytesAt(blob, 0, 12);
  if (riff.length < 12) throw new WavError('the file is too short to be a WAV file', { notWav: true });
  if (text(riff, 0) !== 'RIFF' || text(riff, 8) !== 'WAVE') throw new WavError('not a WAV file (no RIFF WAVE header)', { notWav: true });
  let at = 12;
  let format = null;
  for (;;) {
    const head = await bytesAt(blob, at, 8);
    if (head.length < 8) throw new WavError(format ? 'the file ends before its sound data' : 'no format chunk before the end of the file');
    const id = text(head, 0);
    const size = le32(head, 4);
    if (id === 'data') {
      if (!format) throw new WavError('the sound data comes before any format chunk');
      return dataInfo(blob, format, at + 8, size);
    }
    if (id === 'fmt ') {
      if (size < 16) throw new WavError('the format chunk is too short');
      const f = await bytesAt(blob, at + 8, Math.min(size, 40));
      if (f.length < 16) throw new WavError('the file ends in its format chunk');
      format = { tag: le16(f, 0), channels: le16(f, 2), sampleRate: le32(f, 4), bits: le16(f, 14), sub: 0, mask: 0 };
      // EXTENSIBLE: the channel mask, then the sub-format's GUID, whose first two bytes are
      // the format code (1 PCM, 3 float).
      if (format.tag === 0xfffe && f.length >= 26) {
        format.mask = le32(f, 20);
        format.sub = le16(f, 24);
      }
    }
    at += 8 + size + (size & 1);
  }
}

function dataInfo(blob, format, dataOffset, size) {
  const { tag, channels, sampleRate } = format;
  const code = tag === 0xfffe ? format.sub : tag;
  const bits = format.bits;
  const float = code === 3 && (bits === 32 || bits === 64);
  const int = code === 1 && (bits === 8 || bits === 16 || bits === 24 || bits === 32);
  if (channels < 1 || !(float || int)) {
    throw new WavError(`a WAV file of ${describeFormat(format)}, which svsound does not read (it reads PCM of 8 to 32 bits ` +
                       'and floats)', { unsupported: channels >= 1, sampleRate });
  }
  if (sampleRate <= 0) throw new WavError('its format gives no sample rate');
  // A data chunk that declares more than the file holds is a file cut short, which the program
  // refuses too; the sizes streaming writers leave (they cannot go back to fill them in) mean
  // "to the end of the file".
  const streamed = size === 0x7ffff000 || size === 0xffffffff;
  if (!streamed && size > blob.size - dataOffset) throw new WavError('the file ends inside its data chunk (cut short)');
  const dataBytes = Math.max(0, Math.min(size, blob.size - dataOffset));
  const plain = int && bits <= 16 && channels <= 2;
  const bytesPerValue = bits / 8;
  let frames;
  if (plain) {
    const values = bits === 16 ? Math.floor(dataBytes / 2) : dataBytes;
    frames = Math.ceil(values / channels);
  } else {
    frames = Math.floor(dataBytes / (bytesPerValue * channels));
  }
  let roles = null;
  if (channels > 2) roles = format.mask ? maskRoles(format.mask, channels) : defaultRoles(channels);
  return { sampleRate, channels, bits, float, plain, dataOffset, dataBytes, frames, roles };
}

/**
 * Yields the samples of a plain file (info.plain) as interleaved Int16Arrays of up to
 * framesPerPiece sample frames (whole frames; the last may be shorter), ready for
 * Encoder.encode. dropLone leaves out a last value that the data cuts off from its pair (for a
 * file of two channels whose stream keeps one of them), as the library's reader does, its
 * frame given as silence. Any
 * other file is refused with a WavError: readWavFloat reads it.
 */
export async function* readWav(blob, info, framesPerPiece = 65536, { dropLone = false } = {}) {
  if (!info.plain) {
    throw new WavError(`${info.float ? `${info.bits}-bit float` : `${info.bits}-bit PCM`} in ${info.channels} channels ` +
                       'is not read as 16-bit values: readWavFloat reads it');
  }
  const bytesPerValue = info.bits / 8;
  const ch = info.channels;
  const totalValues = Math.floor(info.dataBytes / bytesPerValue);
  const usable = dropLone ? totalValues - (totalValues % ch) : totalValues;
  const pieceValues = framesPerPiece * ch;
  for (let value = 0; value < usable; value += pieceValues) {
    const n = Math.min(pieceValues, usable - value);
    const bytes = await bytesAt(blob, info.dataOffset + value * bytesPerValue, n * bytesPerValue);
    const out = new Int16Array(n % ch === 0 ? n : n + 1);
    if (info.bits === 16) {
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      for (let i = 0; i < n; i++) out[i] = view.getInt16(2 * i, true);
    } else {
      for (let i = 0; i < n; i++) out[i] = (bytes[i] - 128) * 256;
    }
    yield out;
  }
  // The frame of the lone value is given as silence, as the program gives it: the stream's
  // length, which its Info frame tells, is then the program's too.
  if (dropLone && totalValues % ch !== 0) yield new Int16Array(ch);
}

/**
 * Yields the samples of any file openWav takes as interleaved Float32Arrays in [-1, 1] (floats
 * as they are), whole sample frames of up to framesPerPiece each, with the values libsndfile
 * gives the program: integers over their full scale, a 32-bit value rounded to a float before
 * it is scaled, doubles rounded to floats. A plain file's values are its 16-bit values / 32768.
 */
export async function* readWavFloat(blob, info, framesPerPiece = 65536) {
  if (info.plain) {
    for await (const piece of readWav(blob, info, framesPerPiece)) yield Float32Array.from(piece, (v) => v / 32768);
    return;
  }
  const bytesPerValue = info.bits / 8;
  const totalValues = info.frames * info.channels;
  const pieceValues = framesPerPiece * info.channels;
  for (let value = 0; value < totalValues; value += pieceValues) {
    const n = Math.min(pieceValues, totalValues - value);
    const bytes = await bytesAt(blob, info.dataOffset + value * bytesPerValue, n * bytesPerValue);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const out = new Float32Array(n);
    switch (info.float ? -info.bits : info.bits) {
      case 8: for (let i = 0; i < n; i++) out[i] = (bytes[i] - 128) / 128; break;
      case 16: for (let i = 0; i < n; i++) out[i] = view.getInt16(2 * i, true) / 32768; break;
      case 24:
        for (let i = 0; i < n; i++) {
          const v = ((bytes[3 * i] | (bytes[3 * i + 1] << 8) | (bytes[3 * i + 2] << 16)) << 8) >> 8;
          out[i] = v / 8388608;
        }
        break;
      case 32: for (let i = 0; i < n; i++) out[i] = Math.fround(view.getInt32(4 * i, true)) / 2147483648; break;
      case -32: for (let i = 0; i < n; i++) out[i] = view.getFloat32(4 * i, true); break;
      case -64: for (let i = 0; i < n; i++) out[i] = view.getFloat64(8 * i, true); break;
      default: throw new WavError(`${info.bits}-bit samples cannot be read`);
    }
    yield out;
  }
}
