// WAV files read in pieces from a Blob (a File of the page, or a Blob in Node), so that a long
// file never sits in memory whole. The rules are the native reader's: RIFF WAVE, PCM (format 1)
// with 8 or 16 bits and one or two channels; chunks before the data are skipped (with their pad
// byte when odd); the data ends where the file does if that comes first; 8-bit values v become
// (v - 128) * 256; a pair cut short by the end is completed with silence.

export class WavError extends Error {
  constructor(message) {
    super(message);
    this.name = 'WavError';
  }
}

async function bytesAt(blob, offset, length) {
  return new Uint8Array(await blob.slice(offset, offset + length).arrayBuffer());
}

const text = (b, at) => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
const le16 = (b, at) => b[at] | (b[at + 1] << 8);
const le32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

/** Reads the header: { sampleRate, channels, bits, dataOffset, dataBytes, frames }. */
export async function openWav(blob) {
  const riff = await bytesAt(blob, 0, 12);
  if (riff.length < 12) throw new WavError('the file is too short to be a WAV file');
  if (text(riff, 0) !== 'RIFF' || text(riff, 8) !== 'WAVE') throw new WavError('not a WAV file (no RIFF WAVE header)');
  let at = 12;
  let format = null;
  for (;;) {
    const head = await bytesAt(blob, at, 8);
    if (head.length < 8) throw new WavError(format ? 'the file ends before its sound data' : 'no format chunk before the end of the file');
    const id = text(head, 0);
    const size = le32(head, 4);
    if (id === 'data') {
      if (!format) throw new WavError('the sound data comes before any format chunk');
      const { tag, channels, sampleRate, bits } = format;
      if (tag !== 1 || channels < 1 || channels > 2 || (bits !== 8 && bits !== 16)) {
        throw new WavError(`unsupported WAV format (${tag === 1 ? `${bits}-bit PCM, ${channels} channels` : `format ${tag}`}); ` +
          'PCM with 8 or 16 bits and one or two channels is needed');
      }
      const dataOffset = at + 8;
      const dataBytes = Math.max(0, Math.min(size, blob.size - dataOffset));
      const values = bits === 16 ? Math.floor(dataBytes / 2) : dataBytes;
      return { sampleRate, channels, bits, dataOffset, dataBytes, frames: Math.ceil(values / channels) };
    }
    if (id === 'fmt ') {
      if (size < 16) throw new WavError('the format chunk is too short');
      const f = await bytesAt(blob, at + 8, 16);
      if (f.length < 16) throw new WavError('the file ends in its format chunk');
      format = { tag: le16(f, 0), channels: le16(f, 2), sampleRate: le32(f, 4), bits: le16(f, 14) };
    }
    at += 8 + size + (size & 1);
  }
}

/**
 * Yields the samples as interleaved Int16Arrays of up to framesPerPiece sample frames each
 * (whole frames; the last may be shorter).
 */
export async function* readWav(blob, info, framesPerPiece = 65536) {
  const bytesPerValue = info.bits / 8;
  const totalValues = info.bits === 16 ? Math.floor(info.dataBytes / 2) : info.dataBytes;
  const pieceValues = framesPerPiece * info.channels;
  for (let value = 0; value < totalValues; value += pieceValues) {
    const n = Math.min(pieceValues, totalValues - value);
    const bytes = await bytesAt(blob, info.dataOffset + value * bytesPerValue, n * bytesPerValue);
    const padded = n % info.channels === 0 ? n : n + 1;
    const out = new Int16Array(padded);
    if (info.bits === 16) {
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      for (let i = 0; i < n; i++) out[i] = view.getInt16(2 * i, true);
    } else {
      for (let i = 0; i < n; i++) out[i] = (bytes[i] - 128) * 256;
    }
    yield out;
  }
}
