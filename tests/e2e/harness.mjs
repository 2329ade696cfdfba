// End-to-end harness: the real program under WebKitWebDriver, driven through the page.
//
// Each `launch()` starts its own D-Bus session (so single-instance hand-over never crosses tests) with
// WebKitWebDriver in it, and the program with a fresh HOME and XDG folders under build/e2e-tmp/. The suite
// itself runs under `xvfb-run` (see CMakeLists.txt here); a test file is a plain `node:test` file:
//
//   import { test } from 'node:test';
//   import { launch } from './harness.mjs';
//   test('something', async (t) => {
//     const app = await launch(t, { args: ['a.md'] });   // closed automatically when the test ends
//     assert.deepEqual(await app.invoke('take_pending'), { ok: ['a.md'] });
//   });
//
// `app.invoke(cmd, args)` answers { ok: value } or { err: text } as the page sees them. `app.exec(fn, ...args)`
// runs a function in the page and returns its (awaited) result. `app.events(name)` starts recording an event;
// `app.recorded(name)` returns the payloads so far. `app.exited()` waits for the program to end and answers
// its exit status. On a failed test a screenshot goes to build/e2e-artifacts/.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
export const buildDir = process.env.VLMT_BUILD_DIR || path.join(sourceDir, 'build');
export const binary = path.join(buildDir, 'vellumetra');
const driverBinary = process.env.VLMT_WEBDRIVER || '/usr/bin/WebKitWebDriver';
const artifacts = path.join(buildDir, 'e2e-artifacts');
const tmpRoot = path.join(buildDir, 'e2e-tmp');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }
  async request(method, url, body) {
    const res = await fetch(this.base + url, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await res.json().catch(() => ({}));
    if (!res.ok) {
      const v = data.value || {};
      throw new Error(`WebDriver ${method} ${url}: ${v.error || res.status}: ${v.message || ''}`);
    }
    return data.value;
  }
}

// Starts the program with `args` (documents and options as on a command line). Options:
//   args: process arguments after the program's path
//   home: reuse this HOME (a second start of the same user, e.g. to see a draft left by the first)
//   files: { 'relative/path': 'contents' } written into HOME before the start
export async function launch(t, { args = [], home, files = {} } = {}) {
  fs.mkdirSync(tmpRoot, { recursive: true });
  home = home || fs.mkdtempSync(path.join(tmpRoot, 'home-'));
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(home, rel)), { recursive: true });
    fs.writeFileSync(path.join(home, rel), text);
  }
  const statusFile = path.join(home, `.exit-status-${process.pid}-${Date.now()}`);
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    VLMT_E2E_BINARY: binary,
    VLMT_E2E_STATUS: statusFile,
  };
  const port = await freePort();
  const driverProcess = spawn('dbus-run-session', ['--', driverBinary, `--port=${port}`], {
    env, cwd: home, stdio: ['ignore', 'ignore', 'pipe'], detached: true,
  });
  let driverLog = '';
  driverProcess.stderr.on('data', (d) => { driverLog += d; });
  const driver = new WebDriver(port);
  for (let i = 0; ; i++) {
    try { await driver.request('GET', '/status'); break; } catch (e) {
      if (i > 100) throw new Error(`WebKitWebDriver did not start: ${driverLog}`);
      await sleep(50);
    }
  }
  const session = await driver.request('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: path.join(here, 'launch.sh'), args },
      },
    },
  });
  const app = new App(driver, session.sessionId, home, statusFile, driverProcess, t);
  t.after(() => app.close());
  await app.request('POST', '/timeouts', { script: 60000 });
  await app.waitFor(() => typeof window.__shell === 'object' && document.readyState !== 'loading');
  return app;
}

class App {
  constructor(driver, id, home, statusFile, driverProcess, t) {
    Object.assign(this, { driver, id, home, statusFile, driverProcess, t });
  }
  request(method, url, body) {
    return this.driver.request(method, `/session/${this.id}${url}`, body);
  }
  // Runs `fn(...args)` in the page; a returned promise is awaited. Results must be JSON values.
  async exec(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.stack || error) }));`;
    const out = await this.request('POST', '/execute/async', { script, args });
    if (out && 'error' in out) throw new Error(`page: ${out.error}`);
    return out ? out.value : undefined;
  }
  invoke(cmd, args) {
    return this.exec((cmd, args) => window.__shell.invoke(cmd, args === null ? undefined : args)
      .then((ok) => ({ ok }), (err) => ({ err })), cmd, args === undefined ? null : args);
  }
  events(name) {
    return this.exec((name) => {
      window.__e2eEvents = window.__e2eEvents || {};
      window.__e2eEvents[name] = window.__e2eEvents[name] || [];
      return window.__shell.listen(name, (e) => window.__e2eEvents[name].push(e.payload)).then(() => true);
    }, name);
  }
  recorded(name) {
    return this.exec((name) => (window.__e2eEvents && window.__e2eEvents[name]) || [], name);
  }
  async waitFor(fn, { timeout = 15000, args = [] } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      try {
        const value = await this.exec(fn, ...args);
        if (value) return value;
      } catch (e) {
        if (Date.now() > end) throw e;
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
      await sleep(50);
    }
  }
  // Waits until the program has ended; answers its exit status.
  async exited(timeout = 15000) {
    const end = Date.now() + timeout;
    while (!fs.existsSync(this.statusFile) || fs.readFileSync(this.statusFile, 'utf8').trim() === '') {
      if (Date.now() > end) throw new Error('the program did not exit');
      await sleep(50);
    }
    this.gone = true;
    return Number(fs.readFileSync(this.statusFile, 'utf8').trim());
  }
  async screenshot(name) {
    const png = await this.request('GET', '/screenshot');
    fs.mkdirSync(artifacts, { recursive: true });
    const file = path.join(artifacts, `${name.replace(/[^\w.-]+/g, '_')}.png`);
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }
  async close() {
    if (this.closed) return;
    this.closed = true;
    try {
      if (!this.gone && this.failed) await this.screenshot(this.t.name).catch(() => {});
      if (!this.gone) await this.request('DELETE', '').catch(() => {});
    } finally {
      try { process.kill(-this.driverProcess.pid, 'SIGTERM'); } catch {}
    }
  }
}

// Wraps a test body so that a failure leaves a screenshot of the window behind.
export function withApp(options, body) {
  return async (t) => {
    const app = await launch(t, typeof options === 'function' ? options(t) : options);
    try {
      await body(app, t);
    } catch (e) {
      app.failed = true;
      throw e;
    }
  };
}
