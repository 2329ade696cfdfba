// Hostile documents through the whole page: each is opened as a user would open it, and while it loads and
// renders the window must keep answering. Two clocks watch it: a timer on the page (the longest gap between
// its ticks, 10 ms apart) and scripts sent from here one after another (the longest wait for an answer).
// The promise is the desktop's own: a window that does not answer for 5 s is reported as not responding.
import fs from 'node:fs';
import path from 'node:path';
import { LIMIT, prose } from './documents.mjs';
import { Report, freshHome, loadavg, run, sleep, start, until } from './support.mjs';

const ANSWER_LIMIT_MS = 5000;
const RENDER_LIMIT_MS = Number(process.env.DRILL_RENDER_LIMIT_MS || 600000);

const documents = [
  ['2 MiB on one line', () => 'word '.repeat((2 * 1024 * 1024) / 5)],
  ['100,000 nested quotes', () => `${'>'.repeat(100000)} deep\n`],
  ['50,000 nested brackets', () => `${'['.repeat(50000)}x${']'.repeat(50000)}\n\n${'('.repeat(50000)}y${')'.repeat(50000)}\n`],
  ['a 500-column table', () => {
    const row = (f) => `|${Array.from({ length: 500 }, (_, i) => f(i)).join('|')}|\n`;
    return row((i) => ` h${i} `) + row(() => '---') + Array.from({ length: 60 }, (_, r) => row((i) => ` ${r}.${i} `)).join('');
  }],
  ['a 20 MiB document', () => prose(LIMIT - 4096)],
];

run(new Report('hostile'), async (report) => {
  const home = freshHome('hostile');
  const docs = path.join(home, 'docs');
  fs.mkdirSync(docs);
  const app = await start('hostile', home);
  try {
    await app.exec(() => {
      const g = window.__drillGap = { last: performance.now(), max: 0 };
      setInterval(() => { const now = performance.now(); g.max = Math.max(g.max, now - g.last); g.last = now; }, 10);
      return true;
    });
    let n = 0;
    for (const [name, make] of documents) {
      const file = path.join(docs, `hostile-${n++}.md`);
      const text = make();
      fs.writeFileSync(file, text);
      await app.exec(() => { window.__drillGap.max = 0; window.__drillGap.last = performance.now(); return true; });
      const t0 = performance.now();
      let longest = 0;
      let unanswered = 0;
      // The open itself is one script: it answers once the document is in the editor.
      const opening = app.exec((p) => window.__vlmt.openPath(p).then(() => true), file).catch((e) => String(e));
      let rendered = false;
      let opened = false;
      opening.then((v) => { opened = v === true; });
      while (performance.now() - t0 < RENDER_LIMIT_MS) {
        const s = performance.now();
        let state = null;
        try {
          state = await app.exec((p, n) => {
            const h = window.__vlmt;
            // Rendered means wholly: a large document's blocks arrive and are laid out in steps.
            return { on: h.ui.file.path === p && h.editor().doc.length === n, done: h.ui.renderedDoc === h.editor().doc && !h.preview().pending };
          }, file, text.length);
        } catch {
          unanswered++;
        }
        longest = Math.max(longest, performance.now() - s);
        if (state && state.on && state.done && opened) { rendered = true; break; }
        await sleep(20);
      }
      await opening;
      const total = performance.now() - t0;
      const gap = await app.exec(() => window.__drillGap.max);
      report.rounds++;
      report.note(`${name} (${(text.length / 1048576).toFixed(2)} MiB): ${rendered ? `rendered in ${Math.round(total)} ms` : `NOT rendered within ${RENDER_LIMIT_MS} ms`}; longest page gap ${Math.round(gap)} ms, longest wait for a script ${Math.round(longest)} ms${unanswered ? `, ${unanswered} scripts unanswered` : ''}; load ${loadavg()}`);
      report.worstOf('longest page gap (ms)', gap, name);
      report.worstOf('longest wait for a script (ms)', longest, name);
      report.worstOf('open to rendered (ms)', total, name);
      report.check(n, rendered, `${name}: not rendered within ${RENDER_LIMIT_MS} ms`);
      report.check(n, Math.max(gap, longest) <= ANSWER_LIMIT_MS && !unanswered,
        `${name}: the window did not answer for ${Math.round(Math.max(gap, longest))} ms (limit ${ANSWER_LIMIT_MS} ms)`);
    }
  } finally {
    await app.stop();
  }
  if (!report.failures.length) fs.rmSync(home, { recursive: true, force: true });
});
