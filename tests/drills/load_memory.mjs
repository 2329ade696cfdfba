// 1,000 render requests in a burst, and 200 documents opened one after another: no growth of memory between
// the first and the last hundred, and no thread or descriptor leak, counted from /proc for the program and its
// web processes.
import fs from 'node:fs';
import path from 'node:path';
import { Report, describe, freshHome, loadavg, run, sleep, start, until, usage } from './support.mjs';

const mib = (kib) => Math.round(kib / 1024);

// Allowed growth between the first and the last hundred: a tenth and 40 MiB; a few threads (the blocking pool
// grows and shrinks on its own) and descriptors.
function compare(report, what, first, last) {
  report.note(`${what}: after the first hundred ${describe(first)}`);
  report.note(`${what}: after the last hundred  ${describe(last)}`);
  report.note(`${what}: memory ${mib(first.rss)} -> ${mib(last.rss)} MiB (ratio ${(last.rss / first.rss).toFixed(2)}), threads ${first.threads} -> ${last.threads}, descriptors ${first.fds} -> ${last.fds}; load ${loadavg()}`);
  report.worstOf(`${what}: memory growth (MiB)`, mib(last.rss - first.rss));
  report.check(0, last.rss <= first.rss * 1.1 + 40 * 1024, `${what}: memory grew from ${mib(first.rss)} to ${mib(last.rss)} MiB`);
  report.check(0, last.threads <= first.threads + 4, `${what}: threads grew from ${first.threads} to ${last.threads}`);
  report.check(0, last.fds <= first.fds + 4, `${what}: descriptors grew from ${first.fds} to ${last.fds}`);
}

// Usage once it has settled: the smallest of a few samples a second apart, after the pools' spare threads
// (kept for 10 s when idle) have ended.
async function settled(pid) {
  await sleep(11000);
  let best = null;
  for (let i = 0; i < 4; i++) {
    await sleep(1000);
    const u = usage(pid);
    if (!best || u.rss < best.rss) best = { ...u, threads: u.threads, fds: u.fds };
  }
  return best;
}

run(new Report('load-memory'), async (report) => {
  const home = freshHome('load-memory');
  const docs = path.join(home, 'docs');
  fs.mkdirSync(docs);
  const sample = (i) => `# Document ${i}\n\n${'Some *text* with `code`, a [link](https://example.com) and more.\n\n'.repeat(40)}`
    + '```js\nconst x = 1;\nfunction f(a) { return a * 2; }\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n';
  for (let i = 0; i <= 200; i++) fs.writeFileSync(path.join(docs, `doc-${String(i).padStart(3, '0')}.md`), sample(i));
  const app = await start('load-memory', home);
  try {
    const pid = app.pid();
    // The baseline once a document is open and rendered: the first document brings its watch (two
    // descriptors and two threads) and the first render its caches; neither is a leak.
    const warm = path.join(docs, 'doc-000.md');
    await app.exec((p) => window.__vlmt.openPath(p), warm);
    await until(() => app.exec((p) => window.__vlmt.ui.file.path === p && window.__vlmt.ui.renderedDoc === window.__vlmt.editor().doc, warm));
    const baseline = await settled(pid);
    // Render requests: ten bursts of 100 sent at once, the next as soon as the last answered.
    const text = sample('render').repeat(5);
    let first = null;
    const t0 = performance.now();
    for (let burst = 0; burst < 10; burst++) {
      const answered = await app.exec((text, n) => Promise.all(Array.from({ length: n }, (_, i) =>
        window.__shell.invoke('render', { req: { text: text + `\n\n${i}\n`, dir: null, remoteImages: false } })
          .then((html) => typeof html === 'string' && html.includes('<h1')))).then((all) => all.filter(Boolean).length), text, 100);
      report.check(burst, answered === 100, `render burst ${burst}: ${answered} of 100 answered with HTML`);
      if (burst === 0) first = await settled(pid);
    }
    report.note(`1,000 render requests of ${text.length} bytes answered in ${Math.round(performance.now() - t0)} ms`);
    report.rounds++;
    compare(report, 'render', first, await settled(pid));

    // The same burst all at once: 1,000 requests in flight together.
    const t1 = performance.now();
    const together = await app.exec((text) => Promise.all(Array.from({ length: 1000 }, (_, i) =>
      window.__shell.invoke('render', { req: { text: text + `\n\n${i}\n`, dir: null, remoteImages: false } }).then(() => 1, () => 0)))
      .then((all) => all.reduce((a, b) => a + b, 0)), text);
    report.check(0, together === 1000, `${together} of 1,000 requests sent at once answered`);
    report.note(`1,000 render requests sent at once answered in ${Math.round(performance.now() - t1)} ms`);
    report.worstOf('1,000 requests at once (ms)', performance.now() - t1);
    report.rounds++;

    // 200 documents opened one after another through the page, each rendered before the next.
    let docFirst = null;
    const t2 = performance.now();
    for (let i = 0; i < 200; i++) {
      const file = path.join(docs, `doc-${String(i + 1).padStart(3, '0')}.md`);
      await app.exec((p) => window.__vlmt.openPath(p), file);
      const ok = await until(() => app.exec((p) => {
        const h = window.__vlmt;
        return h.ui.file.path === p && h.ui.renderedDoc === h.editor().doc;
      }, file), { limit: 15000 });
      report.check(i, ok, `document ${i} was not opened and rendered within 15 s`);
      if (i === 99) docFirst = await settled(pid);
    }
    report.note(`200 documents opened and rendered in ${Math.round(performance.now() - t2)} ms`);
    report.rounds++;
    compare(report, 'documents', docFirst, await settled(pid));

    // Threads that the bursts added end once idle (the pools keep spare threads for 10 s), back to where they
    // stood after the first hundred renders: the task pool starts its kept workers lazily, so that is the
    // level to come back to, not the start. Descriptors come back to the start.
    let now = usage(pid);
    const back = await until(() => { now = usage(pid); return now.threads <= first.threads + 4 && now.fds <= baseline.fds + 4; },
      { limit: 40000, every: 1000 });
    report.note(`at the start ${describe(baseline)}`);
    report.note(`after the first hundred renders ${describe(first)}`);
    report.note(`at the end   ${describe(now)}`);
    report.check(0, back, `threads ${first.threads} -> ${now.threads}, descriptors ${baseline.fds} -> ${now.fds} after everything went idle`);
  } finally {
    await app.stop();
  }
  if (!report.failures.length) fs.rmSync(home, { recursive: true, force: true });
});
