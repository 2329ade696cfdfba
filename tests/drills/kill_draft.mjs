// SIGKILL while the draft of a 20 MiB document is written (1 s after the last key).
//
// Each round opens the document, types a first marker and waits for its draft, types a second marker and kills
// the program after a random delay spread evenly around the measured moment of the second draft's write. The
// live draft file must hold one whole draft, the first or the second (never a mixture, never nothing), no
// temporary file of an earlier run may be left beside it (the first draft's write cleared them), and the next start must offer exactly that draft.
import fs from 'node:fs';
import path from 'node:path';
import { LIMIT, cheapDocument, head, readJson } from './documents.mjs';
import { Report, awaitDraft, focusMain, freshHome, kill, key, run, sleep, start, tempFiles, until } from './support.mjs';
import { typeText, shown } from '../e2e/page_support.mjs';

const ROUNDS = Number(process.env.DRILL_ROUNDS || 100);

run(new Report('kill-draft'), async (report) => {
  const home = freshHome('kill-draft');
  const doc = path.join(home, 'docs/draft.md');
  fs.mkdirSync(path.dirname(doc));
  const original = cheapDocument(LIMIT - 8192, 'Kill during a draft');
  fs.writeFileSync(doc, original);
  const data = path.join(home, '.local/share/app.vellumetra');
  const live = path.join(data, 'recovery.json');
  const offered = path.join(data, 'offered-drafts');

  async function discardOffers(app) {
    await app.exec(() => {
      for (const b of document.querySelectorAll('#app-banners .banner')) {
        if (b.dataset.banner.startsWith('recovery-')) [...b.querySelectorAll('button')].find((x) => x.textContent === 'Отбросить').click();
      }
      return true;
    });
    await until(() => !fs.existsSync(offered) || fs.readdirSync(offered).length === 0, { limit: 10000 });
  }

  // Types `marker` at the start of the editor; answers the editor's text once the keys have landed.
  async function typeAtStart(app, marker, expected, round) {
    focusMain(app);
    key(app, 'ctrl+Home');
    await typeText(app, marker);
    // Read through the document value: a poll that built the whole 20 MiB text each time would keep the page busy.
    const ok = await until(() => app.exec((n, h) => {
      const doc = window.__vlmt.editor().doc;
      return doc.length === n && doc.sliceString(0, h.length) === h;
    }, expected.length, expected.slice(0, 40)), { limit: 5000, every: 20 });
    if (!ok) throw new Error(`round ${round}: the marker ${marker} did not land`);
  }

  async function open(app) {
    await app.exec((p) => window.__vlmt.openPath(p), doc);
    await until(() => app.exec((p) => window.__vlmt.ui.file.path === p, doc));
  }

  // How long from the moment the second marker has landed to the rename of its draft file.
  const measured = [];
  for (let i = 0; i < 3; i++) {
    const app = await start('kill-draft calibration', home);
    await open(app);
    const a = `a${i} `;
    await typeAtStart(app, a, a + original, -1);
    await until(() => (head(live) || '').includes(`"text":"${a}`), { limit: 20000 });
    const ino = fs.statSync(live).ino;
    const b = `b${i} `;
    await typeAtStart(app, b, b + a + original, -1);
    const t0 = performance.now();
    await until(() => { try { return fs.statSync(live).ino !== ino; } catch { return false; } }, { limit: 20000, every: 2 });
    measured.push(performance.now() - t0);
    await kill(app);
    const again = await start('kill-draft calibration', home);
    await discardOffers(again);
    await again.stop();
  }
  const T = Math.max(...measured);
  const from = Math.min(...measured) * 0.7;
  const to = T * 1.25;
  report.note(`the second draft was renamed into place ${measured.map(Math.round).join(', ')} ms after its key landed`);
  report.note(`kills spread evenly over ${Math.round(from)}..${Math.round(to)} ms after the second marker landed`);

  let expected = null;  // the draft the previous kill left in the live file
  const outcome = { first: 0, second: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    const app = await start('kill-draft', home);
    if (expected !== null) {
      const banners = (await shown(app)).banners.filter((b) => b.id.startsWith('recovery-'));
      const texts = fs.existsSync(offered)
        ? fs.readdirSync(offered).map((n) => readJson(path.join(offered, n))).filter((j) => j.state === 'whole').map((j) => j.value.text)
        : [];
      report.check(round, banners.length === 1 && texts.length === 1 && texts[0] === expected,
        `the next start does not offer the draft the kill left (${banners.length} banners, ${texts.length} drafts)`);
    }
    await discardOffers(app);
    await open(app);
    const tag = Math.random().toString(36).slice(2, 6);
    const a = `a${round}-${tag} `;
    const first = a + original;
    await typeAtStart(app, a, first, round);
    const drafted = await awaitDraft(app, live, a, { round });
    report.worstOf('wait for the first draft after its keys landed (ms)', drafted.ms, `round ${round}`);
    report.worstOf('versions of the draft file seen in that wait', drafted.versions, `round ${round}`);
    const b = `b${round}-${tag} `;
    const second = b + first;
    await typeAtStart(app, b, second, round);
    const delay = from + Math.random() * (to - from);
    const pid = app.pid();
    await sleep(delay);
    await kill(app);
    report.rounds++;

    const what = `kill ${Math.round(delay)} ms after the second key`;
    const j = readJson(live);
    report.check(round, j.state === 'whole', `the live draft file is ${j.state}${j.error ? `: ${j.error}` : ''} (${what})`);
    const text = j.state === 'whole' ? j.value.text : null;
    report.check(round, text === first || text === second, `the live draft holds neither draft (${what})`);
    if (text === first) outcome.first++;
    if (text === second) outcome.second++;
    expected = text;
    const foreign = tempFiles(data).filter((n) => !n.includes(`.vlmt-${pid}-`));
    report.check(round, foreign.length === 0, `temporary files of earlier runs left: ${foreign.join(', ')}`);
    report.worstOf('temporary files beside the draft', tempFiles(data).length, what);
    report.check(round, fs.readFileSync(doc, 'utf8') === original, 'the document itself changed');
    if (round % 10 === 9) console.log(`  ${round + 1} rounds: ${outcome.first} first drafts, ${outcome.second} second, ${report.failures.length} failures`);
  }
  const app = await start('kill-draft', home);
  const banners = (await shown(app)).banners.filter((b) => b.id.startsWith('recovery-'));
  report.check(ROUNDS, banners.length === 1, 'the last kill\'s draft is not offered');
  await app.stop();
  report.note(`outcomes: ${outcome.first} rounds left the first draft, ${outcome.second} the second`);
  report.check(ROUNDS, outcome.first > 0 && outcome.second > 0, 'the kills never hit one side of the draft\'s write');
  if (!report.failures.length) fs.rmSync(home, { recursive: true, force: true });
});
