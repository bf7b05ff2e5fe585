// The WebAssembly module in Node against the native program: the same bytes for the same WAV
// files and words, whatever the pieces the samples come in; the float entry's conversion; the
// library's errors as exceptions; the package installable from its folder's tarball.
//
//   node --test tests/web/module.test.mjs   (WEB_DIR, NATIVE_DIR: build/web, build/release)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const webDir = path.resolve(process.env.WEB_DIR || path.join(root, 'build/web'));
const nativeDir = path.resolve(process.env.NATIVE_DIR || path.join(root, 'build/release'));
const { default: createSvsound } = await import(path.join(webDir, 'svsound-node.mjs'));
const { openWav, readWav } = await import(path.join(webDir, 'wav.js'));
const svs = await createSvsound();

const work = mkdtempSync(path.join(tmpdir(), 'svs-web-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
const run = (cmd, args) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });

// Inputs like the whole-program matrix: the bundled sample's generator and sox's signals, at
// the three rates, one and two channels, 8 and 16 bits, short and exact lengths.
const sox = (out, rate, ch, bits, ...effects) => run('sox', ['-n', '-r', rate, '-c', ch, '-b', bits, out, ...effects]);
const sample = (out, ...args) => run(path.join(nativeDir, 'svs_make_sample'), [out, ...args]);
// A WAV file made by hand: an odd-sized chunk (with its pad byte) before the format, a fact
// chunk between format and data, and a stereo data chunk that ends in the middle of a pair.
function oddChunks(out) {
  const values = 2 * 3000 + 1;
  const data = Buffer.alloc(2 * values);
  for (let i = 0; i < values; i++) data.writeInt16LE(Math.round(12000 * Math.sin(i / 5) * Math.cos(i / 1700)), 2 * i);
  const chunk = (id, body) => {
    const head = Buffer.alloc(8);
    head.write(id, 0, 'latin1');
    head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body, Buffer.alloc(body.length & 1)]);
  };
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0);
  fmt.writeUInt16LE(2, 2);
  fmt.writeUInt32LE(32000, 4);
  fmt.writeUInt32LE(32000 * 4, 8);
  fmt.writeUInt16LE(4, 12);
  fmt.writeUInt16LE(16, 14);
  const body = Buffer.concat([Buffer.from('WAVE'), chunk('junk', Buffer.from('odd')), chunk('fmt ', fmt),
                              chunk('fact', Buffer.alloc(4)), chunk('data', data)]);
  const riff = Buffer.alloc(8);
  riff.write('RIFF', 0, 'latin1');
  riff.writeUInt32LE(body.length, 4);
  writeFileSync(out, Buffer.concat([riff, body]));
}

const CASES = [
  { name: 'odd_chunks_32k_stereo_cut_pair', make: oddChunks, words: ['-CRC'] },
  { name: 'sample_44k_stereo_128', make: (f) => sample(f), words: ['-BR', '128'] },
  { name: 'sample_48k_mono_112_crc', make: (f) => sample(f, '2', '48000', '1'), words: ['-112', '-CRC'] },
  { name: 'sample_32k_stereo_mono_option_64', make: (f) => sample(f, '2', '32000', '2'), words: ['-MONO', '-64'] },
  { name: 'tone_44k_stereo_256_crc', make: (f) => sox(f, 44100, 2, 16, 'synth', '1.5', 'sine', '997', 'sine', '2489', 'vol', '0.5'), words: ['-BR', '256', '-CRC'] },
  { name: 'tone_48k_stereo_swap_192', make: (f) => sox(f, 48000, 2, 16, 'synth', '1', 'sine', '440', 'sine', '3000', 'vol', '0.7'), words: ['-SWAP', '-192'] },
  { name: 'tone_32k_stereo_right_96', make: (f) => sox(f, 32000, 2, 16, 'synth', '1', 'sine', '300', 'square', '1200', 'vol', '0.4'), words: ['-RM', '-96'] },
  { name: 'noise_48k_stereo_320_crc', make: (f) => sox(f, 48000, 2, 16, 'synth', '1', 'whitenoise', 'vol', '0.3'), words: ['-320', '-CRC'] },
  { name: 'noise_44k_mono_8bit_64', make: (f) => sox(f, 44100, 1, 8, 'synth', '1', 'pinknoise', 'vol', '0.5'), words: [] },
  { name: 'silence_32k_mono_32', make: (f) => sox(f, 32000, 1, 16, 'trim', '0', '1'), words: ['-32'] },
  { name: 'short_44k_stereo_700', make: (f) => sox(f, 44100, 2, 16, 'synth', '700s', 'sine', '1000'), words: [] },
  { name: 'exact_frames_44k_stereo_80', make: (f) => sox(f, 44100, 2, 16, 'synth', '10368s', 'brownnoise'), words: ['-80', '-COPY', '-PRIVATE'] },
];

async function loadWav(file) {
  const blob = new Blob([readFileSync(file)]);
  const info = await openWav(blob);
  const pieces = [];
  for await (const p of readWav(blob, info, 100000)) pieces.push(p);
  const pcm = new Int16Array(pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of pieces) {
    pcm.set(p, at);
    at += p.length;
  }
  return { info, pcm };
}

// With the Info frame, as the native program writes it: the final one over the placeholder.
function encodeInPieces(settings, pcm, framesPerCall, useFloat = false) {
  const enc = svs.createEncoder({ info: true, ...settings });
  const ch = settings.channels;
  const parts = [];
  const step = framesPerCall * ch;
  for (let i = 0; i < pcm.length; i += step) {
    const piece = pcm.subarray(i, i + step);
    if (useFloat) {
      const n = piece.length / ch;
      const planes = Array.from({ length: ch }, (_, c) => Float32Array.from({ length: n }, (_, k) => piece[k * ch + c] / 32768));
      parts.push(enc.encodeFloat32(planes[0], planes[1]));
    } else {
      parts.push(enc.encode(piece));
    }
  }
  parts.push(enc.flush());
  const info = settings.info === false ? new Uint8Array(0) : enc.infoFrame();
  enc.free();
  const all = Buffer.concat(parts);
  all.set(info, 0);
  return all;
}

for (const c of CASES) {
  test(`the module's bytes are the native program's: ${c.name}`, async () => {
    const wav = path.join(work, `${c.name}.wav`);
    const mp3 = path.join(work, `${c.name}.mp3`);
    c.make(wav);
    run(path.join(nativeDir, 'svsound'), [wav, mp3, ...c.words]);
    const native = readFileSync(mp3);
    assert.ok(native.length > 0);
    const { info, pcm } = await loadWav(wav);
    const settings = { sampleRate: info.sampleRate, channels: info.channels, words: c.words };
    for (const frames of [1, 1152, 65536]) {
      const got = encodeInPieces(settings, pcm, frames);
      assert.ok(native.equals(got), `${frames} frames per call: ${got.length} bytes, native ${native.length}`);
    }
    // The floats v / 32768 come back as the same 16-bit values.
    assert.ok(native.equals(encodeInPieces(settings, pcm, 4096, true)), 'encodeFloat32');
  });
}

// Variable and average bitrates: the native program's bytes too.
for (const [name, settings, args] of [['V2', { vbr: 2 }, ['-V', '2']], ['abr150 mono', { abr: 150, words: ['-MONO'] }, ['--abr', '150', '-MONO']]]) {
  test(`the module's ${name} stream is the native program's`, async () => {
    const wav = path.join(work, `vbr-${name.replace(' ', '-')}.wav`);
    const mp3 = path.join(work, `vbr-${name.replace(' ', '-')}.mp3`);
    sample(wav, '3');
    run(path.join(nativeDir, 'svsound'), [wav, mp3, ...args]);
    const native = readFileSync(mp3);
    const { info, pcm } = await loadWav(wav);
    const got = encodeInPieces({ sampleRate: info.sampleRate, channels: info.channels, ...settings }, pcm, 1152);
    assert.ok(native.equals(got), `${got.length} bytes, native ${native.length}`);
  });
}

// The high coding in WebAssembly gives the native program's --coding high bytes: the same
// arithmetic on every build.
const HIGH_CASES = [
  { name: 'sample_44k_stereo_128', words: ['-BR', '128'], stereo: 'auto', options: [] },
  { name: 'sample_48k_mono_112_crc', words: ['-112', '-CRC'], stereo: 'auto', options: [] },
  { name: 'tone_48k_stereo_swap_192', words: ['-SWAP', '-192'], stereo: 'lr', options: ['-m', 'stereo'] },
  { name: 'noise_44k_mono_8bit_64', words: [], stereo: 'auto', options: [] },
];
for (const h of HIGH_CASES) {
  test(`the high coding's bytes are the native program's: ${h.name}`, async () => {
    const c = CASES.find((k) => k.name === h.name);
    const wav = path.join(work, `high-${h.name}.wav`);
    const mp3 = path.join(work, `high-${h.name}.mp3`);
    c.make(wav);
    run(path.join(nativeDir, 'svsound'), [wav, mp3, '--coding', 'high', ...h.options, ...h.words]);
    const native = readFileSync(mp3);
    const { info, pcm } = await loadWav(wav);
    const settings = { sampleRate: info.sampleRate, channels: info.channels, words: h.words, coding: 'high', stereo: h.stereo };
    for (const frames of [1000, 65536]) {
      const got = encodeInPieces(settings, pcm, frames);
      assert.ok(native.equals(got), `${frames} frames per call: ${got.length} bytes, native ${native.length}`);
    }
    const enc = svs.createEncoder(settings);
    assert.equal(enc.coding, 'high');
    assert.equal(enc.stereo, info.channels === 2 && h.stereo !== 'lr' && !h.words.includes('-MONO') ? 'joint' : 'lr');
    enc.free();
  });
}

// The page's conversion (web/convert.js over wav.js) against the program on every kind of WAV
// file the program reads: the same values, mix and dither, so the same bytes. Files that need a
// rate conversion are left out here: the page's converter is its own (the page test checks
// what it gives).
const { encodeSource, wavSource } = await import(path.join(webDir, 'convert.js'));
// A WAV file of six 16-bit channels without a channel mask (the usual order is assumed), cut
// in the middle of a sample frame.
function sixChannels(out) {
  const frames = 3000;
  const data = Buffer.alloc(2 * (6 * frames + 2));
  for (let i = 0; i < 6 * frames + 2; i++) data.writeInt16LE(Math.round(9000 * Math.sin((i % 6 + 1) * Math.floor(i / 6) / 40)), 2 * i);
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0);
  fmt.writeUInt16LE(6, 2);
  fmt.writeUInt32LE(48000, 4);
  fmt.writeUInt32LE(48000 * 12, 8);
  fmt.writeUInt16LE(12, 12);
  fmt.writeUInt16LE(16, 14);
  const chunk = (id, body) => Buffer.concat([Buffer.from(id, 'latin1'), Buffer.from(Uint32Array.of(body.length).buffer), body]);
  const body = Buffer.concat([Buffer.from('WAVE'), chunk('fmt ', fmt), chunk('data', data)]);
  writeFileSync(out, Buffer.concat([Buffer.from('RIFF'), Buffer.from(Uint32Array.of(body.length).buffer), body]));
}
// An 8-bit stereo WAV file whose data chunk ends one value into its last pair (its sizes say so).
function cutPair(out) {
  sox(out, 32000, 2, 8, 'synth', '2305s', 'sine', '1000');
  const b = readFileSync(out).subarray(0, -1);
  const data = b.indexOf('data', 12, 'latin1');
  b.writeUInt32LE(b.length - data - 8, data + 4);
  b.writeUInt32LE(b.length - 8, 4);
  writeFileSync(out, b);
}
const KINDS = [
  { name: '24bit_44k_stereo', make: (f) => sox(f, 44100, 2, 24, 'synth', '1.2', 'sine', '440', 'sine', '5000', 'vol', '0.6') },
  { name: '32bit_48k_mono', make: (f) => sox(f, 48000, 1, 32, 'synth', '1', 'pinknoise', 'vol', '0.5') },
  { name: 'float32_32k_stereo', make: (f) => run('sox', ['-n', '-r', '32000', '-c', '2', '-e', 'floating-point', '-b', '32', f, 'synth', '1', 'sine', '300', 'vol', '0.9']) },
  { name: 'float64_44k_mono_over_full_scale', make: (f) => run('sox', ['-n', '-r', '44100', '-c', '1', '-e', 'floating-point', '-b', '64', f, 'synth', '1', 'square', '200', 'vol', '1.5']), settings: { bitrate: 96 } },
  { name: '16bit_44k_5.1_masked', make: (f) => sox(f, 44100, 6, 16, 'synth', '1', 'sine', '200', 'sine', '300', 'sine', '400', 'sine', '50', 'sine', '600', 'sine', '700') },
  { name: '24bit_48k_quad', make: (f) => sox(f, 48000, 4, 24, 'synth', '1', 'whitenoise', 'vol', '0.3'), settings: { bitrate: 192, crc: true } },
  { name: '16bit_48k_six_unmasked_cut', make: sixChannels },
  { name: '8bit_32k_stereo_mono_cut_pair', make: cutPair, settings: { bitrate: 64, mono: true } },
];

for (const k of KINDS) {
  test(`the page's conversion of a WAV file is the program's: ${k.name}`, async () => {
    const wav = path.join(work, `${k.name}.wav`);
    const mp3 = path.join(work, `${k.name}.mp3`);
    k.make(wav);
    const settings = { bitrate: 128, mono: false, crc: false, ...k.settings };
    const words = ['-BR', String(settings.bitrate), ...(settings.mono ? ['-MONO'] : []), ...(settings.crc ? ['-CRC'] : [])];
    run(path.join(nativeDir, 'svsound'), [wav, mp3, '--no-tags', ...words]);
    const native = readFileSync(mp3);
    const source = await wavSource(new Blob([readFileSync(wav)]), { dropLone: settings.mono });
    const { parts, plan } = await encodeSource(svs, source, settings);
    assert.equal(plan.resampled, false);
    const got = Buffer.concat(parts);
    assert.ok(native.length > 0 && native.equals(got), `page ${got.length} bytes, native ${native.length}`);
  });
}

// What the program refuses the page refuses, before any byte: the channels it cannot mix, a
// format it does not read (which the page would then hand to the browser's decoder), a file
// that ends before its sound.
test('the WAV files the program refuses, the page refuses', async () => {
  const wavOf = (tag, channels, bits, data, extra = Buffer.alloc(0)) => {
    const fmt = Buffer.alloc(16);
    fmt.writeUInt16LE(tag, 0);
    fmt.writeUInt16LE(channels, 2);
    fmt.writeUInt32LE(44100, 4);
    fmt.writeUInt32LE(44100 * channels * bits / 8, 8);
    fmt.writeUInt16LE(channels * bits / 8, 12);
    fmt.writeUInt16LE(bits, 14);
    const chunk = (id, body) => Buffer.concat([Buffer.from(id, 'latin1'), Buffer.from(Uint32Array.of(body.length).buffer), body]);
    const body = Buffer.concat([Buffer.from('WAVE'), chunk('fmt ', Buffer.concat([fmt, extra])), data ? chunk('data', data) : Buffer.alloc(0)]);
    return Buffer.concat([Buffer.from('RIFF'), Buffer.from(Uint32Array.of(body.length).buffer), body]);
  };
  const cases = [
    { name: 'nine_channels', bytes: wavOf(1, 9, 16, Buffer.alloc(9 * 2 * 2000)), page: /9 channels in an arrangement svsound does not mix/ },
    { name: 'adpcm', bytes: wavOf(2, 1, 4, Buffer.alloc(2000)), page: /format 2/, unsupported: true },
    { name: 'no_data', bytes: wavOf(1, 2, 16, null), page: /ends before its sound data/ },
    { name: 'cut_short', bytes: wavOf(1, 2, 16, Buffer.alloc(4 * 3000)).subarray(0, -400), page: /ends inside its data chunk \(cut short\)/ },
  ];
  for (const c of cases) {
    const file = path.join(work, `refused-${c.name}.wav`);
    writeFileSync(file, c.bytes);
    const native = spawnSync(path.join(nativeDir, 'svsound'), [file, path.join(work, `refused-${c.name}.mp3`)]);
    assert.notEqual(native.status, 0, `${c.name}: the program took it`);
    await assert.rejects(async () => {
      const source = await wavSource(new Blob([c.bytes]));
      await encodeSource(svs, source, { bitrate: 128 });
    }, (e) => {
      assert.match(e.message, c.page, c.name);
      assert.equal(Boolean(e.unsupported), Boolean(c.unsupported), c.name);
      return true;
    });
  }
});

test('encodeFloat32 rounds to the nearest 16-bit value, halves away from zero, clamped, NaN as 0', () => {
  // Tricky values, each repeated over a block so that a wrong conversion changes the stream.
  const values = [0.5 / 32768, -0.5 / 32768, 1.5 / 32768, -2.5 / 32768, 1, -1, 1.7, -3, NaN, 0.49999 / 32768,
                  12345.5 / 32768, -12345.5 / 32768, 0.3, -0.7, Infinity, -Infinity];
  const expect = (v) => {
    if (Number.isNaN(v)) return 0;
    const x = v * 32768;
    const r = Math.sign(x) * Math.floor(Math.abs(x) + 0.5);
    return Math.max(-32768, Math.min(32767, r));
  };
  const n = values.length * 1152;
  const left = new Float32Array(n);
  const right = new Float32Array(n);
  const ints = new Int16Array(2 * n);
  for (let i = 0; i < n; i++) {
    const v = values[Math.floor(i / 1152)];
    left[i] = v;
    right[i] = Math.fround(-v);
    ints[2 * i] = expect(left[i]);
    ints[2 * i + 1] = expect(right[i]);
  }
  const a = svs.createEncoder({ sampleRate: 44100, channels: 2 });
  const fromFloats = Buffer.concat([a.encodeFloat32(left, right), a.flush()]);
  a.free();
  const b = svs.createEncoder({ sampleRate: 44100, channels: 2 });
  const fromInts = Buffer.concat([b.encode(ints), b.flush()]);
  b.free();
  assert.ok(fromFloats.equals(fromInts));
});

test('refused settings and calls throw with the library\'s text', () => {
  const { ERR } = svs;
  const cases = [
    [{ sampleRate: 22050 }, ERR.SAMPLE_RATE],
    [{ channels: 3 }, ERR.CHANNELS],
    [{ bitrate: 100 }, ERR.BITRATE],
    [{ words: ['-BR', '999'] }, ERR.BITRATE],
    [{ words: ['-NOPE'] }, ERR.ARGUMENT],
    [{ words: ['-' + 'X'.repeat(300)] }, ERR.TOO_LONG],
    [{ coding: 'classic', stereo: 'joint' }, ERR.ARGUMENT],
    [{ vbr: 10 }, ERR.ARGUMENT],
    [{ abr: 400 }, ERR.BITRATE],
  ];
  for (const [settings, code] of cases) {
    assert.throws(() => svs.createEncoder(settings), (e) => {
      assert.equal(e.name, 'SvsoundError', JSON.stringify(settings));
      assert.equal(e.code, code, `${JSON.stringify(settings).slice(0, 60)}: ${e.message}`);
      assert.ok(e.message.startsWith(svs.strerror(code)), e.message);
      return true;
    });
  }
  // Each code has a text of its own, not the text for an unknown code.
  const unknown = svs.strerror(9999);
  for (const code of Object.values(ERR)) assert.notEqual(svs.strerror(code), unknown);

  const enc = svs.createEncoder({ channels: 1, sampleRate: 32000 });
  assert.throws(() => enc.encode(new Float32Array(4)), (e) => e.code === ERR.ARGUMENT);
  enc.encode(new Int16Array(5000));
  enc.flush();
  assert.throws(() => enc.encode(new Int16Array(10)), (e) => e.code === ERR.STATE && e.message.startsWith(svs.strerror(ERR.STATE)));
  assert.throws(() => enc.flush(), (e) => e.code === ERR.STATE);
  enc.free();
  enc.free();
  assert.throws(() => enc.flush(), (e) => e.code === ERR.STATE);

  const stereo = svs.createEncoder({});
  assert.throws(() => stereo.encode(new Int16Array(3)), (e) => e.code === ERR.ARGUMENT);
  assert.throws(() => stereo.encodeFloat32(new Float32Array(3), new Float32Array(4)), (e) => e.code === ERR.ARGUMENT);
  stereo.free();
});

test('the version number, the delay and padding, and a reset that starts the stream anew', () => {
  const [major, minor, patch] = svs.version.split('.').map(Number);
  assert.equal(svs.versionNumber, major * 10000 + minor * 100 + patch);
  const pcm = new Int16Array(2 * 5000).map((_, i) => 8000 * Math.sin(i / 7));
  const fresh = encodeInPieces({ sampleRate: 44100, channels: 2, info: false }, pcm, 5000);
  const enc = svs.createEncoder({ sampleRate: 44100, channels: 2 });
  assert.equal(enc.delay, 1057);
  assert.throws(() => enc.padding, (e) => e.code === svs.ERR.STATE);
  enc.encode(pcm.subarray(0, 3000));
  enc.reset();
  assert.equal(enc.frames, 0);
  const again = Buffer.concat([enc.encode(pcm), enc.flush()]);
  assert.ok(again.equals(fresh), 'after a reset the bytes of a new encoder');
  // Five frames of samples and the closing frame: 6 * 1152 = 1057 + 5000 + padding.
  assert.equal(enc.padding, 6 * 1152 - 1057 - 5000);
  enc.free();
});

test('JavaScript arguments are checked before the library sees them, in JavaScript\'s words', async () => {
  const cases = [
    [null, /settings must be an object, not null/],
    ['-CRC', /settings must be an object, not the string "-CRC"/],
    [[44100], /settings must be an object, not an array/],
    // Numbers that a C int would wrap into valid ones.
    [{ sampleRate: 2 ** 32 + 44100 }, /sampleRate is out of range: 4295011396 is not a 32-bit integer/],
    [{ channels: 2 ** 32 + 2 }, /channels is out of range/],
    [{ bitrate: -(2 ** 31) - 1 }, /bitrate is out of range/],
    [{ sampleRate: 44100.5 }, /^createEncoder: sampleRate must be an integer, not 44100.5$/],
    [{ vbr: 2, bitrate: 128 }, /^createEncoder: bitrate, vbr and abr exclude each other$/],
    [{ info: 1 }, /^createEncoder: info must be true or false, not 1$/],
    [{ sampleRate: '44100' }, /sampleRate must be an integer, not the string "44100"/],
    [{ channels: null }, /channels must be an integer, not null/],
    [{ bitRate: 192 }, /unknown setting "bitRate" \(did you mean "bitrate"\?\)/],
    [{ rate: 48000 }, /unknown setting "rate" \(the settings are sampleRate, channels, bitrate/],
    [{ words: '-CRC' }, /words must be an array of strings/],
    [{ coding: 'best' }, /coding must be one of 'classic', 'high', not the string "best"/],
    [{ stereo: 'wide' }, /stereo must be one of 'auto', 'lr', 'joint'/],
    [{ words: ['-BR', 192] }, /words\[1\] must be a string, not 192/],
    // A C string would end at the NUL, and the rest of the word be lost without a word.
    [{ words: ['-CRC\0-MONO'] }, /words\[0\] holds a NUL character/],
  ];
  for (const [settings, detail] of cases) {
    assert.throws(() => svs.createEncoder(settings), (e) => {
      assert.ok(e instanceof svs.SvsoundError, `${String(settings)}: ${e}`);
      assert.equal(e.code, svs.ERR.ARGUMENT, e.message);
      assert.match(e.message, detail);
      return true;
    });
  }
  await assert.rejects(createSvsound(null), (e) => e instanceof svs.SvsoundError && /options must be an object, not null/.test(e.message));
  // The browser entry in Node: no file reading of its own, a message that names the Node
  // loader, and the .wasm's bytes taken when given.
  const browserEntry = await import(path.join(webDir, 'svsound.mjs'));
  await assert.rejects(browserEntry.default(), /import 'svsound' \(its Node loader, svsound-node.mjs\)/);
  const own = await browserEntry.default({ wasm: readFileSync(path.join(webDir, 'svsound_core.wasm')) });
  assert.equal(own.version, svs.version);
  // Absent keys and undefined values take the defaults; the word list as the README gives it.
  const enc = svs.createEncoder({ sampleRate: undefined, words: ['-BR', '192', '-CRC'] });
  assert.deepEqual([enc.sampleRate, enc.channels, enc.bitrate, enc.crc], [44100, 2, 192, true]);

  // The fields are getters over the encoder's own state: an assignment throws (modules are
  // strict) and changes nothing, and the count follows the samples alone.
  for (const key of ['sampleRate', 'channels', 'bitrate', 'mode', 'crc', 'streamChannels', 'frames']) {
    const before = enc[key];
    assert.throws(() => { enc[key] = 1; }, TypeError, key);
    assert.equal(enc[key], before, key);
  }
  assert.deepEqual(Object.keys(enc), []);
  enc.encode(new Int16Array(2 * 3000));
  assert.equal(enc.frames, 3000);
  enc.free();
});

test('the package installs from its packed tarball and encodes in a project of its own', () => {
  const pkg = JSON.parse(readFileSync(path.join(webDir, 'package.json'), 'utf8'));
  assert.equal(pkg.version, svs.version);
  const npm = (args, cwd) => execFileSync('npm', ['--offline', '--no-audit', '--no-fund', '--loglevel=error', ...args],
                                          { cwd, stdio: ['ignore', 'pipe', 'pipe'] }).toString().trim();
  const tarball = npm(['pack', webDir, '--pack-destination', work], work).split('\n').pop();
  const project = path.join(work, 'project');
  run('mkdir', ['-p', project]);
  writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'p', version: '1.0.0', type: 'module', private: true }));
  npm(['install', path.join(work, tarball)], project);
  writeFileSync(path.join(project, 'main.js'),
    "import createSvsound from 'svsound';\n" +
    'const svs = await createSvsound();\n' +
    'const enc = svs.createEncoder({ sampleRate: 48000, channels: 1 });\n' +
    'const bytes = enc.encode(new Int16Array(48000).map((_, i) => 9000 * Math.sin(i / 9)));\n' +
    'const end = enc.flush();\n' +
    'const all = Buffer.concat([bytes, end]);\n' +
    "console.log(svs.version, all.length, all.subarray(0, 2).toString('hex'));\n");
  const out = execFileSync('node', ['main.js'], { cwd: project }).toString().trim().split(' ');
  assert.equal(out[0], svs.version);
  assert.ok(Number(out[1]) > 0);
  assert.equal(out[2], 'fffb'); // the stream begins with an MPEG-1 Layer III frame header
});
