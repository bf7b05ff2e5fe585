// The npm package in a user's project (tests/web/bundle, its tools pinned by its lock file):
// tsc --strict over the declarations, the READMEs' examples and a browser script; esbuild's
// browser bundle of that script, with the .wasm as its asset, run in headless Chromium, where
// it must give the native program's bytes. npm fetches esbuild and TypeScript from its registry
// (or its cache) once per run.
//
//   node --test tests/web/bundle.test.mjs   (WEB_DIR, NATIVE_DIR: build/web, build/release)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch } from './chromium.mjs';
import { serve } from './serve.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '../..');
const webDir = path.resolve(process.env.WEB_DIR || path.join(root, 'build/web'));
const nativeDir = path.resolve(process.env.NATIVE_DIR || path.join(root, 'build/release'));
const work = mkdtempSync(path.join(tmpdir(), 'svs-bundle-'));
after(() => rmSync(work, { recursive: true, force: true }));
const app = path.join(work, 'app');
const run = (cmd, args, cwd = app) => {
  try {
    return execFileSync(cmd, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'], timeout: 300000 }).toString();
  } catch (e) {
    throw new Error(`${cmd} ${args.join(' ')}:\n${e.stdout}${e.stderr}`);
  }
};
const npm = (...args) => run('npm', ['--no-audit', '--no-fund', '--loglevel=error', ...args]);

// The project: its tools as the lock file pins them, and the package from its tarball, as a
// user installs it.
cpSync(path.join(here, 'bundle'), app, { recursive: true });
npm('ci', '--prefer-offline');
const tarball = npm('pack', webDir, '--pack-destination', work).trim().split('\n').pop();
npm('install', '--no-save', '--offline', path.join(work, tarball));

test('the declarations, the READMEs\' examples and the page script compile with tsc --strict', () => {
  // Each README's JavaScript example as its own module, with the samples it takes as given.
  const given = 'declare const int16Interleaved: Int16Array;\ndeclare const left: Float32Array;\n' +
                'declare const right: Float32Array;\nexport {};\n';
  const readmes = { 'readme-package.ts': path.join(webDir, 'README.md'), 'readme-root.ts': path.join(root, 'README.md') };
  for (const [name, file] of Object.entries(readmes)) {
    const block = /```js\n([\s\S]*?)```/.exec(readFileSync(file, 'utf8'));
    assert.ok(block, `no JavaScript example in ${file}`);
    writeFileSync(path.join(app, name), given + block[1]);
  }
  const version = run(path.join(app, 'node_modules/.bin/tsc'), ['--version']).trim();
  run(path.join(app, 'node_modules/.bin/tsc'), ['-p', 'tsconfig.json']);
  // Node's own resolution finds the same declarations through the "types" condition.
  run(path.join(app, 'node_modules/.bin/tsc'), ['-p', 'tsconfig.json', '--module', 'nodenext', '--moduleResolution', 'nodenext']);
  assert.match(version, /^Version [5-9]\./);
});

test('an esbuild browser bundle emits the .wasm and converts in Chromium as the native program does', async () => {
  run(path.join(app, 'node_modules/.bin/esbuild'), ['main.js', '--bundle', '--format=esm', '--platform=browser',
                                                    '--loader:.wasm=file', '--outdir=dist', '--log-level=warning']);
  const dist = path.join(app, 'dist');
  const files = readdirSync(dist);
  assert.ok(files.some((f) => /^svsound_core-.*\.wasm$/.test(f)), `no .wasm beside the bundle: ${files}`);
  assert.doesNotMatch(readFileSync(path.join(dist, 'main.js'), 'utf8'), /node:fs/, 'the browser bundle holds the Node loader');
  copyFileSync(path.join(app, 'index.html'), path.join(dist, 'index.html'));

  const wav = path.join(work, 'input.wav');
  const mp3 = path.join(work, 'native.mp3');
  run(path.join(nativeDir, 'svs_make_sample'), [wav, '2', '48000', '2'], work);
  run(path.join(nativeDir, 'svsound'), ['--quiet', '--no-info', wav, mp3, '-BR', '192'], work);

  const server = await serve(dist, { '/input.wav': wav });
  const browser = await launch(['--disable-background-networking', '--disable-component-update']);
  try {
    const page = await browser.newPage(server.url);
    const result = await page.waitFor('window.result', 30000).then(() => page.evaluate('window.result'));
    assert.equal(result.error, undefined, `${result.error}\n${page.logs.join('\n')}`);
    assert.equal(result.version, JSON.parse(readFileSync(path.join(webDir, 'package.json'), 'utf8')).version);
    assert.ok(Buffer.from(result.mp3, 'base64').equals(readFileSync(mp3)), 'the bundle\'s MP3 is not the native program\'s');
  } finally {
    await browser.close();
    await server.close();
  }
});
