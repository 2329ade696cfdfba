#!/usr/bin/env node
// Times the document commands through the real program's IPC, as the page sees them: open_file and save_file
// of a 1 MiB and a 20 MiB document, each beside its floor (bench/floor.cpp passing the same document's text
// the way the program passes a large one, through its custom scheme, with nothing else done to it: fetched
// and decoded as text, and posted as text), with the longest the main loop of the native side went
// without running its timer while the message passed (both programs carry the same 2 ms probe timer; the
// program runs as build/bench/vlmt_loop_probe). Then the delay from a write by another program to the
// "file-changed" event. Not a test: it prints figures (medians of ROUNDS, default 5). After scripts/build:
//   node bench/commands_ipc.mjs            (the harness brings its own X server)
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, launch } from '../tests/e2e/harness.mjs';

const rounds = Number(process.env.ROUNDS || 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const loadavg = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const now = () => Number(process.hrtime.bigint() / 1000n);  // CLOCK_MONOTONIC, microseconds, as the probe's

function document(bytes) {
  const line = 'Строка документа с **выделением**, `кодом` и [ссылкой](https://example.com) — 0123456789.\n';
  const count = Math.floor(bytes / Buffer.byteLength(line));
  return line.repeat(count) + 'x'.repeat(bytes - count * Buffer.byteLength(line));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The longest probe gap (ms) that overlaps [from, to] (microseconds), from the program's standard error.
function longestGap(app, from, to) {
  let longest = 0;
  for (const m of app.log().matchAll(/vlmt-gap (\d+) (\d+)/g)) {
    const end = Number(m[1]), length = Number(m[2]);
    if (end >= from && end - length <= to) longest = Math.max(longest, length / 1000);
  }
  return longest;
}

// Runs `fn` in the page `rounds` times, each timed in the page, with the longest main-loop gap of each.
async function measure(app, fn, ...args) {
  const times = [], gaps = [];
  for (let i = 0; i < rounds; i++) {
    await sleep(200);
    const from = now();
    times.push(await app.exec(fn, ...args));
    await sleep(100);  // the probe writes a gap once the loop runs again
    gaps.push(longestGap(app, from, now()));
  }
  return { times, gaps };
}

const cleanups = [];
const t = { name: 'bench', after: (fn) => cleanups.push(fn) };
const results = [];
const loadBefore = loadavg();
try {
  const app = await launch(t, { program: path.join(buildDir, 'bench/vlmt_loop_probe') });
  const floor = await launch(t, { program: path.join(buildDir, 'bench/vlmt_floor'), until: () => document.body.dataset.ready === '1' });
  const dir = path.join(app.home, 'bench');
  fs.mkdirSync(dir);

  for (const mib of [1, 20]) {
    const file = path.join(dir, `doc-${mib}.md`);
    const text = document(mib * 1024 * 1024);
    fs.writeFileSync(file, text);
    const open = await measure(app, async (file) => {
      const start = performance.now();
      window.__benchText = (await window.__shell.invoke('open_file', { path: file })).text;
      return performance.now() - start;
    }, file);
    const save = await measure(app, async (file) => {
      const start = performance.now();
      await window.__shell.invoke('save_file', { path: file, text: window.__benchText, eol: 'lf', bom: false });
      return performance.now() - start;
    }, file);
    // The floor moves the document's own bytes: the same characters, the same size.
    const take = await measure(floor, async (file) => {
      const start = performance.now();
      await window.webkit.messageHandlers.ipc.postMessage({ cmd: 'take', args: { path: file } });
      window.__benchText = await (await fetch('floor://localhost/answer')).text();
      return performance.now() - start;
    }, file);
    const give = await measure(floor, async () => {
      const start = performance.now();
      JSON.parse(await (await fetch('floor://localhost/', { method: 'POST', body: window.__benchText })).text());
      return performance.now() - start;
    });
    results.push([`open_file ${mib} MiB`, open, take, mib === 20 ? 250 : null]);
    results.push([`save_file ${mib} MiB`, save, give, mib === 20 ? 250 : null]);
  }

  // The delay of the change event: the page stamps each event with the wall clock, this process each write.
  const watched = path.join(dir, 'watched.md');
  fs.writeFileSync(watched, 'start\n');
  await app.invoke('open_file', { path: watched });
  await app.exec(() => {
    window.__changes = [];
    return window.__shell.listen('file-changed', () => window.__changes.push(Date.now())).then(() => true);
  });
  await sleep(1000);
  await app.exec(() => { window.__changes.length = 0; return true; });
  const delays = [];
  for (let i = 0; i < rounds * 2; i++) {
    const before = (await app.exec(() => window.__changes.length));
    const written = Date.now();
    fs.writeFileSync(watched, `change ${i}\n`);
    let seen;
    for (let k = 0; k < 100 && !seen; k++) {
      await sleep(10);
      seen = await app.exec((n) => window.__changes[n], before);
    }
    if (seen) delays.push(seen - written);
    await sleep(600);  // let the burst settle
  }

  console.log(`medians of ${rounds}; load before: ${loadBefore}, after: ${loadavg()}`);
  for (const [label, ours, base, target] of results) {
    const o = median(ours.times), f = median(base.times);
    console.log(`${label.padEnd(16)} ${o.toFixed(0).padStart(5)} ms  floor ${f.toFixed(0).padStart(5)} ms  ratio ${(o / f).toFixed(2).padStart(5)}` +
      `  target ${target ? `<= ${target} ms` : '-'}   longest main-loop gap ${Math.max(...ours.gaps).toFixed(0).padStart(4)} ms` +
      `  floor ${Math.max(...base.gaps).toFixed(0).padStart(4)} ms  target <= 50 ms (longest of all rounds)`);
  }
  console.log(`outside write to "file-changed"  median ${median(delays).toFixed(1)} ms  max ${Math.max(...delays).toFixed(1)} ms`);
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
