// Start-up and memory of the real program (build/vellumetra) beside its floor, under Xvfb, through the e2e
// harness. The floor is bench/floor.cpp (build/bench/vlmt_floor): GTK + WebKitGTK, a one-line page from a custom
// scheme that asks one script message and marks itself ready with the answer. WebKit's own MiniBrowser on
// about:blank is shown too when it is installed. Every program is started the same way, in the same run,
// alternating, and timed with one clock (this process's monotonic performance.now()).
//   node bench/startup.mjs [runs=5]
// See startup.md for what each figure means.
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, launch } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] || 5);
const floorBinary = path.join(buildDir, 'bench/vlmt_floor');
const miniBrowser = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser']
  .find((p) => fs.existsSync(p));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const loadavg = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// Proportional set size of a process and all its descendants (the WebKit processes run below the program),
// or of those among them whose command line passes `which`.
function pssKiB(pid, which = () => true) {
  let total = 0;
  const visit = (p) => {
    try {
      if (which(fs.readFileSync(`/proc/${p}/cmdline`, 'utf8'))) {
        total += Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))?.[1] || 0);
      }
      for (const task of fs.readdirSync(`/proc/${p}/task`)) {
        const children = fs.readFileSync(`/proc/${p}/task/${task}/children`, 'utf8').trim();
        for (const c of children ? children.split(' ') : []) visit(c);
      }
    } catch {}
  };
  visit(pid);
  return total;
}

// The web process alone: the descendant whose command is WebKitWebProcess.
const webProcessKiB = (pid) => pssKiB(pid, (cmd) => cmd.includes('WebKitWebProcess'));

function document(bytes) {
  const line = 'Строка документа с **выделением**, `кодом` и [ссылкой](https://example.com) — 0123456789.\n';
  const count = Math.floor(bytes / Buffer.byteLength(line));
  return line.repeat(count) + 'x'.repeat(bytes - count * Buffer.byteLength(line));
}

// One start: from right before the request that has WebDriver start the program to the answer of the first
// script that finds the page ready (the program's page: body[data-ready], set once `startup` has answered and
// the first screen is built; the floor: its one message answered; MiniBrowser: about:blank loaded).
async function start(kind, { files, args } = {}) {
  const hooks = [];
  const t = { after: (f) => hooks.push(f), name: `bench-${kind}` };
  const options = { until: null, files, args };
  if (kind === 'floor') options.program = floorBinary;
  if (kind === 'minibrowser') Object.assign(options, { program: miniBrowser, args: ['--automation'] });
  const close = async () => { for (const h of hooks) await h(); };
  const app = await launch(t, options);
  try {
    await app.exec(() => new Promise((resolve) => {
      const ready = () => (document.body && document.body.dataset.ready === '1') ||
        (location.href === 'about:blank' && document.readyState === 'complete');
      if (ready()) return resolve(true);
      const timer = setInterval(() => { if (ready()) { clearInterval(timer); resolve(true); } }, 1);
    }));
  } catch (e) {
    await close();
    throw e;
  }
  return { app, ms: performance.now() - app.requestedAt, close };
}

const kinds = ['floor', 'ours', ...(miniBrowser ? ['minibrowser'] : [])];
const time = Object.fromEntries(kinds.map((k) => [k, []]));
const pss = Object.fromEntries(kinds.map((k) => [k, []]));
const web = Object.fromEntries(kinds.map((k) => [k, []]));
const docs = { 1: [], 20: [] };
const unrendered = { 1: 0, 20: 0 };
const loadBefore = loadavg();
for (let i = 0; i < runs; i++) {
  for (const kind of i % 2 ? [...kinds].reverse() : kinds) {
    const run = await start(kind);
    try {
      time[kind].push(run.ms);
      await sleep(1500);  // let the first screen settle before the memory is read
      pss[kind].push(pssKiB(run.app.pid()) / 1024);
      web[kind].push(webProcessKiB(run.app.pid()) / 1024);
    } finally {
      await run.close();
    }
  }
}
// Memory with a document open (the program only): 1 MB and 20 MiB, opened at launch and rendered.
for (const mib of [1, 20]) {
  for (let i = 0; i < runs; i++) {
    const run = await start('ours', { files: { 'doc.md': document(mib === 1 ? 1000000 : 20 * 1024 * 1024) }, args: ['doc.md'] });
    try {
      await run.app.waitFor(() => Boolean(window.__vlmt && window.__vlmt.ui.open && window.__vlmt.ui.file), { timeout: 60000 });
      // The preview of a large document may take long: measure once it is there, or after 30 s without it.
      const shown = await run.app.waitFor(() => {
        const hook = window.__vlmt;
        return hook.ui.renderedDoc === hook.editor().doc;
      }, { timeout: 30000 }).catch(() => false);
      if (!shown) unrendered[mib]++;
      await sleep(1500);
      docs[mib].push(pssKiB(run.app.pid()) / 1024);
    } finally {
      await run.close();  // a failed run must not leave its X server and program behind
    }
  }
}

const f = (x, d = 0) => x.toFixed(d);
const row = (label, ours, floor, target, unit, d = 0) => {
  const o = median(ours), fl = median(floor);
  console.log(`${label.padEnd(44)} ${f(o, d).padStart(7)} ${unit}  floor ${f(fl, d).padStart(7)} ${unit}  ratio ${(o / fl).toFixed(3)}  ` +
    `ours-floor ${f(o - fl, d)} ${unit} = ${(100 * (o - fl) / fl).toFixed(1)} % of floor  target ${target}`);
};
console.log(`runs: ${runs} (medians), load before: ${loadBefore}, after: ${loadavg()}`);
row('start -> first screen ready', time.ours, time.floor, 'ours-floor <= 5 % of floor', 'ms');
row('PSS at the welcome screen, with WebKit', pss.ours, pss.floor, 'ratio <= 1.1', 'MiB');
row('PSS of the web process', web.ours, web.floor, '(reference)', 'MiB');
row('PSS with a 1 MB document open', docs[1], pss.floor, '(reported)', 'MiB');
row('PSS with a 20 MiB document open', docs[20], pss.floor, '(reported)', 'MiB');
for (const mib of [1, 20]) if (unrendered[mib]) console.log(`(${unrendered[mib]} of ${runs} ${mib} MiB runs measured before the preview was shown)`);
if (miniBrowser) {
  console.log(`MiniBrowser, about:blank (reference): start ${f(median(time.minibrowser))} ms, PSS ${f(median(pss.minibrowser))} MiB, ` +
    `web process ${f(median(web.minibrowser))} MiB`);
}
console.log(`all runs (ms): ours ${time.ours.map((x) => f(x)).join(' ')} | floor ${time.floor.map((x) => f(x)).join(' ')}`);
