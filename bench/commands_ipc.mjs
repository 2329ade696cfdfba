#!/usr/bin/env node
// Times the document commands through the real program's IPC, as the page sees them: open_file and save_file
// of a 1 MiB and a 20 MiB document, and the delay from a write by another program to the "file-changed"
// event. Not a test: it prints figures. After scripts/build:
//   node bench/commands_ipc.mjs            (ROUNDS=n for more rounds; the harness brings its own X server)
import fs from 'node:fs';
import path from 'node:path';
import { launch } from '../tests/e2e/harness.mjs';

const rounds = Number(process.env.ROUNDS || 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function document(bytes) {
  const line = 'Строка документа с **выделением**, `кодом` и [ссылкой](https://example.com) — 0123456789.\n';
  const count = Math.floor(bytes / Buffer.byteLength(line));
  return line.repeat(count) + 'x'.repeat(bytes - count * Buffer.byteLength(line));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const report = (label, ms) =>
  console.log(`${label.padEnd(34)} median ${median(ms).toFixed(1).padStart(7)} ms   max ${Math.max(...ms).toFixed(1).padStart(7)} ms`);

const cleanups = [];
const t = { name: 'bench', after: (fn) => cleanups.push(fn) };
try {
  const app = await launch(t);
  const dir = path.join(app.home, 'bench');
  fs.mkdirSync(dir);

  for (const mib of [1, 20]) {
    const file = path.join(dir, `doc-${mib}.md`);
    fs.writeFileSync(file, document(mib * 1024 * 1024));
    const times = await app.exec(async (file, rounds) => {
      const open = [], save = [];
      let text = '';
      for (let i = 0; i < rounds; i++) {
        const start = performance.now();
        text = (await window.__shell.invoke('open_file', { path: file })).text;
        open.push(performance.now() - start);
      }
      for (let i = 0; i < rounds; i++) {
        const start = performance.now();
        await window.__shell.invoke('save_file', { path: file, text, eol: 'lf', bom: false });
        save.push(performance.now() - start);
      }
      return { open, save };
    }, file, rounds);
    report(`open_file ${mib} MiB`, times.open);
    report(`save_file ${mib} MiB`, times.save);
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
  report('outside write to "file-changed"', delays);
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
