// A small driver of the system's Chromium over the DevTools protocol, on the pipe that
// --remote-debugging-pipe opens (file descriptors 3 and 4, JSON messages ending in a NUL byte).
// It needs no package and never downloads a browser.
import { spawn } from 'node:child_process';

export async function launch(extraArgs = [], { binary = process.env.CHROMIUM || '/usr/bin/chromium' } = {}) {
  const args = ['--headless=new', '--no-sandbox', '--disable-gpu', '--remote-debugging-pipe',
                '--no-first-run', '--no-default-browser-check', '--disable-extensions',
                '--autoplay-policy=no-user-gesture-required', ...extraArgs, 'about:blank'];
  const child = spawn(binary, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-20000); });
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  let nextId = 1;
  const waiting = new Map();
  const listeners = [];
  let pending = Buffer.alloc(0);
  fromBrowser.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (let end; (end = pending.indexOf(0)) >= 0; ) {
      const msg = JSON.parse(pending.subarray(0, end).toString('utf8'));
      pending = pending.subarray(end + 1);
      if (msg.id && waiting.has(msg.id)) {
        const { resolve, reject, method } = waiting.get(msg.id);
        waiting.delete(msg.id);
        if (msg.error) reject(new Error(`${method}: ${msg.error.message}`));
        else resolve(msg.result);
      } else if (msg.method) {
        for (const l of listeners) l(msg);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  exited.then(() => {
    for (const { reject, method } of waiting.values()) reject(new Error(`${method}: the browser exited\n${stderr}`));
  });
  function send(method, params = {}, sessionId) {
    const id = nextId++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    toBrowser.write(JSON.stringify(msg) + '\0');
    return new Promise((resolve, reject) => waiting.set(id, { resolve, reject, method }));
  }

  const browser = {
    send,
    on: (fn) => listeners.push(fn),
    async newPage(url) {
      const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
      const page = {
        send: (method, params) => send(method, params, sessionId),
        logs: [],
        async evaluate(expression) {
          const r = await page.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
          if (r.exceptionDetails) {
            const d = r.exceptionDetails;
            throw new Error(`in the page: ${d.exception ? d.exception.description || d.exception.value : d.text}`);
          }
          return r.result.value;
        },
        async waitFor(expression, timeoutMs = 20000) {
          const until = Date.now() + timeoutMs;
          for (;;) {
            const v = await page.evaluate(expression);
            if (v) return v;
            if (Date.now() > until) throw new Error(`timed out waiting for: ${expression}`);
            await new Promise((r) => setTimeout(r, 50));
          }
        },
        async screenshot() {
          const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
          return Buffer.from(data, 'base64');
        },
        async close() {
          await send('Target.closeTarget', { targetId });
        },
        async setViewport(width, height) {
          await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: width < 600 });
        },
      };
      listeners.push((m) => {
        if (m.sessionId !== sessionId) return;
        if (m.method === 'Runtime.consoleAPICalled') page.logs.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
        if (m.method === 'Runtime.exceptionThrown') page.logs.push(`exception: ${m.params.exceptionDetails.exception?.description}`);
      });
      await page.send('Runtime.enable');
      await page.send('Page.enable');
      const loaded = new Promise((resolve) => listeners.push((m) => {
        if (m.sessionId === sessionId && m.method === 'Page.loadEventFired') resolve();
      }));
      await page.send('Page.navigate', { url });
      await loaded;
      return page;
    },
    async close() {
      try {
        await Promise.race([send('Browser.close'), new Promise((r) => setTimeout(r, 3000))]);
      } catch { /* it may be gone already */ }
      if (child.exitCode === null) child.kill('SIGKILL');
      await exited;
    },
    stderr: () => stderr,
  };
  return browser;
}
