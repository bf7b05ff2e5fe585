// The page in a real headless Chromium with a fake microphone that plays a known tone: a take
// of about three seconds decodes cleanly, holds the tone at its pitch and level, lasts as long
// as the page showed and has every sample the worklet captured; a WAV file through the
// converter gives the native program's bytes, and so does a FLAC file the browser decodes;
// Ogg, MP3 and a 22.05 kHz file convert at the program's rates; the main thread keeps running
// meanwhile.
// Screenshots of each state go to build/web/shots/.
//
//   node --test tests/web/page.test.mjs   (WEB_DIR, NATIVE_DIR: build/web, build/release)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch } from './chromium.mjs';
import { serve } from './serve.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const webDir = path.resolve(process.env.WEB_DIR || path.join(root, 'build/web'));
const nativeDir = path.resolve(process.env.NATIVE_DIR || path.join(root, 'build/release'));
const shots = path.join(webDir, 'shots');
const work = mkdtempSync(path.join(tmpdir(), 'svs-page-'));
const run = (cmd, args) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });

const TONE_HZ = 1000;
const TONE_AMPLITUDE = 0.5; // -6 dBFS peak, -9 dBFS RMS
const tone = path.join(work, 'tone.wav');
let server;
let browser;
let page;

before(async () => {
  mkdirSync(shots, { recursive: true });
  // Whole periods at 48 kHz, so that the fake microphone's loop has no seam.
  run('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', tone, 'synth', '10', 'sine', String(TONE_HZ), 'vol', String(TONE_AMPLITUDE)]);
  server = await serve(webDir);
  browser = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
                          `--use-file-for-fake-audio-capture=${tone}`]);
  await browser.send('Browser.setDownloadBehavior', { behavior: 'deny' });
  page = await browser.newPage(server.url);
  await page.setViewport(1100, 760);
  await page.waitFor("document.getElementById('version').textContent.startsWith('SVsound')");
});

after(async () => {
  if (page && page.logs.length) console.log(`page console:\n${page.logs.join('\n')}`);
  if (browser) await browser.close();
  if (server) await server.close();
  rmSync(work, { recursive: true, force: true });
});

const shoot = async (p, name) => writeFileSync(path.join(shots, `${name}.png`), await p.screenshot());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A main-thread timer that notes the longest gap between its ticks.
const START_TICKS = `(() => { const t = { count: 0, last: performance.now(), gap: 0 };
  window.__ticks = t; setInterval(() => { const now = performance.now(); t.gap = Math.max(t.gap, now - t.last);
  t.last = now; t.count++; }, 10); return true; })()`;

// The bytes behind a link of the page (a blob: URL), read in the page and handed over in base64.
async function linkBytes(p, selector) {
  const b64 = await p.evaluate(`fetch(document.querySelector(${JSON.stringify(selector)}).href)
    .then((r) => r.arrayBuffer()).then((b) => { const u = new Uint8Array(b); let s = '';
      for (let i = 0; i < u.length; i += 32768) s += String.fromCharCode(...u.subarray(i, i + 32768));
      return btoa(s); })`);
  return Buffer.from(b64, 'base64');
}

function strictDecode(file) {
  const r = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-err_detect', 'crccheck+bitstream+buffer', '-i', file, '-f', 'null', '-']);
  return { status: r.status, errors: r.stderr.toString() };
}

// The decoded sound of channel 0: its rate, its samples as floats.
function decode(file) {
  const probe = run('ffprobe', ['-v', 'error', '-show_entries', 'stream=sample_rate,channels', '-of', 'json', file]);
  const { sample_rate: rate, channels } = JSON.parse(probe.toString()).streams[0];
  const raw = run('ffmpeg', ['-nostdin', '-v', 'error', '-i', file, '-f', 's16le', '-acodec', 'pcm_s16le', '-']);
  const all = new Int16Array(raw.buffer, raw.byteOffset, raw.length / 2);
  const left = Float64Array.from({ length: all.length / channels }, (_, i) => all[i * channels] / 32768);
  return { rate: Number(rate), channels, left };
}

// Frequency from the rising zero crossings, and RMS level in dBFS, over the middle.
function measure(x, rate, from, to) {
  const a = Math.floor(from * rate);
  const b = Math.floor(to * rate);
  let first = -1;
  let last = -1;
  let crossings = 0;
  let sum = 0;
  for (let i = a; i < b; i++) {
    sum += x[i] * x[i];
    if (x[i - 1] < 0 && x[i] >= 0) {
      const at = i - x[i] / (x[i] - x[i - 1]);
      if (first < 0) first = at;
      else crossings++;
      last = at;
    }
  }
  // The zero crossings give the pitch roughly (a coding's noise near a crossing may count it
  // twice); the strongest frequency within 3 % of it, by the power of a Hann-windowed single
  // bin in steps of 0.25 Hz, gives it exactly.
  const rough = (crossings * rate) / (last - first);
  let best = rough;
  let bestPower = -1;
  for (let f = rough * 0.97; f <= rough * 1.03; f += 0.25) {
    const w = (2 * Math.PI * f) / rate;
    let re = 0;
    let im = 0;
    for (let i = a; i < b; i++) {
      const h = 0.5 - 0.5 * Math.cos((2 * Math.PI * (i - a)) / (b - a));
      re += h * x[i] * Math.cos(w * i);
      im += h * x[i] * Math.sin(w * i);
    }
    const power = re * re + im * im;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return { hz: best, db: 10 * Math.log10(sum / (b - a)) };
}

async function record(p, ms, shotName) {
  await p.evaluate("document.getElementById('record').click()");
  await p.waitFor("document.getElementById('recorder').dataset.state === 'recording'");
  await sleep(ms);
  if (shotName) await shoot(p, shotName);
  await p.evaluate("document.getElementById('record').click()");
  await p.waitFor("document.getElementById('recorder').dataset.state === 'finished'");
  const take = await p.evaluate(`({ ...document.getElementById('take').dataset,
    shown: document.getElementById('rec-time').textContent, format: document.getElementById('rec-format').textContent })`);
  const file = path.join(work, `take-${Date.now()}.mp3`);
  writeFileSync(file, await linkBytes(p, '#take-download'));
  return { take, file };
}

test('a take of three seconds: clean, the tone at its pitch and level, every sample kept', async () => {
  await shoot(page, 'idle');
  await page.evaluate(START_TICKS);
  const { take, file } = await record(page, 3000, 'recording');
  await shoot(page, 'finished');
  const ticks = await page.evaluate('({ ...window.__ticks })');

  const strict = strictDecode(file);
  assert.equal(strict.status, 0);
  assert.equal(strict.errors, '');

  const rate = Number(take.contextRate);
  const frames = Number(take.frames);
  const shown = parseFloat(take.shown);
  assert.ok(shown >= 2.9 && shown < 4, `shown ${take.shown}`);
  // Every frame the worklet captured reached the encoder, and the capture kept pace with the
  // clock: within one of the worklet's blocks of the time between start and stop.
  assert.equal(Number(take.encodedFrames), frames);
  assert.equal(Number(take.capturedFrames), frames);
  assert.ok(Math.abs(frames / rate - shown) <= 0.05 + 1e-9, `${frames} frames, shown ${take.shown}`);
  assert.ok(Math.abs(frames - Number(take.wallSeconds) * rate) <= 4096,
            `${frames} frames in ${take.wallSeconds} s at ${rate} Hz`);

  const d = decode(file);
  assert.equal(d.rate, rate);
  assert.ok(Math.abs(d.left.length / d.rate - shown) <= 0.2, `decoded ${d.left.length / d.rate} s, shown ${shown} s`);
  const m = measure(d.left, d.rate, 0.3, shown - 0.3);
  assert.ok(Math.abs(m.hz - TONE_HZ) < 2, `tone at ${m.hz} Hz`);
  const wantDb = 20 * Math.log10(TONE_AMPLITUDE / Math.SQRT2);
  assert.ok(Math.abs(m.db - wantDb) < 1, `level ${m.db} dBFS, the source ${wantDb}`);
  assert.match(take.format, /128 kbit\/s/);

  // The page's own timer ran all along: no stall of the main thread.
  assert.ok(ticks.count > 150, `${ticks.count} ticks`);
  assert.ok(ticks.gap < 250, `the longest gap between ticks: ${ticks.gap} ms`);
});

test('an audio context at 96 kHz is recorded at 48 kHz with the tone at its pitch', async () => {
  const p = await browser.newPage(`${server.url}?rate=96000`);
  await p.waitFor("document.getElementById('version').textContent.startsWith('SVsound')");
  const { take, file } = await record(p, 1500);
  await p.close();
  await page.send('Page.bringToFront');
  assert.equal(Number(take.contextRate), 96000);
  assert.match(take.format, /48 kHz.*from 96 kHz/);
  assert.equal(strictDecode(file).errors, '');
  const d = decode(file);
  assert.equal(d.rate, 48000);
  const shown = parseFloat(take.shown);
  assert.ok(Math.abs(d.left.length / d.rate - shown) <= 0.2, `decoded ${d.left.length / d.rate} s, shown ${shown} s`);
  // Every frame the context rendered is in the take, at half the count.
  assert.equal(Number(take.encodedFrames), Math.round(Number(take.frames) / 2));
  // Chromium's fake microphone, played into a 96 kHz context, comes out some 0.6 % sharp
  // already; the pitch through our own rate conversion is held to 1 Hz by the converter test.
  const m = measure(d.left, d.rate, 0.3, shown - 0.3);
  assert.ok(Math.abs(m.hz - TONE_HZ) < 0.01 * TONE_HZ, `tone at ${m.hz} Hz`);
  assert.ok(Math.abs(m.db - 20 * Math.log10(TONE_AMPLITUDE / Math.SQRT2)) < 1, `level ${m.db} dBFS`);
});

async function chooseFiles(p, files) {
  const { root: doc } = await p.send('DOM.getDocument', {});
  const { nodeId } = await p.send('DOM.querySelector', { nodeId: doc.nodeId, selector: '#files' });
  await p.send('DOM.setFileInputFiles', { nodeId, files });
}

test('WAV files through the converter: the native bytes, a resampled file, a refused one', async () => {
  // A minute of the bundled sample's music, long enough to see the main thread go on meanwhile.
  const music = path.join(work, 'music.wav');
  run(path.join(nativeDir, 'svs_make_sample'), [music, '60']);
  const hires = path.join(work, 'hires 96k.wav');
  run('sox', ['-n', '-r', '96000', '-c', '2', '-b', '16', hires, 'synth', '2', 'sine', '440', 'vol', '0.5']);
  const bogus = path.join(work, 'notes.wav');
  writeFileSync(bogus, 'these are no sound samples');

  await page.evaluate("document.getElementById('bitrate').value = '192'; document.getElementById('crc').checked = true; true");
  await page.evaluate(START_TICKS);
  await chooseFiles(page, [music, hires, bogus]);
  await page.waitFor("document.querySelectorAll('#jobs .job[data-done]').length === 3", 60000);
  await shoot(page, 'converter');
  const ticks = await page.evaluate('({ ...window.__ticks })');
  assert.ok(ticks.gap < 250, `the longest gap between ticks: ${ticks.gap} ms`);

  const jobs = await page.evaluate(`[...document.querySelectorAll('#jobs .job')].map((li) => ({
    name: li.querySelector('.job-name').textContent, done: li.dataset.done, status: li.querySelector('.job-status').textContent,
    download: li.querySelector('a') && li.querySelector('a').download, id: li.dataset.id }))`);
  const byName = Object.fromEntries(jobs.map((j) => [j.name, j]));

  const nativeOut = path.join(work, 'music-native.mp3');
  run(path.join(nativeDir, 'svsound'), [music, nativeOut, '-BR', '192', '-CRC']);
  const got = await linkBytes(page, `#jobs .job[data-id="${byName['music.wav'].id}"] a`);
  assert.equal(byName['music.wav'].download, 'music.mp3');
  assert.ok(readFileSync(nativeOut).equals(got), `page ${got.length} bytes, native ${readFileSync(nativeOut).length}`);

  const hiresMp3 = path.join(work, 'hires.mp3');
  writeFileSync(hiresMp3, await linkBytes(page, `#jobs .job[data-id="${byName['hires 96k.wav'].id}"] a`));
  assert.equal(strictDecode(hiresMp3).errors, '');
  const d = decode(hiresMp3);
  assert.equal(d.rate, 48000);
  assert.ok(Math.abs(d.left.length / d.rate - 2) < 0.1, `${d.left.length / d.rate} s`);
  const m = measure(d.left, d.rate, 0.3, 1.7);
  assert.ok(Math.abs(m.hz - 440) < 1, `tone at ${m.hz} Hz`);
  assert.ok(Math.abs(m.db - 20 * Math.log10(0.5 / Math.SQRT2)) < 1, `level ${m.db} dBFS`);

  assert.equal(byName['notes.wav'].done, 'error');
  assert.match(byName['notes.wav'].status, /not a WAV file/);
});

// Files of other kinds: a FLAC file (made by the flac tool) and an Ogg Vorbis file through the
// browser's own decoder at their own rates, an MP3 file of our own, and a 22.05 kHz WAV file
// resampled to 32 kHz as the program resamples it, the job line saying so.
test('FLAC, Ogg and MP3 through the browser\'s decoder, and a 22.05 kHz WAV file resampled to 32 kHz', async () => {
  const tone = (file, rate, ch, ...more) => run('sox', ['-n', '-r', String(rate), '-c', String(ch), ...more, file, 'synth', '2', 'sine', '440', 'vol', '0.5']);
  const raw = path.join(work, 'flac-source.wav');
  tone(raw, 44100, 2, '-b', '16');
  const flacFile = path.join(work, 'tone.flac');
  run('flac', ['--silent', '--force', '-o', flacFile, raw]);
  const ogg = path.join(work, 'vorbis.ogg');
  tone(ogg, 48000, 1);
  const mp3In = path.join(work, 'ours.mp3');
  run(path.join(nativeDir, 'svsound'), [raw, mp3In, '--no-tags', '-BR', '256']);
  const low = path.join(work, 'low 22k.wav');
  tone(low, 22050, 2, '-b', '16');

  await page.evaluate("document.getElementById('bitrate').value = '192'; document.getElementById('crc').checked = true; true");
  await page.evaluate("document.getElementById('jobs').replaceChildren(); true");
  await chooseFiles(page, [flacFile, ogg, mp3In, low]);
  await page.waitFor("document.querySelectorAll('#jobs .job[data-done]').length === 4", 60000);
  await shoot(page, 'converter-kinds');
  const jobs = await page.evaluate(`[...document.querySelectorAll('#jobs .job')].map((li) => ({
    name: li.querySelector('.job-name').textContent, done: li.dataset.done, status: li.querySelector('.job-status').textContent,
    download: li.querySelector('a') && li.querySelector('a').download, id: li.dataset.id }))`);
  const byName = Object.fromEntries(jobs.map((j) => [j.name, j]));
  const expect = [['tone.flac', 44100, 2], ['vorbis.ogg', 48000, 1], ['ours.mp3', 44100, 2], ['low 22k.wav', 32000, 2]];
  for (const [name, rate, channels] of expect) {
    const job = byName[name];
    assert.equal(job.done, '1', `${name}: ${job.status}`);
    assert.equal(job.download, name.replace(/\.[^.]+$/, '') + '.mp3');
    const file = path.join(work, `page-${job.download}`);
    writeFileSync(file, await linkBytes(page, `#jobs .job[data-id="${job.id}"] a`));
    assert.equal(strictDecode(file).errors, '', name);
    const d = decode(file);
    assert.equal(d.rate, rate, name);
    assert.equal(d.channels, channels, name);
    assert.ok(Math.abs(d.left.length / d.rate - 2) < 0.1, `${name}: ${d.left.length / d.rate} s`);
    const m = measure(d.left, d.rate, 0.3, 1.7);
    assert.ok(Math.abs(m.hz - 440) < 1, `${name}: tone at ${m.hz} Hz`);
    assert.ok(Math.abs(m.db - 20 * Math.log10(0.5 / Math.SQRT2)) < 1, `${name}: level ${m.db} dBFS`);
    if (name === 'low 22k.wav') assert.match(job.status, /resampled 22050 -> 32000 Hz/);
    else assert.doesNotMatch(job.status, /resampled/, name);
  }
  // A lossless file of 16 bits at an encoder's rate gives the program's very bytes.
  const nativeFlac = path.join(work, 'tone-native.mp3');
  run(path.join(nativeDir, 'svsound'), [flacFile, nativeFlac, '--no-tags', '-BR', '192', '-CRC']);
  const pageFlac = readFileSync(path.join(work, 'page-tone.mp3'));
  assert.ok(readFileSync(nativeFlac).equals(pageFlac), `page ${pageFlac.length} bytes, native ${readFileSync(nativeFlac).length}`);
});

test('the page on a phone-sized screen', async () => {
  await page.setViewport(390, 844);
  await sleep(300);
  await shoot(page, 'phone');
  // Nothing wider than the screen: no sideways scrolling.
  const wide = await page.evaluate('document.documentElement.scrollWidth');
  assert.ok(wide <= 390, `the page is ${wide} px wide`);
});
