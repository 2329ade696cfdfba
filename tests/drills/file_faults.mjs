// The open document's file and the program's own folders taken away or locked while the program runs: each
// fault gets its message and loses nothing (the text stays in the editor, dirty, the old file or draft stays
// whole), and once the fault is undone the next save, draft or settings write goes through.
//
// Runs without the right to override file permissions (scripts/drill takes it away), so that a file of mode
// 000 cannot be read even by root.
import fs from 'node:fs';
import path from 'node:path';
import { readJson } from './documents.mjs';
import { Report, focusMain, freshHome, key, run, sleep, start, tempFiles, until } from './support.mjs';
import { shown, typeText, waitToast } from '../e2e/page_support.mjs';

const READ_ONLY = 'нет прав на запись (файл или папка только для чтения)';
const GONE_BANNER = (name) => `Файл «${name}» удалён или перемещён. Текст остался в редакторе — сохраните его, чтобы не потерять.`;

run(new Report('file-faults'), async (report) => {
  const home = freshHome('file-faults');
  const probe = path.join(home, 'probe');
  fs.writeFileSync(probe, 'x', { mode: 0 });
  let readable = true;
  try { fs.readFileSync(probe); } catch { readable = false; }
  if (readable) throw new Error('this process may read a file of mode 000: run the drill through scripts/drill');
  fs.rmSync(probe);

  const config = path.join(home, '.config/app.vellumetra');
  const data = path.join(home, '.local/share/app.vellumetra');
  const live = path.join(data, 'recovery.json');
  const app = await start('file-faults', home);
  let round = 0;
  const modalShown = () => until(async () => (await shown(app)).modal, { limit: 15000 });
  const closeModal = async () => {
    key(app, 'Escape');
    await until(async () => !(await shown(app)).modal);
  };
  const state = () => app.exec(() => ({
    text: window.__vlmt.editor().text(), dirty: window.__vlmt.ui.dirty, path: window.__vlmt.ui.file.path,
  }));

  // A fresh document in a folder of its own, open and dirty with a typed line; answers its paths and text.
  async function dirtyDocument(name) {
    const dir = path.join(home, name);
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'doc.md');
    const old = `# ${name}\n\nOn disk.\n`;
    fs.writeFileSync(file, old);
    await app.exec((p) => window.__vlmt.openPath(p), file);
    await until(() => app.exec((p) => window.__vlmt.ui.file.path === p && !window.__vlmt.ui.dirty, file));
    focusMain(app);
    key(app, 'ctrl+End');
    await typeText(app, 'typed');
    const text = old + 'typed';
    await until(async () => (await state()).text === text);
    await until(() => { const j = readJson(live); return j.state === 'whole' && j.value.text === text; }, { limit: 10000 });
    return { dir, file, old, text };
  }

  // Ctrl+S that must fail with `message`; then nothing may be lost.
  async function failingSave(what, doc, message, { disk }) {
    round++;
    key(app, 'ctrl+s');
    const modal = await modalShown();
    report.check(round, modal && modal.title === 'Не удалось сохранить' && modal.text === `doc.md: ${message}`,
      `${what}: the save shows ${JSON.stringify(modal && [modal.title, modal.text])}`);
    report.note(`${what}: save shows "${modal && modal.text}"`);
    await closeModal();
    const s = await state();
    report.check(round, s.text === doc.text && s.dirty, `${what}: the editor lost the text or its unsaved mark`);
    if (disk !== undefined) report.check(round, disk(), `${what}: the file on disk changed`);
    const j = readJson(live);
    report.check(round, j.state === 'whole' && j.value.text === doc.text, `${what}: the draft of the unsaved text is gone`);
    const temps = tempFiles(path.dirname(doc.file));
    report.check(round, temps.length === 0, `${what}: temporary files left: ${temps.join(', ')}`);
    report.rounds++;
  }

  // Ctrl+S once the fault is undone: saved, clean, the file holds the text.
  async function goodSave(what, doc) {
    await app.exec(() => { document.querySelectorAll('#app-toasts .toast').forEach((t) => t.remove()); return true; });
    key(app, 'ctrl+s');
    await waitToast(app, 'Сохранено').catch(() => {});
    const s = await state();
    report.check(round, !s.dirty && fs.readFileSync(doc.file, 'utf8') === doc.text, `${what}: once undone, the save did not go through`);
    report.check(round, !fs.existsSync(live), `${what}: the live draft outlived the save`);
  }

  const banners = async () => (await shown(app)).banners;

  try {
    // An unreadable file opened: its message, and the open document stays.
    {
      const other = await dirtyDocument('open-unreadable');
      await goodSave('open of an unreadable file (set-up)', other);
      const locked = path.join(home, 'open-unreadable/locked.md');
      fs.writeFileSync(locked, 'secret', { mode: 0 });
      round++;
      await app.exec((p) => window.__vlmt.openPath(p), locked);
      const toast = await until(async () => (await shown(app)).toasts.find((t) => t.error), { limit: 10000 });
      report.check(round, toast && toast.text === `Не удалось открыть «locked.md»: ${READ_ONLY}`, `open unreadable: ${JSON.stringify(toast)}`);
      report.note(`opening an unreadable file shows "${toast && toast.text}"`);
      report.check(round, (await state()).path === other.file, 'open unreadable: the open document was replaced');
      report.rounds++;
    }

    // The open document's file made unreadable (mode 000).
    {
      const doc = await dirtyDocument('unreadable');
      fs.chmodSync(doc.file, 0);
      await sleep(1500);  // the watch reports the change; the re-read fails and must change nothing
      report.check(round + 1, (await banners()).length === 0, 'unreadable: a banner appeared');
      await failingSave('file made unreadable', doc, READ_ONLY, { disk: () => { fs.chmodSync(doc.file, 0o644); const same = fs.readFileSync(doc.file, 'utf8') === doc.old; fs.chmodSync(doc.file, 0); return same; } });
      fs.chmodSync(doc.file, 0o644);
      await goodSave('file made unreadable', doc);
    }

    // The file replaced by a folder.
    {
      const doc = await dirtyDocument('replaced');
      fs.rmSync(doc.file);
      fs.mkdirSync(doc.file);
      await sleep(1500);
      await failingSave('file replaced by a folder', doc, 'это не файл', { disk: () => fs.statSync(doc.file).isDirectory() });
      fs.rmdirSync(doc.file);
      await goodSave('file replaced by a folder', doc);
    }

    // Its folder deleted.
    {
      const doc = await dirtyDocument('deleted');
      fs.rmSync(doc.dir, { recursive: true });
      const banner = await until(async () => (await banners()).find((b) => b.id === 'disk'), { limit: 10000 });
      report.check(round + 1, banner && banner.text === GONE_BANNER('doc.md'), `folder deleted: banner ${JSON.stringify(banner)}`);
      await failingSave('folder deleted', doc, 'файл не найден', {});
      fs.mkdirSync(doc.dir);
      await goodSave('folder deleted', doc);
      report.check(round, !(await banners()).some((b) => b.id === 'disk'), 'folder deleted: the banner stayed after the save');
    }

    // Its folder renamed.
    {
      const doc = await dirtyDocument('renamed');
      const moved = `${doc.dir}-moved`;
      fs.renameSync(doc.dir, moved);
      const banner = await until(async () => (await banners()).find((b) => b.id === 'disk'), { limit: 10000 });
      report.check(round + 1, banner && banner.text === GONE_BANNER('doc.md'), `folder renamed: banner ${JSON.stringify(banner)}`);
      await failingSave('folder renamed', doc, 'файл не найден', { disk: () => fs.readFileSync(path.join(moved, 'doc.md'), 'utf8') === doc.old });
      fs.renameSync(moved, doc.dir);
      await goodSave('folder renamed', doc);
    }

    // Its folder read-only.
    {
      const doc = await dirtyDocument('locked-folder');
      fs.chmodSync(doc.dir, 0o555);
      await failingSave('folder read-only', doc, READ_ONLY, { disk: () => fs.readFileSync(doc.file, 'utf8') === doc.old });
      fs.chmodSync(doc.dir, 0o755);
      await goodSave('folder read-only', doc);
    }

    // The settings folder read-only, then missing. The page ignores a failed settings write; the command
    // answers its error, the file stays whole, and the page keeps the new value for the session.
    {
      const size = () => app.exec(() => window.__vlmt.ui.settings.fontSize);
      const written = () => readJson(path.join(config, 'settings.json'));
      focusMain(app);
      key(app, 'ctrl+equal');
      await until(() => written().state === 'whole' && written().value.fontSize === 16, { limit: 5000 });
      round++;
      fs.chmodSync(config, 0o555);
      const before = fs.readFileSync(path.join(config, 'settings.json'), 'utf8');
      key(app, 'ctrl+equal');
      await sleep(1000);
      const answer = await app.exec(() => window.__shell.invoke('save_settings', { settings: window.__vlmt.ui.settings }).then(() => 'ok', (e) => e));
      report.check(round, answer === READ_ONLY, `settings folder read-only: save_settings answered ${answer}`);
      report.note(`settings folder read-only: save_settings answers "${answer}" (the page ignores it)`);
      report.check(round, fs.readFileSync(path.join(config, 'settings.json'), 'utf8') === before, 'settings folder read-only: the file changed');
      report.check(round, await size() === 17, 'settings folder read-only: the page lost the new value');
      const temps = tempFiles(config);
      report.check(round, temps.length === 0, `settings folder read-only: temporary files ${temps.join(', ')}`);
      fs.chmodSync(config, 0o755);
      key(app, 'ctrl+equal');
      report.check(round, await until(() => written().state === 'whole' && written().value.fontSize === 18, { limit: 5000 }),
        'settings folder writable again: the next write did not go through');
      report.rounds++;

      round++;
      fs.rmSync(config, { recursive: true });
      key(app, 'ctrl+minus');
      report.check(round, await until(() => written().state === 'whole' && written().value.fontSize === 17, { limit: 5000 }),
        'settings folder missing: it was not made again with the new value');
      report.rounds++;
    }

    // The draft folder read-only, then missing.
    {
      const doc = await dirtyDocument('drafts');
      round++;
      fs.chmodSync(data, 0o555);
      const before = fs.readFileSync(live, 'utf8');
      focusMain(app);
      await typeText(app, ' more');
      const text = doc.text + ' more';
      await sleep(2500);
      const answer = await app.invoke('update_draft', { draft: { path: doc.file, text: 'probe', eol: 'lf', bom: false, diskHash: null, savedAt: 0 } });
      report.check(round, answer.err === READ_ONLY, `draft folder read-only: update_draft answered ${JSON.stringify(answer)}`);
      report.note(`draft folder read-only: update_draft answers "${answer.err}" (the page ignores it)`);
      report.check(round, fs.readFileSync(live, 'utf8') === before, 'draft folder read-only: the last draft changed');
      const s = await state();
      report.check(round, s.text === text && s.dirty, 'draft folder read-only: the editor lost the text');
      report.check(round, tempFiles(data).length === 0, 'draft folder read-only: temporary files left');
      fs.chmodSync(data, 0o755);
      await typeText(app, '!');
      report.check(round, await until(() => { const j = readJson(live); return j.state === 'whole' && j.value.text === text + '!'; }, { limit: 10000 }),
        'draft folder writable again: the next draft was not written');
      report.rounds++;

      round++;
      fs.rmSync(data, { recursive: true });
      await typeText(app, '?');
      report.check(round, await until(() => { const j = readJson(live); return j.state === 'whole' && j.value.text === text + '!?'; }, { limit: 10000 }),
        'draft folder missing: it was not made again with the next draft');
      report.rounds++;
    }
  } finally {
    await app.stop();
  }
  if (!report.failures.length) fs.rmSync(home, { recursive: true, force: true });
});
