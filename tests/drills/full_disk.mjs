// A full disk during save, save as and draft writes, on small tmpfs mounts (scripts/drill gives the drill a
// mount namespace of its own): the error's text is shown, the old file stays intact and no temporary file is
// left, the text stays in the editor and the document dirty; once space is freed the next draft and save work.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { cheapDocument, readJson } from './documents.mjs';
import { Report, focusMain, freshHome, key, run, sleep, start, tempFiles, until } from './support.mjs';
import { answerPanel, shown, typeText, waitToast } from '../e2e/page_support.mjs';

const NO_SPACE = 'No space left on device (os error 28)';

// Fills the file system of `dir` until it refuses another byte.
function fill(dir) {
  const file = path.join(dir, '.filler');
  const fd = fs.openSync(file, 'a');
  const chunk = Buffer.alloc(64 * 1024, 0x78);
  try {
    for (;;) fs.writeSync(fd, chunk);
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  }
  for (let size = 4096; size >= 1; size = Math.floor(size / 2)) {
    try { for (;;) fs.writeSync(fd, chunk.subarray(0, size)); } catch (e) { if (e.code !== 'ENOSPC') throw e; }
  }
  fs.closeSync(fd);
  return file;
}

run(new Report('full-disk'), async (report) => {
  const home = freshHome('full-disk');
  const disk = path.join(home, 'disk');
  const data = path.join(home, '.local/share/app.vellumetra');
  const mounts = [];
  for (const [dir, size] of [[disk, '3m'], [data, '8m']]) {
    fs.mkdirSync(dir, { recursive: true });
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir], { stdio: 'pipe' });
      mounts.push(dir);
    } catch (e) {
      throw new Error(`cannot mount a tmpfs on ${dir} (run the drill through scripts/drill): ${String(e.stderr || e.message).trim()}`);
    }
  }
  const doc = path.join(disk, 'doc.md');
  const old = cheapDocument(600 * 1024, 'Full disk');
  fs.writeFileSync(doc, old);
  const live = path.join(data, 'recovery.json');
  const app = await start('full-disk', home);
  try {
    await app.exec((p) => window.__vlmt.openPath(p), doc);
    await until(() => app.exec((p) => window.__vlmt.ui.file.path === p, doc));
    focusMain(app);
    key(app, 'ctrl+Home');
    await typeText(app, 'first ');
    let expected = 'first ' + old;
    const state = () => app.exec(() => ({
      text: window.__vlmt.editor().text(), dirty: window.__vlmt.ui.dirty, title: document.title,
    }));
    const keeps = async (round, what) => {
      const s = await state();
      report.check(round, s.text === expected, `${what}: the editor lost the text`);
      report.check(round, s.dirty && s.title.endsWith(' — изменён'), `${what}: the document is not dirty (${s.title})`);
      report.check(round, fs.readFileSync(doc, 'utf8') === old, `${what}: the file on disk changed`);
      const temps = [...tempFiles(disk), ...tempFiles(data)];
      report.check(round, temps.length === 0, `${what}: temporary files left: ${temps.join(', ')}`);
    };
    await until(() => { const j = readJson(live); return j.state === 'whole' && j.value.text === expected; }, { limit: 10000 });

    // 1. Save on a full disk.
    const fillers = [fill(disk)];
    const t0 = performance.now();
    key(app, 'ctrl+s');
    const modal = await until(async () => (await shown(app)).modal, { limit: 15000 });
    report.worstOf('save on a full disk: to the message (ms)', performance.now() - t0);
    report.check(0, modal && modal.title === 'Не удалось сохранить' && modal.text === `doc.md: ${NO_SPACE}`,
      `save: the message is ${JSON.stringify(modal)}`);
    report.note(`save on a full disk shows "${modal && modal.title}: ${modal && modal.text}"`);
    report.rounds++;
    key(app, 'Escape');
    await until(async () => !(await shown(app)).modal);
    await keeps(0, 'save');

    // 2. Save as, into a new file on the full disk, through the real panel.
    key(app, 'ctrl+shift+s');
    await answerPanel(app, 'Сохранить', path.join(disk, 'copy.md'));
    const modal2 = await until(async () => (await shown(app)).modal, { limit: 15000 });
    report.check(1, modal2 && modal2.text === `copy.md: ${NO_SPACE}`, `save as: the message is ${JSON.stringify(modal2)}`);
    report.note(`save as on a full disk shows "${modal2 && modal2.text}"`);
    report.rounds++;
    report.check(1, !fs.existsSync(path.join(disk, 'copy.md')), 'save as: a half-written copy.md is on the disk');
    key(app, 'Escape');
    await until(async () => !(await shown(app)).modal);
    await keeps(1, 'save as');
    report.check(1, await app.exec(() => window.__vlmt.ui.file.name) === 'doc.md', 'save as: the document took the new name');

    // 3. A draft on a full data folder: the page ignores the failure; the command answers the error, the
    // last whole draft stays in place.
    fillers.push(fill(data));
    const before = fs.readFileSync(live, 'utf8');
    focusMain(app);
    key(app, 'ctrl+Home');
    await typeText(app, 'second ');
    expected = 'second ' + expected;
    await sleep(2500);  // the page's draft, 1 s after the key, has come and failed
    const answer = await app.invoke('update_draft', {
      draft: { path: doc, text: 'probe', eol: 'lf', bom: false, diskHash: null, savedAt: 0 },
    });
    report.check(2, answer.err === NO_SPACE, `draft: update_draft answered ${JSON.stringify(answer)}`);
    report.note(`a draft on a full disk answers "${answer.err}"`);
    report.rounds++;
    report.check(2, fs.readFileSync(live, 'utf8') === before, 'draft: the last whole draft was replaced or damaged');
    await keeps(2, 'draft');

    // 4. Space freed: the next draft and the next save go through.
    for (const f of fillers) fs.rmSync(f);
    focusMain(app);
    key(app, 'ctrl+Home');
    await typeText(app, 'third ');
    expected = 'third ' + expected;
    const drafted = await until(() => { const j = readJson(live); return j.state === 'whole' && j.value.text === expected; }, { limit: 10000 });
    report.check(3, drafted, 'after freeing space the next draft was not written');
    key(app, 'ctrl+s');
    await waitToast(app, 'Сохранено');
    const after = await state();
    report.check(3, fs.readFileSync(doc, 'utf8') === expected && !after.dirty, 'after freeing space the save did not go through');
    report.check(3, !fs.existsSync(live), 'the saved document still has a live draft');
    report.rounds++;
    const temps = [...tempFiles(disk), ...tempFiles(data)];
    report.check(3, temps.length === 0, `temporary files left: ${temps.join(', ')}`);
  } finally {
    await app.stop();
    // The program and its web processes may still hold files on the mounts for a moment after the stop.
    for (const dir of mounts) {
      let done = false;
      for (let i = 0; i < 50 && !done; i++) {
        try { execFileSync('umount', [dir], { stdio: 'pipe' }); done = true; } catch { await sleep(200); }
      }
      if (!done) execFileSync('umount', ['-l', dir]);
    }
  }
  if (!report.failures.length) fs.rmSync(home, { recursive: true, force: true });
});
