// 10,000 writes to the open document by another program within 10 s.
//
// The events the page receives stay few (the watch gathers bursts), keys typed meanwhile reach the editor
// within 50 ms (from the key event's time stamp to the change of the editor's text, both on the page's
// clock; the same measured before the writes is the floor), and the memory of the program and its web
// processes comes back to its level once the writes have stopped.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Report, describe, focusMain, freshHome, loadavg, run, sleep, start, until, usage } from './support.mjs';
import { xdotool } from '../e2e/page_support.mjs';

const WRITES = 10000;
const SECONDS = 9;  // spread over a little less than 10 s, so that they end within 10 s with the writes themselves
const KEY_LIMIT_MS = 50;

// Records, on the page, every typed "q" from its key event to the moment the editor's text holds it.
function recordKeys(app) {
  return app.exec(() => {
    const s = window.__drillKeys = { pending: [], delays: [], base: null };
    const count = () => window.__vlmt.editor().text().split('q').length - 1;
    s.base = count();
    document.addEventListener('keydown', (e) => { if (e.key === 'q') s.pending.push(e.timeStamp); }, true);
    new MutationObserver(() => {
      const now = performance.now();
      const landed = count() - s.base;
      while (s.delays.length < landed && s.pending.length > s.delays.length) s.delays.push(now - s.pending[s.delays.length]);
    }).observe(document.querySelector('.cm-content'), { subtree: true, childList: true, characterData: true });
    return true;
  });
}

const keyDelays = (app) => app.exec(() => ({ delays: window.__drillKeys.delays, pending: window.__drillKeys.pending.length }));

async function typeKeys(app, n) {
  focusMain(app);
  xdotool(app, 'type', '--delay', '120', 'q'.repeat(n));
}

const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return { n: list.length, median: sorted[Math.floor(sorted.length / 2)] ?? NaN, max: sorted[sorted.length - 1] ?? NaN };
};

run(new Report('load-watch'), async (report) => {
  const home = freshHome('load-watch');
  const doc = path.join(home, 'docs/watched.md');
  fs.mkdirSync(path.dirname(doc));
  const line = (i) => `Line ${i} of the document, written again and again by another program.\n`;
  const body = Array.from({ length: 150 }, (_, i) => line(i)).join('');
  fs.writeFileSync(doc, `# Watched\n\n${body}`);
  const app = await start('load-watch', home);
  try {
    await app.exec((p) => window.__vlmt.openPath(p), doc);
    await until(() => app.exec((p) => window.__vlmt.ui.file.path === p, doc));
    await app.events('file-changed');
    await recordKeys(app);
    // The floor: the same keys with no outside writes.
    await typeKeys(app, 20);
    await until(async () => (await keyDelays(app)).delays.length >= 20, { limit: 5000 });
    const floor = stats((await keyDelays(app)).delays);
    await sleep(3000);
    const pid = app.pid();
    const before = usage(pid);

    // The other program: WRITES plain writes of the whole file, evenly over SECONDS.
    const writer = spawn(process.execPath, ['-e', `
      const fs = require('fs');
      const [file, n, seconds] = [process.argv[1], Number(process.argv[2]), Number(process.argv[3])];
      const start = Date.now();
      for (let i = 0; i < n; i++) {
        while (Date.now() - start < (i * seconds * 1000) / n) {}
        fs.writeFileSync(file, '# Watched\\n\\nWrite ' + i + '\\n' + 'Text that another program keeps writing.\\n'.repeat(100));
      }
      console.log(Date.now() - start);
    `, doc, String(WRITES), String(SECONDS)], { stdio: ['ignore', 'pipe', 'inherit'] });
    let took = '';
    writer.stdout.on('data', (d) => { took += d; });
    const done = new Promise((r) => writer.on('exit', r));
    await sleep(1500);
    const during = usage(pid);
    await typeKeys(app, 40);
    const exit = await done;
    report.check(0, exit === 0, `the writing program failed (${exit})`);
    report.note(`${WRITES} writes in ${Number(took) / 1000} s`);
    report.check(0, Number(took) <= 10000, `the other program needed ${Number(took) / 1000} s for its writes (the machine is too busy)`);
    await until(async () => (await keyDelays(app)).delays.length >= 60, { limit: 10000 });
    const all = (await keyDelays(app)).delays;
    const storm = stats(all.slice(20));
    report.rounds++;
    report.check(0, storm.n === 40, `only ${storm.n} of 40 keys typed during the writes reached the editor`);
    report.note(`key to editor: floor median ${floor.median.toFixed(1)} ms, max ${floor.max.toFixed(1)} ms; during the writes median ${storm.median.toFixed(1)} ms, max ${storm.max.toFixed(1)} ms (ratio of the maxima ${(storm.max / floor.max).toFixed(2)}); load ${loadavg()}`);
    report.worstOf('key to editor during the writes (ms)', storm.max);
    report.worstOf('key to editor, floor (ms)', floor.max);
    report.check(0, storm.max <= KEY_LIMIT_MS, `a key typed during the writes took ${storm.max.toFixed(1)} ms to reach the editor (limit ${KEY_LIMIT_MS} ms, load ${loadavg()})`);

    await sleep(2000);
    const events = (await app.recorded('file-changed')).length;
    const bound = Math.ceil((10 * 1000) / 250) + 4;
    report.note(`${events} "file-changed" events for ${WRITES} writes (bound ${bound})`);
    report.worstOf('"file-changed" events', events);
    report.check(0, events > 0 && events <= bound, `${events} "file-changed" events (bound ${bound})`);
    const answers = await app.exec(() => 1 + 1);
    report.check(0, answers === 2, 'the page does not answer after the writes');

    // Memory back to its level: within a fifth (and 40 MiB) of where it stood before the writes.
    const limit = before.rss * 1.2 + 40 * 1024;
    let after = usage(pid);
    const settled = await until(() => { after = usage(pid); return after.rss <= limit; }, { limit: 30000, every: 1000 });
    // Threads and descriptors back as well. The engine starts helper threads of its own under load and lets
    // them end after a while idle, so a count taken at once can stand above the level; one that stays there
    // for half a minute is a leak.
    const level = (u) => u.threads <= before.threads + 4 && u.fds <= before.fds + 4;
    const threadsWait = Date.now();
    const leveled = await until(() => { after = usage(pid); return level(after); }, { limit: 30000, every: 1000 });
    report.worstOf('wait for threads and descriptors to come back (ms)', Date.now() - threadsWait);
    report.note(`memory before ${Math.round(before.rss / 1024)} MiB, during ${Math.round(during.rss / 1024)} MiB, after ${Math.round(after.rss / 1024)} MiB (ratio ${(after.rss / before.rss).toFixed(2)})`);
    report.note(`before: ${describe(before)}`);
    report.note(`after:  ${describe(after)}`);
    report.check(0, settled, `memory did not come back: ${Math.round(after.rss / 1024)} MiB against ${Math.round(before.rss / 1024)} MiB before`);
    report.check(0, leveled, `threads ${before.threads} -> ${after.threads}, descriptors ${before.fds} -> ${after.fds}`);
  } finally {
    await app.stop();
  }
  if (!report.failures.length) fs.rmSync(home, { recursive: true, force: true });
});
