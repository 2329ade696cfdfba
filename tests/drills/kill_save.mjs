// SIGKILL while the page saves a 20 MiB document.
//
// Each round starts the program in the same HOME, opens one of three documents (a plain file, a file of mode
// 0640, a symbolic link to a file of mode 0600), types a marker at its start, waits for the draft, presses
// Ctrl+S and kills the program after a random delay spread evenly over the measured length of a save and a
// fifth beyond. Then, and at the next start:
// - the file holds exactly the old bytes or exactly the new ones, keeps its mode, and the link is still a link
//   to the same file;
// - no temporary file of the writer is left once a save of the file got through (killed ones may leave theirs
//   until then);
// - the live draft file, the offered drafts and the settings file are whole JSON or absent;
// - when the file kept its old bytes, the next start offers the unsaved text in a recovery banner.
import fs from 'node:fs';
import path from 'node:path';
import { LIMIT, cheapDocument, readJson } from './documents.mjs';
import {
  Report, awaitDraft, focusMain, freshHome, kill, key, run, sleep, start, tempFiles, until,
} from './support.mjs';
import { typeText, shown } from '../e2e/page_support.mjs';

const ROUNDS = Number(process.env.DRILL_ROUNDS || 120);

run(new Report('kill-save'), async (report) => {
  const home = freshHome('kill-save');
  const docs = path.join(home, 'docs');
  const real = path.join(home, 'real');
  fs.mkdirSync(docs);
  fs.mkdirSync(real);
  const base = cheapDocument(LIMIT - 8192, 'Kill during save');
  const variants = [
    { name: 'plain', open: path.join(docs, 'plain.md'), file: path.join(docs, 'plain.md'), mode: 0o644 },
    { name: 'mode 0640', open: path.join(docs, 'private.md'), file: path.join(docs, 'private.md'), mode: 0o640 },
    { name: 'link', open: path.join(docs, 'link.md'), file: path.join(real, 'target.md'), mode: 0o600, link: '../real/target.md' },
  ];
  for (const v of variants) {
    fs.writeFileSync(v.file, base);
    fs.chmodSync(v.file, v.mode);
    if (v.link) fs.symlinkSync(v.link, v.open);
  }
  const data = path.join(home, '.local/share/app.vellumetra');
  const live = path.join(data, 'recovery.json');
  const offered = path.join(data, 'offered-drafts');
  const settings = path.join(home, '.config/app.vellumetra/settings.json');

  // Opens the variant, types `marker` at the start and waits for its draft; answers the text now unsaved.
  async function prepare(app, v, marker, round) {
    await app.exec((p) => window.__vlmt.openPath(p), v.open);
    const old = fs.readFileSync(v.file, 'utf8');
    await until(() => app.exec((p) => window.__vlmt.ui.file.path === p && !window.__vlmt.ui.dirty, v.open));
    focusMain(app);
    key(app, 'ctrl+Home');
    await typeText(app, marker);
    const expected = marker + old;
    // Read through the document value: a poll that built the whole 20 MiB text each time would keep the page busy.
    const probe = () => app.exec(() => {
      const doc = window.__vlmt.editor().doc;
      return { length: doc.length, head: doc.sliceString(0, 40), dirty: window.__vlmt.ui.dirty };
    });
    const landed = (s) => s.length === expected.length && expected.startsWith(s.head) && s.dirty;
    // The keys of a 20 MiB document may still be on their way.
    const seen = (await until(async () => { const s = await probe(); return landed(s) && s; }, { limit: 5000, every: 50 })) || await probe();
    if (!landed(seen)) {
      throw new Error(`round ${round}: the typed marker did not land as expected: ${JSON.stringify(seen)}`);
    }
    const drafted = await awaitDraft(app, live, marker, { round });
    report.worstOf('wait for the draft after the keys landed (ms)', drafted.ms, `round ${round}`);
    report.worstOf('versions of the draft file seen in that wait', drafted.versions, `round ${round}`);
    return { old, expected };
  }

  // A save without a kill: how long from the key to the disk rename and to the "Сохранено" toast.
  async function measure(v, round) {
    const app = await start('kill-save calibration', home);
    try {
      await discardOffers(app);
      const { expected } = await prepare(app, v, `c${round} `, round);
      const ino = fs.statSync(v.file).ino;
      await app.exec(() => { window.__drillToast = null; new MutationObserver(() => {
        if (window.__drillToast === null && [...document.querySelectorAll('#app-toasts .toast')].some((t) => t.textContent === 'Сохранено')) window.__drillToast = performance.now();
      }).observe(document.getElementById('app-toasts'), { childList: true, subtree: true }); return true; });
      const pageStart = await app.exec(() => performance.now());
      const t0 = performance.now();
      key(app, 'ctrl+s');
      let renamed = null;
      await until(() => {
        if (renamed === null && fs.statSync(v.file).ino !== ino) renamed = performance.now() - t0;
        return renamed !== null;
      }, { limit: 30000, every: 2 });
      const toastAt = await until(() => app.exec(() => window.__drillToast), { limit: 30000 });
      const toast = toastAt - pageStart;
      if (!fs.readFileSync(v.file).equals(Buffer.from(expected))) report.fail(round, 'a save without a kill wrote other bytes');
      return { renamed, toast };
    } finally {
      await app.stop();
    }
  }

  // Drops every offered draft through its banner's "Отбросить" button.
  async function discardOffers(app) {
    await app.exec(() => {
      for (const b of document.querySelectorAll('#app-banners .banner')) {
        if (!b.dataset.banner.startsWith('recovery-')) continue;
        [...b.querySelectorAll('button')].find((x) => x.textContent === 'Отбросить').click();
      }
      return true;
    });
    await until(() => !fs.existsSync(offered) || fs.readdirSync(offered).length === 0, { limit: 10000 });
  }

  const timings = [];
  for (let i = 0; i < 3; i++) timings.push(await measure(variants[i % 3], -1 - i));
  const span = Math.max(...timings.map((x) => x.toast)) * 1.2;
  report.note(`a save took ${timings.map((x) => `${Math.round(x.renamed)} ms to the rename, ${Math.round(x.toast)} ms to the toast`).join('; ')}`);
  report.note(`kills spread evenly over 0..${Math.round(span)} ms after Ctrl+S`);

  let expectOffer = null;  // the unsaved text the previous round left only in its draft
  const outcome = { old: 0, new: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    const v = variants[round % variants.length];
    const app = await start('kill-save', home);
    // What the previous kill left must be offered now.
    const banners = (await shown(app)).banners.filter((b) => b.id.startsWith('recovery-'));
    if (expectOffer !== null) {
      const texts = fs.existsSync(offered)
        ? fs.readdirSync(offered).map((n) => readJson(path.join(offered, n))).filter((j) => j.state === 'whole').map((j) => j.value.text)
        : [];
      report.check(round, banners.length > 0 && texts.includes(expectOffer),
        `the unsaved text of the last round is not offered (${banners.length} banners, ${texts.length} drafts)`);
    }
    await discardOffers(app);

    const marker = `r${round}-${Math.random().toString(36).slice(2, 6)} `;
    const { old, expected } = await prepare(app, v, marker, round);
    const delay = Math.random() * span;
    key(app, 'ctrl+s');
    await sleep(delay);
    await kill(app);
    report.rounds++;

    const bytes = fs.readFileSync(v.file);
    const isOld = bytes.equals(Buffer.from(old));
    const isNew = !isOld && bytes.equals(Buffer.from(expected));
    const what = `${v.name}, kill at ${Math.round(delay)} ms`;
    report.check(round, isOld || isNew, `the file holds neither the old nor the new bytes (${bytes.length} bytes; ${what})`);
    if (isOld) outcome.old++;
    if (isNew) outcome.new++;
    const mode = fs.statSync(v.file).mode & 0o7777;
    report.check(round, mode === v.mode, `mode ${mode.toString(8)} instead of ${v.mode.toString(8)} (${what})`);
    if (v.link) {
      const st = fs.lstatSync(v.open);
      report.check(round, st.isSymbolicLink() && fs.readlinkSync(v.open) === v.link, `the link was replaced (${what})`);
    }
    const temps = tempFiles(path.dirname(v.file)).filter((n) => n.startsWith(`.${path.basename(v.file)}.`));
    // Killed saves may leave their temporary files until a save of the same file gets through.
    report.check(round, !isNew || temps.length === 0, `a save that got through left ${temps.join(', ')} (${what})`);
    report.worstOf('temporary files at once', temps.length, what);
    for (const [label, file] of [['live draft', live], ['settings', settings]]) {
      const j = readJson(file);
      report.check(round, j.state !== 'broken', `the ${label} file is broken: ${j.error} (${what})`);
    }
    const liveDraft = readJson(live);
    if (liveDraft.state === 'whole') {
      report.check(round, liveDraft.value.text === expected, `the live draft holds another text (${what})`);
    }
    // The unsaved text is on disk, or in the draft that the next start must offer.
    if (isOld) {
      report.check(round, liveDraft.state === 'whole', `the file kept its old bytes and no draft was left (${what})`);
      expectOffer = expected;
    } else {
      expectOffer = null;
    }
    report.worstOf('kill delay with the old bytes kept (ms)', isOld ? delay : 0, v.name);
    if (round % 10 === 9) console.log(`  ${round + 1} rounds: ${outcome.old} old, ${outcome.new} new, ${report.failures.length} failures`);
  }
  // The last kill's draft, at one more start; then one save that gets through removes every temporary file.
  const app = await start('kill-save', home);
  const banners = (await shown(app)).banners.filter((b) => b.id.startsWith('recovery-'));
  if (expectOffer !== null) report.check(ROUNDS, banners.length > 0, 'the last kill\'s unsaved text is not offered');
  await discardOffers(app);
  for (const v of variants) {
    await prepare(app, v, 'final ', ROUNDS);
    const ok = await app.exec(() => window.__vlmt.save());
    report.check(ROUNDS, ok === true, `the last save of ${v.name} failed`);
    const temps = tempFiles(path.dirname(v.file)).filter((n) => n.startsWith(`.${path.basename(v.file)}.`));
    report.check(ROUNDS, temps.length === 0, `after a successful save of ${v.name}: ${temps.join(', ')}`);
  }
  await app.stop();
  report.note(`outcomes: ${outcome.old} rounds kept the old bytes, ${outcome.new} had the new ones`);
  report.check(ROUNDS, outcome.old > 0 && outcome.new > 0, 'the kills never hit one side of the rename: the moments do not cover the save');
  if (!report.failures.length) fs.rmSync(home, { recursive: true, force: true });
});
