// Shared pieces of the drills: starting and killing the real program outside node:test, reading its
// processes from /proc, and the report every drill prints (rounds, failures, worst case).
//
// A drill is a plain script: `node tests/drills/NAME.mjs`, run by scripts/drill, which gives it a mount namespace
// of its own (for small file systems) and takes away the right to override file permissions (so that an
// unreadable file is unreadable even when the drill runs as root).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launch, buildDir } from '../e2e/harness.mjs';
import { head } from './documents.mjs';
import { ready, xdotool, PANEL_TITLES } from '../e2e/page_support.mjs';

export { sleep, textHash } from '../e2e/commands_support.mjs';
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

export const drillRoot = path.join(buildDir, 'drill-tmp');

// A fresh HOME for one drill (kept when the drill fails, removed when it passes).
export function freshHome(name) {
  fs.mkdirSync(drillRoot, { recursive: true });
  return fs.mkdtempSync(path.join(drillRoot, `${name}-`));
}

// The report of one drill: counts rounds, collects broken promises, keeps the worst figures.
export class Report {
  constructor(name) {
    this.name = name;
    this.rounds = 0;
    this.failures = [];
    this.worst = {};
    this.notes = [];
    this.started = performance.now();
  }
  fail(round, text) {
    this.failures.push(`round ${round}: ${text}`);
    console.log(`  FAIL round ${round}: ${text}`);
  }
  check(round, ok, text) {
    if (!ok) this.fail(round, text);
    return ok;
  }
  // Keeps the largest value seen under this key, with what it was about.
  worstOf(key, value, what = '') {
    const w = this.worst[key];
    if (!w || value > w.value) this.worst[key] = { value, what };
  }
  note(text) {
    this.notes.push(text);
    console.log(`  ${text}`);
  }
  // Prints the summary; answers the exit status (1 when any promise was broken).
  finish() {
    const seconds = ((performance.now() - this.started) / 1000).toFixed(0);
    const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    console.log(`\n== drill ${this.name}: ${this.rounds} rounds, ${this.failures.length} failures, ${seconds} s, load ${load}`);
    for (const [key, { value, what }] of Object.entries(this.worst)) {
      console.log(`   worst ${key}: ${typeof value === 'number' ? Math.round(value * 10) / 10 : value}${what ? ` (${what})` : ''}`);
    }
    if (this.failures.length) {
      console.log(`!! drill ${this.name} BROKE ${this.failures.length} PROMISE(S):`);
      for (const f of this.failures.slice(0, 40)) console.log(`!!   ${f}`);
      if (this.failures.length > 40) console.log(`!!   ... and ${this.failures.length - 40} more`);
    }
    return this.failures.length ? 1 : 0;
  }
}

// Starts the program in `home` (launch() of the e2e harness, given a stand-in for the test context) and waits
// until the page has started. `app.stop()` ends everything that launch started.
export async function start(name, home, { args = [], files = {} } = {}) {
  const cleanups = [];
  const t = { name, after: (fn) => cleanups.push(fn) };
  const app = await launch(t, { args, home, files });
  app.stop = async () => {
    for (const fn of cleanups.splice(0)) await fn();
  };
  try {
    await ready(app);
  } catch (e) {
    await app.stop();
    throw e;
  }
  return app;
}

// SIGKILL to the program itself (its web processes go with it), then the harness's clean-up.
export async function kill(app) {
  try { process.kill(app.pid(), 'SIGKILL'); } catch {}
  await app.exited(20000);
  await app.stop();
}

// The program and every process below it (its web and network processes), from /proc.
export function processTree(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) || []) walk(c);
  };
  walk(pid);
  return out;
}

// Open descriptors of a process, leaving out the files of the web engine's memory-pressure monitor (under /proc
// and /sys/fs/cgroup), which it opens once, some time after the start, and keeps.
function descriptors(pid) {
  let n = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let target = '';
    try { target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch {}
    if (!target.startsWith('/proc/') && !target.startsWith('/sys/fs/cgroup/')) n++;
  }
  return n;
}

// Resident memory (KiB), threads and open descriptors of each process of the tree, with their sums.
export function usage(pid) {
  const procs = [];
  for (const p of processTree(pid)) {
    try {
      const status = fs.readFileSync(`/proc/${p}/status`, 'utf8');
      const field = (k) => Number((status.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm')) || [0, 0])[1]);
      const name = (status.match(/^Name:\s+(.*)$/m) || [0, '?'])[1];
      procs.push({ pid: p, name, rss: field('VmRSS'), threads: field('Threads'), fds: descriptors(p) });
    } catch {}
  }
  const sum = (k) => procs.reduce((s, x) => s + x[k], 0);
  return { procs, rss: sum('rss'), threads: sum('threads'), fds: sum('fds') };
}

export const describe = (u) => u.procs.map((p) => `${p.name}:${Math.round(p.rss / 1024)}MiB/${p.threads}t/${p.fds}fd`).join(' ');

// Waits until `fn()` answers something true, polling; answers it, or null after the limit.
export async function until(fn, { limit = 15000, every = 20 } = {}) {
  const end = Date.now() + limit;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) return null;
    await pause(every);
  }
}

// Focuses the program's main window, so that keys sent afterwards with `key()` go there at once.
export function focusMain(app) {
  const ids = xdotool(app, 'search', '--onlyvisible', '--pid', String(app.pid())).split('\n').filter(Boolean);
  const id = ids.find((w) => !PANEL_TITLES.includes(xdotool(app, 'getwindowname', w)));
  if (id) xdotool(app, 'windowfocus', '--sync', id);
}

// One key to the focused window, without the pause that press() adds.
export const key = (app, name) => xdotool(app, 'key', '--clearmodifiers', name);

// Temporary files of the atomic writer in a folder (names ".NAME.vlmt-PID-N.tmp").
export function tempFiles(dir) {
  try {
    return fs.readdirSync(dir).filter((n) => /^\..*\.vlmt-\d+-\d+\.tmp$/.test(n));
  } catch {
    return [];
  }
}

// A folder's whole tree of entries, for the record of what a fault left behind.
export function listing(dir) {
  try {
    return execFileSync('ls', ['-laR', dir], { encoding: 'utf8' });
  } catch (e) {
    return String(e.message);
  }
}

// Runs a drill's main function and exits with its report's status; a crash of the drill itself is loud too.
export function run(report, main) {
  main(report).then(
    () => process.exit(report.finish()),
    (e) => {
      report.failures.push(`the drill stopped: ${e && e.stack || e}`);
      console.log(`!! ${e && e.stack || e}`);
      process.exit(report.finish() || 1);
    },
  );
}

// The load average, for figures.
export const loadavg = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// Waits up to `limit` ms for the live draft file `live` to hold a draft whose text begins with `marker`;
// answers the wait in ms and how many versions of the file were seen on the way (more than one: a draft of
// part of the typing came first). Every change of the file is noted (when, its size, how its text begins);
// when no such draft comes, the error tells what the file held, what the page knew (its dirty flag, its
// text's start, the text of its last failed draft write), the temporary files, the load and the program's
// standard error, after looking on for `more` ms to tell a late draft from one that never comes.
export async function awaitDraft(app, live, marker, { limit = 20000, more = 40000, round = '?' } = {}) {
  const want = `"text":"${marker}`;
  const t0 = performance.now();
  const trace = [];
  let last = '';
  const look = () => {
    let st = null;
    try { st = fs.statSync(live); } catch {}
    const headText = st ? head(live, 600) : null;
    const key = st ? `${st.ino}/${st.size}/${st.mtimeMs}` : 'absent';
    if (key !== last) {
      last = key;
      const at = headText === null ? -1 : headText.indexOf('"text":"');
      trace.push(`${Math.round(performance.now() - t0)} ms: ${st ? `${st.size} bytes, text ${JSON.stringify(at < 0 ? '?' : headText.slice(at + 8, at + 30))}` : 'absent'}`);
    }
    return headText !== null && headText.includes(want);
  };
  const versions = () => trace.filter((t) => !t.endsWith('absent')).length;
  if (await until(look, { limit, every: 50 })) return { ms: performance.now() - t0, versions: versions() };
  const page = await app.exec(() => {
    const { ui } = window.__vlmt;
    return { dirty: ui.dirty, path: ui.file.path, head: window.__vlmt.editor().doc.sliceString(0, 30), draftError: ui.draftError ?? null };
  }).catch((e) => String(e));
  const late = await until(look, { limit: more, every: 50 });
  const data = path.dirname(live);
  throw new Error([
    `round ${round}: no draft of the typed text within ${limit / 1000} s`
      + (late ? `; it came after ${Math.round(performance.now() - t0)} ms` : `; none either in ${more / 1000} s more`),
    `  the draft file: ${trace.join('; ')}`,
    `  the page: ${JSON.stringify(page)}`,
    `  temporary files beside it: ${tempFiles(data).join(', ') || 'none'}; load ${loadavg()}`,
    `  the program's standard error (end): ${app.log().slice(-3000)}`,
  ].join('\n'));
}
