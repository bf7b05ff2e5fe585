// The page's rate converter (web/resampler.js) for the rates the encoder does not take: the
// rate it picks, the length, pitch and level of a tone through it, what it keeps out above the
// new Nyquist frequency, and output that does not depend on the sizes of the blocks fed in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const { Resampler, encoderRate } = await import(path.join(root, 'web/resampler.js'));

function tone(rate, hz, seconds, amplitude) {
  return Float32Array.from({ length: Math.round(rate * seconds) }, (_, i) => amplitude * Math.sin((2 * Math.PI * hz * i) / rate));
}

function run(inRate, outRate, input, block) {
  const r = new Resampler(inRate, outRate, 1);
  const parts = [];
  for (let i = 0; i < input.length; i += block) parts.push(r.process([input.subarray(i, i + block)])[0]);
  parts.push(r.flush()[0]);
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Frequency from the rising zero crossings and RMS level in dB over [from, to) seconds.
function measure(x, rate, from, to) {
  const a = Math.floor(from * rate), b = Math.floor(to * rate);
  let first = -1, last = -1, crossings = 0, sum = 0;
  for (let i = a; i < b; i++) {
    sum += x[i] * x[i];
    if (x[i - 1] < 0 && x[i] >= 0) {
      const at = i - x[i] / (x[i] - x[i - 1]);
      if (first < 0) first = at;
      else crossings++;
      last = at;
    }
  }
  return { hz: (crossings * rate) / (last - first), db: 10 * Math.log10(sum / (b - a)) };
}

test('the encoder rate for each input rate: the nearest of the three above it, 48000 at most', () => {
  const cases = [[32000, 32000], [44100, 44100], [48000, 48000], [96000, 48000], [88200, 48000], [22050, 32000],
                 [11025, 32000], [16000, 32000], [8000, 32000], [24000, 32000], [32001, 44100], [37800, 44100],
                 [44099, 44100], [44101, 48000], [192000, 48000]];
  for (const [rate, want] of cases) assert.equal(encoderRate(rate), want, `${rate} Hz`);
});

test('a tone keeps its length, pitch and level through every conversion', () => {
  for (const [inRate, outRate] of [[96000, 48000], [88200, 48000], [22050, 32000], [16000, 32000], [37800, 44100], [8000, 32000]]) {
    const input = tone(inRate, 997, 2, 0.5);
    const out = run(inRate, outRate, input, 4096);
    assert.equal(out.length, Math.round((input.length * outRate) / inRate), `${inRate} -> ${outRate}`);
    const m = measure(out, outRate, 0.2, 1.8);
    assert.ok(Math.abs(m.hz - 997) < 0.05, `${inRate} -> ${outRate}: ${m.hz} Hz`);
    assert.ok(Math.abs(m.db - 20 * Math.log10(0.5 / Math.SQRT2)) < 0.05, `${inRate} -> ${outRate}: ${m.db} dB`);
  }
});

test('going down, a tone above the new Nyquist frequency is kept out', () => {
  // 30 kHz at 96 kHz would fold to 18 kHz at 48 kHz.
  const out = run(96000, 48000, tone(96000, 30000, 1, 0.5), 4096);
  const m = measure(out, 48000, 0.2, 0.8);
  assert.ok(m.db < -80, `what comes through: ${m.db} dB`);
});

test('the output does not depend on the sizes of the blocks', () => {
  const input = tone(96000, 1234, 0.5, 0.7);
  const whole = run(96000, 48000, input, input.length);
  for (const block of [1, 128, 1000]) {
    const pieces = run(96000, 48000, input, block);
    assert.deepEqual(pieces, whole, `blocks of ${block}`);
  }
});
