// End-to-end harness: the real program under WebKitWebDriver, driven through the page.
//
// Each `launch()` starts its own X server (Xvfb, 1920 x 1080) and its own D-Bus session, so neither windows
// nor single-instance hand-over ever cross tests, with WebKitWebDriver in them, and the program with a fresh
// HOME and XDG folders under build/e2e-tmp/. Test files may therefore run in parallel. A test file is a plain
// `node:test` file:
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
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
export const buildDir = path.resolve(process.env.VLMT_BUILD_DIR || path.join(sourceDir, 'build'));
export const binary = path.join(buildDir, 'vellumetra');
const driverBinary = process.env.VLMT_WEBDRIVER || '/usr/bin/WebKitWebDriver';
const artifacts = path.join(buildDir, 'e2e-artifacts');
// Every relaunch is written here too, so that the test run can name the tests that needed one.
export const retryLog = path.join(buildDir, 'e2e-retries.txt');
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

// A private X server; `-displayfd` has it pick a free display number without races.
function startDisplay() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve({ display: `:${text.trim()}`, xvfb });
    });
    xvfb.on('error', reject);
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

// The system opener of every test is a recorder: whatever the program hands to the default handler of a web
// or mail address or a folder is appended as a line to HOME/opened.txt (read it with `app.opened()`).
function installOpener(home) {
  const script = path.join(home, '.opener.sh');
  fs.writeFileSync(script, '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$HOME/opened.txt"\n', { mode: 0o755 });
  const apps = path.join(home, '.local/share/applications');
  fs.mkdirSync(apps, { recursive: true });
  const types = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto', 'inode/directory'];
  fs.writeFileSync(path.join(apps, 'vlmt-e2e-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=${types.join(';')};\nNoDisplay=true\n`);
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config/mimeapps.list'),
    `[Default Applications]\n${types.map((m) => `${m}=vlmt-e2e-opener.desktop`).join('\n')}\n`);
}

class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }
  async request(method, url, body, timeout = 120000) {
    const res = await fetch(this.base + url, {
      method,
      signal: AbortSignal.timeout(timeout),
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
//   program: another program started the same way (the benchmarks' floor and probe), and
//   until: what the page must show before `launch` returns (by default the shell's page interface; null: nothing)
// `app.requestedAt` is the moment (performance.now()) right before the request that has the program started.
export async function launch(t, { args = [], home, files = {}, attempt, program = binary,
  until = () => typeof window.__shell === 'object' && document.readyState !== 'loading' } = {}) {
  fs.mkdirSync(tmpRoot, { recursive: true });
  const ownHome = Boolean(home);
  home = home || fs.mkdtempSync(path.join(tmpRoot, 'home-'));
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(home, rel)), { recursive: true });
    fs.writeFileSync(path.join(home, rel), text);
  }
  installOpener(home);
  const statusFile = path.join(home, `.exit-status-${process.pid}-${Date.now()}`);
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    VLMT_E2E_BINARY: program,
    VLMT_E2E_STATUS: statusFile,
  };
  const debug = process.env.VLMT_E2E_DEBUG ? (...a) => console.error('[e2e]', ...a) : () => {};
  const { display, xvfb } = await startDisplay();
  debug('display', display);
  env.DISPLAY = display;
  delete env.WAYLAND_DISPLAY;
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
  debug('driver up on', port);
  let session;
  const requestedAt = performance.now();
  try {
    session = await driver.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: path.join(here, 'launch.sh'), args },
        },
      },
    }, 20000);
  } catch (e) {
    try { process.kill(-driverProcess.pid, 'SIGTERM'); } catch {}
    xvfb.kill('SIGTERM');
    // WebKitWebDriver now and then never starts the browser; a fresh start of both gets past it. Only then: when
    // the program itself started (the launcher wrote its pid), whatever went wrong is the program's to answer for.
    const started = fs.existsSync(`${statusFile}.pid`);
    if (started || (attempt || 0) >= 2) {
      throw new Error(`${e.message}${started ? ' (the program had started)' : ''}\n${driverLog}`);
    }
    const reason = `no WebDriver session, the program never started: ${e.message}`;
    console.error(`e2e: retrying the launch of "${t.name}": ${reason}`);
    fs.mkdirSync(path.dirname(retryLog), { recursive: true });
    fs.appendFileSync(retryLog, `${t.name}: ${reason}\n`);
    // A HOME of the caller's own is reused (the program never ran in it); a fresh one is made again.
    return launch(t, { args, home: ownHome ? home : undefined, files: ownHome ? {} : files, attempt: (attempt || 0) + 1,
      program, until });
  }
  const app = new App(driver, session.sessionId, home, statusFile, driverProcess, t);
  app.display = display;
  app.xvfb = xvfb;
  app.env = env;
  app.binaryPath = program;
  app.requestedAt = requestedAt;
  app.log = () => driverLog;  // the program's standard error, with WebKitWebDriver's
  t.after(() => app.close());
  await app.request('POST', '/timeouts', { script: 60000 });
  if (until) await app.waitFor(until);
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
      return window.__shell.listen(name, (e) => window.__e2eEvents[name].push(JSON.stringify(e.payload))).then(() => true);
    }, name);
  }
  // The payloads so far, keys in the order the page received them.
  async recorded(name) {
    const texts = await this.exec((name) => (window.__e2eEvents && window.__e2eEvents[name]) || [], name);
    return texts.map((t) => JSON.parse(t));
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
  // Real input through the X server (tests/e2e/xinput.c): see that file for the commands.
  xinput(...args) {
    const tool = process.env.VLMT_XINPUT || path.join(buildDir, 'tests/e2e/vlmt_xinput');
    return execFileSync(tool, args.map(String), { env: { ...process.env, DISPLAY: this.display }, encoding: 'utf8' });
  }
  // Starts the drag source (tests/e2e/dragsource.c) offering these files from the screen's top-left corner.
  async dragSource(paths) {
    const tool = process.env.VLMT_DRAGSOURCE || path.join(buildDir, 'tests/e2e/vlmt_dragsource');
    const source = spawn(tool, paths, { env: { ...this.env, DISPLAY: this.display }, stdio: 'ignore' });
    this.t.after(() => source.kill('SIGTERM'));
    for (let i = 0; i < 100; i++) {
      try { this.xinput('window', 'vlmt-drag-source'); return source; } catch { await sleep(50); }
    }
    throw new Error('the drag source did not show');
  }
  // The program's main window as "x y width height" in root coordinates. Its title follows the document, so it
  // is found as the program's own window that is not one of its file panels.
  // xdotool on this display; a search that finds nothing answers ''.
  xdotool(...args) {
    try {
      return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: this.display }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
    } catch (e) {
      if (args[0] === 'search' && e.status === 1) return '';
      throw new Error(`xdotool ${args.join(' ')}: ${String(e.stderr).trim() || e.message}`);
    }
  }
  windowBox() {
    const run = (...args) => this.xdotool(...args);
    const panels = new Set(['Открыть Markdown', 'Сохранить', 'Экспорт в HTML', 'Вставить картинку']);
    for (const id of run('search', '--onlyvisible', '--pid', String(this.pid())).split('\n').filter(Boolean)) {
      if (panels.has(run('getwindowname', id))) continue;
      const geometry = Object.fromEntries(run('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
      const box = ['X', 'Y', 'WIDTH', 'HEIGHT'].map((k) => Number(geometry[k]));
      if (box[2] > 100) return box;
    }
    throw new Error('the main window is not shown');
  }
  // The root position of the page's top-left corner (below the menu bar).
  async pageOrigin() {
    const [x, y, , height] = this.windowBox();
    const inner = await this.exec(() => window.innerHeight);
    return [x, y + height - inner];
  }
  // Chooses a menu item as a user would: a click on the menu bar, then the arrow keys. `submenu` counts the
  // menu bar's titles from 0; `item` counts the submenu's items from 0, separators left out.
  async chooseMenu(submenu, item) {
    const [x, y] = this.windowBox();
    const shown = () => this.xdotool('search', '--onlyvisible', '--pid', String(this.pid())).split('\n').filter(Boolean).length;
    const before = shown();
    this.xinput('click', x + 20, y + 10);
    // The keys must reach the open menu, not the page: wait for its popup to show.
    for (let i = 0; i < 100 && shown() <= before; i++) await sleep(50);
    await sleep(100);
    if (submenu > 0) this.xinput('key', ...Array(submenu).fill('Right'));
    this.xinput('key', ...Array(item + 1).fill('Down'), 'Return');
    // The menu holds the pointer until it has closed: a click sent sooner would be lost.
    await sleep(600);
  }
  // The program's process id.
  pid() {
    return Number(fs.readFileSync(`${this.statusFile}.pid`, 'utf8').trim());
  }
  // The lines the recording opener received so far.
  opened() {
    const file = path.join(this.home, 'opened.txt');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  }
  // A file of the program's own folders: 'config/settings.json', 'data/recovery.json'.
  appFile(rel) {
    const [kind, ...rest] = rel.split('/');
    const base = kind === 'config' ? '.config' : '.local/share';
    return path.join(this.home, base, 'app.vellumetra', ...rest);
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
      try { this.xvfb.kill('SIGTERM'); } catch {}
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
