// Start-up and IPC figures of the real program (build/vellumetra) under Xvfb, through the e2e harness.
//   node bench/startup.mjs [runs=5]
// Prints the median of the runs; see startup.md for what each figure means.
import fs from 'node:fs';
import { launch } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] || 5);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ticks = 100;  // USER_HZ on Linux
const bootTime = Number(/btime (\d+)/.exec(fs.readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

function processStart(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootTime + (Number(fields[19]) * 1000) / ticks;  // field 22: start time in clock ticks after boot
}

function residentKiB(pid) {
  let total = 0;
  const visit = (p) => {
    try {
      total += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'))?.[1] || 0);
      for (const task of fs.readdirSync(`/proc/${p}/task`)) {
        const children = fs.readFileSync(`/proc/${p}/task/${task}/children`, 'utf8').trim();
        for (const c of children ? children.split(' ') : []) visit(c);
      }
    } catch {}
  };
  visit(pid);
  return total;
}

const results = { navigation: [], load: [], firstAnswer: [], ready: [], small: [], big: [], rss: [] };
for (let i = 0; i < runs; i++) {
  const hooks = [];
  const t = { after: (f) => hooks.push(f), name: `bench-${i}` };
  const app = await launch(t, {});
  const start = processStart(app.pid());
  const firstAnswer = await app.exec(() => window.__shell.invoke('take_pending').then(() => performance.timeOrigin + performance.now()));
  const nav = await app.exec(() => {
    const e = performance.getEntriesByType('navigation')[0];
    return { origin: performance.timeOrigin, load: e ? e.loadEventEnd : 0 };
  });
  results.navigation.push(nav.origin - start);
  results.load.push(nav.origin + nav.load - start);
  results.firstAnswer.push(firstAnswer - start);
  // The page marks the end of its start on body[data-ready]; the first look that sees it bounds the time.
  const ready = await app.waitFor(() => document.body.dataset.ready === '1' && performance.timeOrigin + performance.now(),
    { timeout: 5000 }).catch(() => null);
  if (ready) results.ready.push(ready - start);
  results.small.push(await app.exec(async () => {
    for (let k = 0; k < 50; k++) await window.__shell.invoke('take_pending');
    // One after the other, timed as a whole: the page's clock counts whole milliseconds only.
    const count = 1000;
    const t0 = performance.now();
    for (let k = 0; k < count; k++) await window.__shell.invoke('take_pending');
    return (performance.now() - t0) / count;
  }));
  results.big.push(await app.exec(async () => {
    const size = 20 * 1024 * 1024;
    const text = 'A line of Markdown text, sent whole as one argument.\n'.repeat(Math.ceil(size / 53)).slice(0, size);
    const t0 = performance.now();
    await window.__shell.invoke('save_file', { path: '/tmp/x.md', text, eol: 'lf', bom: false }).catch(() => {});
    return performance.now() - t0;
  }));
  await new Promise((r) => setTimeout(r, 1000));
  results.rss.push(residentKiB(app.pid()));
  for (const h of hooks) await h();
}

const fmt = (xs, unit = 'ms', digits = 1) => (xs.length ? `${median(xs).toFixed(digits)} ${unit}` : 'n/a');
console.log(`runs: ${runs}`);
console.log(`process start -> page navigation start:      ${fmt(results.navigation)}`);
console.log(`process start -> page load event end:        ${fmt(results.load)}`);
console.log(`process start -> first command answered (*): ${fmt(results.firstAnswer)}`);
console.log(`process start -> body[data-ready] (*):      ${results.ready.length ? fmt(results.ready) : 'not set by this page'}`);
console.log(`small command round trip (take_pending):     ${fmt(results.small, 'ms', 3)} (mean of 1000 in a row)`);
console.log(`save_file with a 20 MiB text argument:       ${fmt(results.big)}`);
console.log(`resident memory, program + WebKit processes: ${fmt(results.rss.map((k) => k / 1024), 'MiB')}`);
console.log('(*) as first seen by a WebDriver session, an upper bound: the page itself can call earlier.');
