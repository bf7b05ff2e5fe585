// What the declarations promise a TypeScript user, checked by tsc --strict: the bytes are
// BlobParts, the encoder's fields read-only, the settings' keys and types known.
import createSvsound, { ERR, SvsoundError, type Encoder, type EncoderSettings } from 'svsound';
import { Resampler } from 'svsound/resampler';
import { openWav, readWav, type WavInfo } from 'svsound/wav';
import pkg from 'svsound/package.json' with { type: 'json' };

const svs = await createSvsound();
const enc: Encoder = svs.createEncoder({ sampleRate: 48000, channels: 1, words: ['-BR', '192'] });
const parts: BlobPart[] = [enc.encode(new Int16Array(1152)), enc.encodeFloat32(new Float32Array(8)), enc.flush()];
const blob: Blob = new Blob([enc.flush()], { type: 'audio/mpeg' });
const frames: number = enc.frames;
// @ts-expect-error: the fields are read-only
enc.bitrate = 320;
// @ts-expect-error: an unknown key (bitrate is spelt in lower case)
svs.createEncoder({ bitRate: 192 });
// @ts-expect-error: the words are strings
const wrong: EncoderSettings = { words: ['-BR', 192] };
try {
  svs.createEncoder({ sampleRate: 22050 });
} catch (e) {
  if (e instanceof SvsoundError && e.code === ERR.SAMPLE_RATE) console.log(e.message);
}
const info: WavInfo = await openWav(blob);
for await (const piece of readWav(blob, info)) enc.encode(piece);
const out: Float32Array[] = new Resampler(96000, 48000, 2).process([new Float32Array(4), new Float32Array(4)]);
const version: string = pkg.version;
console.log(parts, frames, wrong, out, version);
