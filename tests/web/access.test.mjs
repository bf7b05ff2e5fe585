// The page for everyone, in a real headless Chromium: driven by the keyboard alone (Tab, Enter,
// Space) through the settings, a take and the file chooser, with the focus kept on the record
// button while it starts and stops; the accessibility tree as a screen reader gets it (names of
// the controls and progress bars, live regions of the states, an alert for an error); every text
// at 4.5:1 contrast at least in each state; the jobs in the order chosen, each with a player;
// the take named in the device's local time. Screenshots go to build/web/shots/.
//
//   node --test tests/web/access.test.mjs   (WEB_DIR, NATIVE_DIR: build/web, build/release)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch } from './chromium.mjs';
import { serve } from './serve.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const webDir = path.resolve(process.env.WEB_DIR || path.join(root, 'build/web'));
const nativeDir = path.resolve(process.env.NATIVE_DIR || path.join(root, 'build/release'));
const shots = path.join(webDir, 'shots');
const work = mkdtempSync(path.join(tmpdir(), 'svs-access-'));
const run = (cmd, args) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A zone far from UTC, so that a name in UTC cannot pass for local time.
const ZONE = 'Asia/Tokyo';

let server;
let browser;
let page;

before(async () => {
  mkdirSync(shots, { recursive: true });
  const tone = path.join(work, 'tone.wav');
  run('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', tone, 'synth', '10', 'sine', '1000', 'vol', '0.5']);
  server = await serve(webDir);
  browser = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
                          `--use-file-for-fake-audio-capture=${tone}`]);
  await browser.send('Browser.setDownloadBehavior', { behavior: 'deny' });
  page = await browser.newPage('about:blank');
  await page.send('Emulation.setTimezoneOverride', { timezoneId: ZONE });
  await page.send('Emulation.setFocusEmulationEnabled', { enabled: true });
  await page.send('Page.navigate', { url: server.url });
  await page.setViewport(1100, 900);
  await page.waitFor("document.readyState === 'complete' && document.getElementById('version').textContent.startsWith('SVsound')");
});

after(async () => {
  if (page && page.logs.length) console.log(`page console:\n${page.logs.join('\n')}`);
  if (browser) await browser.close();
  if (server) await server.close();
  rmSync(work, { recursive: true, force: true });
});

const shoot = async (name) => writeFileSync(path.join(shots, `${name}.png`), await page.screenshot());

const KEYS = {
  Tab: { code: 'Tab', keyCode: 9 },
  Enter: { code: 'Enter', keyCode: 13, text: '\r' },
  ' ': { code: 'Space', keyCode: 32, text: ' ' },
};
async function press(key) {
  const k = KEYS[key];
  const common = { key, code: k.code, windowsVirtualKeyCode: k.keyCode, nativeVirtualKeyCode: k.keyCode };
  await page.send('Input.dispatchKeyEvent', { type: 'keyDown', ...common, ...(k.text ? { text: k.text } : {}) });
  await page.send('Input.dispatchKeyEvent', { type: 'keyUp', ...common });
}

const focused = () => page.evaluate('document.activeElement ? document.activeElement.id || document.activeElement.tagName : null');

// Presses Tab until the element with id has the focus; the ids met on the way.
async function tabTo(id, most = 15) {
  const met = [];
  for (let i = 0; i < most; i++) {
    await press('Tab');
    const now = await focused();
    met.push(now);
    if (now === id) return met;
  }
  assert.fail(`Tab never reached #${id}; it met ${met.join(', ')}`);
}

// The accessibility tree, each node with its role, name, and properties by name.
async function axTree() {
  const { nodes } = await page.send('Accessibility.getFullAXTree', {});
  return nodes.filter((n) => !n.ignored).map((n) => ({
    role: n.role ? n.role.value : '',
    name: n.name ? n.name.value : '',
    props: Object.fromEntries((n.properties || []).map((p) => [p.name, p.value.value])),
    dom: n.backendDOMNodeId,
  }));
}

// Every control a keyboard or screen reader meets has a name.
function assertNamed(nodes) {
  const unnamed = nodes.filter((n) => ['button', 'link', 'progressbar', 'checkbox', 'combobox'].includes(n.role) && !n.name.trim());
  assert.deepEqual(unnamed, [], 'controls without a name');
}

// Every visible text of the page against the background it stands on: WCAG's contrast ratio.
const CONTRAST = `(() => {
  const rgb = (s) => { const m = s.match(/[\\d.]+/g).map(Number); return { c: m.slice(0, 3), a: m.length > 3 ? m[3] : 1 }; };
  const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const background = (e) => { for (; e; e = e.parentElement) { const b = rgb(getComputedStyle(e).backgroundColor); if (b.a > 0) return b.c; }
    return [255, 255, 255]; };
  const low = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let t; (t = walker.nextNode());) {
    const e = t.parentElement;
    if (!t.textContent.trim() || !e.getClientRects().length || e.closest('[hidden]') || e.closest(':disabled')) continue;
    const style = getComputedStyle(e);
    if (style.visibility === 'hidden' || Number(style.opacity) === 0) continue;
    const fg = rgb(style.color).c;
    const bg = background(e);
    const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
    const ratio = (hi + 0.05) / (lo + 0.05);
    if (ratio < 4.5) low.push(t.textContent.trim().slice(0, 40) + ': ' + ratio.toFixed(2) + ':1');
  }
  return low;
})()`;
async function assertContrast(state) {
  assert.deepEqual(await page.evaluate(CONTRAST), [], `texts under 4.5:1 contrast (${state})`);
}

// The hour of now in the zone, as the page should write it into a take's name.
function zoneStamp(d) {
  const parts = Object.fromEntries(new Intl.DateTimeFormat('en-GB', {
    timeZone: ZONE, year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', hourCycle: 'h23',
  }).formatToParts(d).map((p) => [p.type, p.value]));
  return `${parts.year}${parts.month}${parts.day}-${parts.hour}`;
}

test('by keyboard alone: the settings, a take with the focus kept on the button, the file chooser', async () => {
  await assertContrast('idle');
  let nodes = await axTree();
  assertNamed(nodes);
  assert.ok(nodes.some((n) => n.role === 'checkbox' && n.name === 'Add error checks to every frame'), 'the plain words of the CRC');

  // The settings come first, then the record button.
  const met = await tabTo('record');
  assert.deepEqual(met.slice(0, 3), ['bitrate', 'channels', 'crc']);

  // The state changes as they happen, each with the element that had the focus then.
  await page.evaluate(`window.__focusLog = []; new MutationObserver(() => window.__focusLog.push(
    document.getElementById('recorder').dataset.state + ':' + (document.activeElement && document.activeElement.id)))
    .observe(document.getElementById('recorder'), { attributes: true, attributeFilter: ['data-state'] }); true`);
  const before = zoneStamp(new Date());
  await press('Enter');
  await page.waitFor("document.getElementById('recorder').dataset.state === 'recording'");
  assert.equal(await focused(), 'record');
  nodes = await axTree();
  assert.ok(nodes.some((n) => n.role === 'button' && n.name === 'Stop recording'), 'the button says what it does now');
  const state = nodes.find((n) => n.role === 'status' && n.props.live === 'polite' && n.dom);
  assert.ok(state, 'the recorder state is a live region');
  await assertContrast('recording');
  await shoot('keyboard-recording');
  await sleep(1200);
  await press(' ');
  await page.waitFor("document.getElementById('recorder').dataset.state === 'finished'", 20000);
  const after = zoneStamp(new Date());
  const log = await page.evaluate('window.__focusLog');
  assert.deepEqual(log, ['starting:record', 'recording:record', 'finishing:record', 'finished:record'],
                   'the focus stays on the record button while it starts and stops');
  assert.equal(await focused(), 'record');
  await assertContrast('finished');

  // The take's name: the local time of the device, not UTC.
  const name = await page.evaluate("document.getElementById('take-download').download");
  assert.match(name, /^svsound-\d{8}-\d{6}\.mp3$/);
  assert.ok(name.startsWith(`svsound-${before}`) || name.startsWith(`svsound-${after}`), `${name}, local hour ${before}`);

  // On through the take's player and link to the file chooser, whose frame shows the focus.
  const onward = await tabTo('files');
  assert.ok(onward.includes('take-download'), `the take's link is on the way: ${onward.join(', ')}`);
  const ring = await page.evaluate(`(() => { const s = getComputedStyle(document.getElementById('drop'));
    return { style: s.outlineStyle, width: parseFloat(s.outlineWidth), color: s.outlineColor }; })()`);
  assert.equal(ring.style, 'solid');
  assert.ok(ring.width >= 2, `outline ${ring.width} px`);
  await shoot('keyboard-file-chooser');

  // Space on the chooser opens the system's dialog, which the test answers with its files.
  const music = path.join(work, 'b-music.wav');
  run(path.join(nativeDir, 'svs_make_sample'), [music, '60']);
  const short = path.join(work, 'a-short.wav');
  run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', short, 'synth', '1', 'sine', '440', 'vol', '0.5']);
  const bogus = path.join(work, 'c-notes.wav');
  writeFileSync(bogus, 'these are no sound samples');
  await page.send('Page.setInterceptFileChooserDialog', { enabled: true });
  const opened = new Promise((resolve) => browser.on((m) => { if (m.method === 'Page.fileChooserOpened') resolve(m.params); }));
  await press(' ');
  const chooser = await Promise.race([opened, sleep(5000).then(() => null)]);
  assert.ok(chooser, 'Space on the focused chooser opens it');
  // Chosen in this order: the long one first, so that its progress bar is there to be read.
  await page.send('DOM.setFileInputFiles', { files: [music, short, bogus], backendNodeId: chooser.backendNodeId });
  nodes = await axTree();
  const bars = nodes.filter((n) => n.role === 'progressbar');
  assert.ok(bars.length >= 1, 'progress bars while converting');
  assert.deepEqual(bars.map((b) => b.name).filter((n) => !n.startsWith('Converting ')), [], 'each bar named by its file');
  // Each job's state is a live region of its own (beside the recorder's and the footer's).
  const jobStates = await page.evaluate(`(async () => [...document.querySelectorAll('#jobs .job-state')].length)()`);
  const live = nodes.filter((n) => n.role === 'status' && n.props.live === 'polite');
  assert.equal(jobStates, 3);
  assert.ok(live.length >= jobStates + 1, `${live.length} live regions for ${jobStates} jobs`);

  await page.waitFor("document.querySelectorAll('#jobs .job[data-done]').length === 3", 60000);
  const jobs = await page.evaluate(`[...document.querySelectorAll('#jobs .job')].map((li) => li.querySelector('.job-name').textContent)`);
  assert.deepEqual(jobs, ['b-music.wav', 'a-short.wav', 'c-notes.wav'], 'the jobs in the order chosen');
  // Each converted file has a player of its own with the file's length.
  await page.waitFor("[...document.querySelectorAll('#jobs audio')].every((a) => a.readyState >= 1)", 20000);
  const players = await page.evaluate(`[...document.querySelectorAll('#jobs .job')].map((li) => {
    const a = li.querySelector('audio'); return a ? { label: a.getAttribute('aria-label'), seconds: a.duration } : null; })`);
  assert.equal(players[0].label, 'Listen to b-music.mp3');
  assert.ok(Math.abs(players[0].seconds - 60) < 0.5, `${players[0].seconds} s`);
  assert.ok(Math.abs(players[1].seconds - 1) < 0.2, `${players[1].seconds} s`);
  assert.equal(players[2], null, 'no player for a file that failed');

  nodes = await axTree();
  assertNamed(nodes);
  const alert = nodes.find((n) => n.role === 'alert');
  assert.ok(alert, 'the failed file is said as an alert');
  assert.equal(alert.props.live, 'assertive');
  await assertContrast('converted');
  // The player and the link of each converted file are on the keyboard's way too (a player's
  // own buttons take several steps, with the player as the focused element all along).
  const inJobs = [];
  for (let i = 0; i < 40 && inJobs.length < 4; i++) {
    await press('Tab');
    const what = await page.evaluate(`(() => { const e = document.activeElement;
      return e && e.closest('#jobs') ? e.tagName + ':' + (e.getAttribute('aria-label') || e.textContent) : null; })()`);
    if (what && what !== inJobs[inJobs.length - 1]) inJobs.push(what);
  }
  assert.deepEqual(inJobs, ['AUDIO:Listen to b-music.mp3', 'A:Download b-music.mp3', 'AUDIO:Listen to a-short.mp3',
                            'A:Download a-short.mp3']);
  await shoot('keyboard-converted');
});
