// The document workflow as a user meets it: new, open, save, save as, export and print through the real keys,
// menus and GTK panels; outside changes of the open file; drafts across a dirty exit; the unsaved-changes
// dialog; the recent list of the welcome screen; failed saves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, withApp } from './harness.mjs';
import { atomicSave, folder, offeredDir, recentList, recoveryFile, sleep, textHash } from './commands_support.mjs';
import {
  answerPanel, click, commandCount, commandsAfter, docState, panel, panelGone, panelKeys, panelType, press, ready,
  recordToasts, shown, toastsSeen, typeText, visible, xdotool,
} from './page_support.mjs';

const BOM = Buffer.from([0xef, 0xbb, 0xbf]);

async function started(app) {
  await ready(app);
  await recordToasts(app);
}

const texts = async (app) => (await toastsSeen(app)).map((t) => (t.error ? `error: ${t.text}` : t.text));
const editorText = (app) => app.exec(() => window.__vlmt.editor().text());
const waitText = (app, text) => app.waitFor((text) => window.__vlmt.editor().text() === text, { args: [text] });
const waitDirty = (app, dirty) => app.waitFor((dirty) => window.__vlmt.ui.dirty === dirty, { args: [dirty] });
const waitModal = (app) => app.waitFor(() => !document.getElementById('app-modal').hidden);
const waitNoModal = (app) => app.waitFor(() => document.getElementById('app-modal').hidden);
const titleOf = async (app) => {
  const { title, name, dirtyDot } = await shown(app);
  return { title, name, dirtyDot };
};

// Typed as keys; each line break is a press of Return (xdotool types none).
async function typeLines(app, text) {
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (i > 0) await press(app, 'Return');
    if (lines[i]) await typeText(app, lines[i]);
  }
}

// The caret at the end of the first line, then text typed there.
async function typeOnFirstLine(app, text) {
  await press(app, 'ctrl+Home', 'End');
  await typeText(app, text);
}

const unsavedModal = (name, text = 'Если не сохранить, изменения пропадут.') => ({
  title: `Сохранить изменения в «${name}»?`,
  text,
  buttons: ['Не сохранять', '|', 'Отмена', 'Сохранить'],
  focused: 'Сохранить',
});

test('a new document is typed, saved through the panel and opened again from the welcome list', async (t) => {
  let home;
  let file;
  const typed = '# Notes: v1/2\n\nfirst draft';
  await withApp({}, async (app) => {
    home = app.home;
    const dir = folder(app, 'notes');
    await started(app);
    assert.deepEqual(await titleOf(app), { title: 'Vellumetra', name: 'Vellumetra', dirtyDot: false });
    await click(app, '.welcome-actions [data-cmd="new"]');
    await app.waitFor(() => !document.body.classList.contains('no-doc'));
    assert.deepEqual(await titleOf(app), { title: 'Без названия', name: 'Без названия', dirtyDot: false });

    await typeLines(app, typed);
    await waitText(app, typed);
    assert.deepEqual(await titleOf(app), { title: 'Без названия — изменён', name: 'Без названия', dirtyDot: true });
    assert.equal(await app.exec(() => document.getElementById('app-doc-name').classList.contains('untitled')), true);
    // The name the panel suggests comes from the first heading of the rendered outline.
    await app.waitFor(() => window.__vlmt.ui.outline.length === 1);
    await app.screenshot('workflow-dirty-document');

    await press(app, 'ctrl+s');
    // The suggested name stays; only the folder is put in front of it.
    const id = await panel(app, 'Сохранить');
    panelKeys(app, id, 'Home');
    await panelType(app, id, `${dir}/`);
    panelKeys(app, id, 'Return');
    await panelGone(app);
    file = path.join(dir, 'Notes v1 2.md');
    await waitDirty(app, false);
    assert.equal(fs.readFileSync(file, 'utf8'), typed);
    assert.deepEqual(await titleOf(app), { title: 'Notes v1 2.md', name: 'Notes v1 2.md', dirtyDot: false });
    assert.deepEqual(await app.exec(() => {
      const name = document.getElementById('app-doc-name');
      return [name.title, name.classList.contains('untitled')];
    }), [file, false]);
    assert.deepEqual(await texts(app), ['Сохранено']);
    assert.deepEqual(recentList(app), [file]);

    await press(app, 'ctrl+q');  // clean: no question
    assert.equal(await app.exited(), 0);
  })(t);

  await withApp({ home }, async (app) => {
    await ready(app);
    const recent = await app.exec(() => ({
      hidden: document.getElementById('app-recent-wrap').hidden,
      items: [...document.querySelectorAll('#app-recent li')].map((li) => ({
        title: li.title,
        name: li.querySelector('.r-name').textContent,
        dir: li.querySelector('.r-dir').textContent,
        remove: li.querySelector('button.icon-btn.r-x').title,
      })),
    }));
    assert.deepEqual(recent, {
      hidden: false,
      items: [{ title: file, name: 'Notes v1 2.md', dir: `\u200e${path.dirname(file)}\u200e`, remove: 'Убрать из списка' }],
    });
    await app.screenshot('workflow-welcome-recent');
    await click(app, '#app-recent li .r-name');
    await waitText(app, typed);
    assert.deepEqual(await titleOf(app), { title: 'Notes v1 2.md', name: 'Notes v1 2.md', dirtyDot: false });
    assert.equal((await shown(app)).noDoc, false);
  })(t);
});

test('line endings and the byte-order mark of an opened file survive an edit and a save', withApp({}, async (app) => {
  const dir = folder(app, 'docs', {
    'crlf.md': Buffer.concat([BOM, Buffer.from('# Заголовок\r\nстрока один\r\n\r\nстрока два\r\n')]),
    'mixed.md': 'one\r\ntwo\nthree\r\n',
  });
  await started(app);
  const cases = [
    {
      name: 'crlf.md', enc: 'UTF-8 с BOM', toasts: [],
      saved: Buffer.concat([BOM, Buffer.from('# Заголовок!\r\nстрока один\r\n\r\nстрока два\r\n')]),
    },
    {
      name: 'mixed.md', enc: 'UTF-8', toasts: ['В файле разные концы строк — при сохранении станут CRLF'],
      eolTitle: 'В файле были разные концы строк — при сохранении станут CRLF',
      saved: Buffer.from('one!\r\ntwo\r\nthree\r\n'),
    },
  ];
  const status = () => app.exec(() => ({
    eol: document.getElementById('app-st-eol').textContent,
    eolTitle: document.getElementById('app-st-eol').title,
    enc: document.getElementById('app-st-enc').textContent,
  }));
  for (const c of cases) {
    const file = path.join(dir, c.name);
    const before = (await toastsSeen(app)).length;
    await press(app, 'ctrl+o');
    await answerPanel(app, 'Открыть Markdown', file);
    await app.waitFor((file) => window.__vlmt.ui.file.path === file, { args: [file] });
    assert.deepEqual(await status(), { eol: 'CRLF', eolTitle: c.eolTitle ?? 'Концы строк при сохранении', enc: c.enc }, c.name);
    const shownToasts = (await toastsSeen(app)).slice(before);
    assert.deepEqual(shownToasts.map((x) => x.text), c.toasts, c.name);

    await typeOnFirstLine(app, '!');
    await waitDirty(app, true);
    await press(app, 'ctrl+s');
    await waitDirty(app, false);
    assert.deepEqual(fs.readFileSync(file), c.saved, c.name);
    // Saved: the file no longer holds both kinds of line ending.
    assert.deepEqual(await status(), { eol: 'CRLF', eolTitle: 'Концы строк при сохранении', enc: c.enc }, c.name);
  }
  // The mixed-endings notice stays longer than the usual 2.6 s.
  const mixed = (await app.waitFor(() => window.__e2eToasts.find((x) => x.text.startsWith('В файле') && x.outAt)));
  assert.ok(Math.abs(mixed.outAt - mixed.shownAt - 4000) < 250, `${mixed.outAt - mixed.shownAt} ms`);
}));

test('export suggests the document name, print is answered, save as moves the document to another folder', withApp(
  { files: { 'a/notes.md': '# Notes\n\n![pic](pic.png)\n', 'b/other.md': 'x' }, args: ['a/notes.md'] },
  async (app) => {
    const a = path.join(app.home, 'a');
    const b = path.join(app.home, 'b');
    await started(app);
    await app.waitFor(() => document.querySelector('#app-preview img'));
    const imageSrc = () => app.exec(() => decodeURIComponent(document.querySelector('#app-preview img').getAttribute('src')));
    assert.ok((await imageSrc()).endsWith('/a/pic.png'), await imageSrc());

    // Export: the panel opens in the document's folder with notes.html; Return takes it.
    await press(app, 'ctrl+shift+e');
    const id = await panel(app, 'Экспорт в HTML');
    panelKeys(app, id, 'Return');
    await panelGone(app);
    await app.waitFor(() => window.__e2eToasts.some((x) => x.text === 'HTML сохранён: notes.html'));
    const page = fs.readFileSync(path.join(a, 'notes.html'), 'utf8');
    assert.match(page, /<title>notes<\/title>/);
    assert.match(page, /<h1[^>]*>.*Notes<\/h1>/s);
    let state = await docState(app);
    assert.deepEqual([state.file.path, state.dirty], [path.join(a, 'notes.md'), false]);
    assert.deepEqual(recentList(app), [path.join(a, 'notes.md')]);

    // Print: the command is answered while the system's print dialog is showing; Escape closes that.
    const count = await commandCount(app);
    await press(app, 'ctrl+p');
    await commandsAfter(app, count);
    let printDialog;
    for (let i = 0; i < 100 && !printDialog; i++) {
      printDialog = visible(app, 'Print')[0];
      if (!printDialog) await sleep(100);
    }
    assert.ok(printDialog, 'the print dialog shows');
    xdotool(app, 'windowfocus', '--sync', printDialog);
    xdotool(app, 'key', 'Escape');
    for (let i = 0; i < 50 && visible(app, 'Print').length; i++) await sleep(100);
    assert.deepEqual(visible(app, 'Print'), []);

    // The folder list shows a's files; after save as it shows b's, and the image resolves against b.
    await click(app, '.side-tabs [data-tab="files"]');
    const files = () => app.exec(() => [...document.querySelectorAll('#app-files .side-item')]
      .map((x) => (x.classList.contains('on') ? `*${x.textContent}` : x.textContent)));
    await app.waitFor(() => document.querySelectorAll('#app-files .side-item').length > 0);
    assert.deepEqual(await files(), ['*notes.md']);
    await press(app, 'ctrl+shift+s');
    await answerPanel(app, 'Сохранить', path.join(b, 'copy.md'));
    await app.waitFor((p) => window.__vlmt.ui.file.path === p, { args: [path.join(b, 'copy.md')] });
    assert.equal(fs.readFileSync(path.join(b, 'copy.md'), 'utf8'), '# Notes\n\n![pic](pic.png)\n');
    assert.equal(fs.readFileSync(path.join(a, 'notes.md'), 'utf8'), '# Notes\n\n![pic](pic.png)\n');
    assert.deepEqual(await titleOf(app), { title: 'copy.md', name: 'copy.md', dirtyDot: false });
    state = await docState(app);
    assert.deepEqual([state.file.name, state.file.dir, state.file.hash], ['copy.md', b, textHash('# Notes\n\n![pic](pic.png)\n')]);
    assert.deepEqual(recentList(app), [path.join(b, 'copy.md'), path.join(a, 'notes.md')]);
    await app.waitFor(() => decodeURIComponent(document.querySelector('#app-preview img').getAttribute('src')).endsWith('/b/pic.png'));
    await app.waitFor(() => document.querySelectorAll('#app-files .side-item').length === 2);
    assert.deepEqual(await files(), ['*copy.md', 'other.md']);
    assert.deepEqual(await texts(app), ['HTML сохранён: notes.html', 'Сохранено']);
  }));

test('outside changes: the own save is no change, a clean document reloads, a dirty one asks', withApp(
  { files: { 'docs/doc.md': 'first\n' }, args: ['docs/doc.md'] },
  async (app) => {
    const file = path.join(app.home, 'docs/doc.md');
    await started(app);
    await app.events('file-changed');
    const reports = async () => (await app.recorded('file-changed')).length;
    // Waits for one more report of the watch than `n`, then for its re-read to be applied.
    const nextReport = async (n) => {
      await app.waitFor((n) => (window.__e2eEvents['file-changed'] || []).length > n, { args: [n] });
      await sleep(600);
    };

    // The program's own save comes back from the watch with the text just saved: nothing happens.
    await typeOnFirstLine(app, ' saved');
    let n = await reports();
    await press(app, 'ctrl+s');
    await waitDirty(app, false);
    await nextReport(n);
    assert.equal(fs.readFileSync(file, 'utf8'), 'first saved\n');
    assert.deepEqual(await texts(app), ['Сохранено']);
    assert.deepEqual((await shown(app)).banners, []);
    assert.equal((await docState(app)).dirty, false);

    // Clean: reloaded with a notice, and the reload is one step of undo.
    atomicSave(file, 'from outside\n');
    await waitText(app, 'from outside\n');
    await app.waitFor(() => window.__e2eToasts.some((x) => x.text === 'Файл обновлён с диска'));
    let state = await docState(app);
    assert.deepEqual([state.dirty, state.file.hash], [false, textHash('from outside\n')]);
    await press(app, 'ctrl+z');
    await waitText(app, 'first saved\n');
    await waitDirty(app, true);
    await press(app, 'ctrl+shift+z');
    await waitText(app, 'from outside\n');
    await waitDirty(app, false);

    // Dirty: the conflict banner, and "keep mine" leaves the document unsaved against the new disk text.
    await typeOnFirstLine(app, ' mine');
    await waitDirty(app, true);
    atomicSave(file, 'theirs 1\n');
    await app.waitFor(() => document.querySelector('[data-banner="disk"]'));
    const conflict = {
      id: 'disk', kind: '',
      text: 'Файл «doc.md» изменён на диске, а у вас есть несохранённые правки.',
      buttons: ['Оставить мою версию', 'Загрузить с диска'],
    };
    assert.deepEqual((await shown(app)).banners, [conflict]);
    assert.equal(await editorText(app), 'from outside mine\n');
    await sleep(400);  // the banner slides in
    await app.screenshot('workflow-conflict-banner');
    await click(app, '[data-banner="disk"] .btn:not(.primary)');
    assert.deepEqual((await shown(app)).banners, []);
    state = await docState(app);
    assert.deepEqual([state.text, state.dirty, state.file.hash], ['from outside mine\n', true, textHash('theirs 1\n')]);
    assert.equal(await app.exec(() => window.__vlmt.ui.diskText), 'theirs 1\n');

    // The same disk text once more is no change; other text asks again, and "load from disk" takes it.
    n = await reports();
    atomicSave(file, 'theirs 1\n');
    await nextReport(n);
    assert.deepEqual((await shown(app)).banners, []);
    atomicSave(file, 'theirs 2\n');
    await app.waitFor(() => document.querySelector('[data-banner="disk"]'));
    assert.deepEqual((await shown(app)).banners, [conflict]);
    await click(app, '[data-banner="disk"] .btn.primary');
    await waitText(app, 'theirs 2\n');
    await waitDirty(app, false);
    assert.deepEqual((await shown(app)).banners, []);
    assert.equal((await docState(app)).file.hash, textHash('theirs 2\n'));
    // Only the clean reload said anything.
    assert.deepEqual(await texts(app), ['Сохранено', 'Файл обновлён с диска']);
    assert.equal(fs.readFileSync(file, 'utf8'), 'theirs 2\n');
  }));

test('a deleted file: one banner, unsaved; its return with the last text clears it, the banner saves', withApp(
  { files: { 'docs/doc.md': 'kept\n' }, args: ['docs/doc.md'] },
  async (app) => {
    const file = path.join(app.home, 'docs/doc.md');
    await started(app);
    await app.events('file-changed');
    // Every banner put up, in order, even those replaced by one of the same id.
    await app.exec(() => {
      window.__e2eBanners = [];
      new MutationObserver((records) => {
        for (const r of records) for (const node of r.addedNodes) window.__e2eBanners.push(node.dataset.banner);
      }).observe(document.getElementById('app-banners'), { childList: true });
    });
    const reports = () => app.exec(() => (window.__e2eEvents['file-changed'] || []).length);
    const gone = {
      id: 'disk', kind: '',
      text: 'Файл «doc.md» удалён или перемещён. Текст остался в редакторе — сохраните его, чтобы не потерять.',
      buttons: ['Сохранить'],
    };

    fs.rmSync(file);
    await app.waitFor(() => window.__vlmt.ui.diskGone);
    let seen = await shown(app);
    assert.deepEqual(seen.banners, [gone]);
    assert.deepEqual([seen.title, seen.dirtyDot], ['doc.md — изменён', true]);
    assert.equal(await editorText(app), 'kept\n');

    // A second report of the missing file (created and deleted again at once) changes nothing.
    const n = await reports();
    fs.writeFileSync(file, 'brief');
    fs.rmSync(file);
    await app.waitFor((n) => window.__e2eEvents['file-changed'].length > n, { args: [n] });
    await sleep(600);
    assert.deepEqual(await app.exec(() => window.__e2eBanners), ['disk']);
    assert.deepEqual((await shown(app)).banners, [gone]);

    // Leaving now would lose the text: the question says so.
    await press(app, 'ctrl+n');
    await waitModal(app);
    assert.deepEqual((await shown(app)).modal,
      unsavedModal('doc.md', 'Файла на диске больше нет — без сохранения текст пропадёт.'));
    await press(app, 'Escape');
    await waitNoModal(app);

    // The file is back with the text the page last knew: the mark and the banner go.
    fs.writeFileSync(file, 'kept\n');
    await waitDirty(app, false);
    seen = await shown(app);
    assert.deepEqual([seen.banners, seen.title, seen.dirtyDot], [[], 'doc.md', false]);

    // Deleted again while edited: the banner's button saves the editor's text.
    await typeOnFirstLine(app, ' and more');
    await waitDirty(app, true);
    fs.rmSync(file);
    await app.waitFor(() => window.__vlmt.ui.diskGone);
    await click(app, '[data-banner="disk"] .btn.primary');
    await waitDirty(app, false);
    assert.equal(fs.readFileSync(file, 'utf8'), 'kept and more\n');
    seen = await shown(app);
    assert.deepEqual([seen.banners, seen.title], [[], 'doc.md']);
    assert.deepEqual(await app.exec(() => window.__e2eBanners), ['disk', 'disk']);
    assert.deepEqual(await texts(app), ['Сохранено']);
  }));

test('a dirty exit leaves a draft that the next start offers, restores and discards', async (t) => {
  let home;
  let savedAt;
  const disk = 'on disk\n';
  await withApp({ files: { 'docs/doc.md': disk }, args: ['docs/doc.md'] }, async (app) => {
    home = app.home;
    await started(app);
    await press(app, 'ctrl+End');
    await typeText(app, 'unsaved');
    await waitText(app, `${disk}unsaved`);
    // The draft follows a second after the last change.
    for (let i = 0; i < 100 && !fs.existsSync(recoveryFile(app)); i++) await sleep(50);
    assert.equal(JSON.parse(fs.readFileSync(recoveryFile(app), 'utf8')).text, `${disk}unsaved`);
    process.kill(app.pid(), 'SIGTERM');
    assert.equal(await app.exited(), 0);
    const draft = JSON.parse(fs.readFileSync(recoveryFile(app), 'utf8'));
    assert.deepEqual({ ...draft, savedAt: 0 }, {
      path: path.join(app.home, 'docs/doc.md'), text: `${disk}unsaved`, eol: 'lf', bom: false,
      diskHash: textHash(disk), savedAt: 0,
    });
    savedAt = draft.savedAt;
  })(t);

  // Between the runs the file changes on disk, and an older draft of an untitled document lies waiting.
  const file = path.join(home, 'docs/doc.md');
  fs.writeFileSync(file, 'changed since\n');
  const offered = path.join(home, '.local/share/app.vellumetra/offered-drafts');
  fs.mkdirSync(offered, { recursive: true });
  fs.writeFileSync(path.join(offered, '100-0.json'), JSON.stringify(
    { path: null, text: 'untitled draft', eol: 'lf', bom: false, diskHash: null, savedAt: 100 }));

  await withApp({ home }, async (app) => {
    await started(app);
    const when = (s) => new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', hour: '2-digit', minute: '2-digit' })
      .format(new Date(s * 1000));
    const id = `${savedAt}-0`;
    assert.deepEqual((await shown(app)).banners, [
      {
        id: `recovery-${id}`, kind: 'info',
        text: `Найдены несохранённые изменения в «doc.md» (${when(savedAt)}). Файл на диске с тех пор изменился.`,
        buttons: ['Отбросить', 'Восстановить'],
      },
      {
        id: 'recovery-100-0', kind: 'info',
        text: `Найдены несохранённые изменения в безымянном документе (${when(100)}).`,
        buttons: ['Отбросить', 'Восстановить'],
      },
    ]);
    await app.screenshot('workflow-recovery-banners');

    // Discarding one deletes its file and leaves the other offer.
    await click(app, '[data-banner="recovery-100-0"] .btn:not(.primary)');
    for (let i = 0; i < 100 && fs.existsSync(path.join(offeredDir(app), '100-0.json')); i++) await sleep(50);
    assert.deepEqual(fs.readdirSync(offeredDir(app)), [`${id}.json`]);
    assert.deepEqual((await shown(app)).banners.map((b) => b.id), [`recovery-${id}`]);

    // Restoring: the draft's text over the file as it is now, unsaved; the offer is gone only after the
    // restored text has become the current draft.
    await click(app, `[data-banner="recovery-${id}"] .btn.primary`);
    await waitText(app, `${disk}unsaved`);
    const seen = await shown(app);
    assert.deepEqual([seen.banners, seen.title, seen.dirtyDot], [[], 'doc.md — изменён', true]);
    await app.waitFor(() => window.__e2eToasts.some((x) => x.text === 'Изменения восстановлены — не забудьте сохранить'));
    for (let i = 0; i < 100 && fs.readdirSync(offeredDir(app)).length; i++) await sleep(50);
    assert.deepEqual(fs.readdirSync(offeredDir(app)), []);
    const current = JSON.parse(fs.readFileSync(recoveryFile(app), 'utf8'));
    assert.deepEqual([current.path, current.text, current.diskHash], [file, `${disk}unsaved`, textHash('changed since\n')]);
    assert.deepEqual(recentList(app), [file]);

    // Undo goes back to the text on disk, which is the saved state.
    await press(app, 'ctrl+z');
    await waitText(app, 'changed since\n');
    await waitDirty(app, false);
    assert.equal(fs.readFileSync(file, 'utf8'), 'changed since\n');
  })(t);
});

test('quit and close ask while dirty: Escape and Cancel stay, a second request is dropped, Enter saves and quits',
  withApp({ files: { 'docs/doc.md': 'text\n' }, args: ['docs/doc.md'] }, async (app) => {
    const file = path.join(app.home, 'docs/doc.md');
    await started(app);
    await app.events('confirm-quit');
    await typeOnFirstLine(app, ' edited');
    await waitDirty(app, true);

    // Ctrl+W asks the native side to close, which asks the page back.
    await press(app, 'ctrl+w');
    await waitModal(app);
    assert.deepEqual((await shown(app)).modal, unsavedModal('doc.md'));
    assert.deepEqual(await app.recorded('confirm-quit'), [null]);
    await app.screenshot('workflow-quit-modal');
    await press(app, 'Escape');
    await waitNoModal(app);

    // Ctrl+Q asks; a close request meanwhile is dropped, not queued behind the dialog.
    await press(app, 'ctrl+q');
    await waitModal(app);
    await app.invoke('close_window');
    await app.waitFor(() => window.__e2eEvents['confirm-quit'].length === 2);
    await click(app, '#app-modal [data-id="cancel"]');
    await waitNoModal(app);
    await sleep(500);
    assert.equal((await shown(app)).modal, null);
    assert.deepEqual([await editorText(app), (await docState(app)).dirty], ['text edited\n', true]);
    assert.equal(fs.readFileSync(file, 'utf8'), 'text\n');

    // Enter takes the focused "Сохранить": saved, then the program ends.
    await press(app, 'ctrl+q');
    await waitModal(app);
    await press(app, 'Return');
    assert.equal(await app.exited(), 0);
    assert.equal(fs.readFileSync(file, 'utf8'), 'text edited\n');
    assert.equal(fs.existsSync(recoveryFile(app)), false);
  }));

test('while the dialog shows only undo, redo and select-all run; a save cancelled in the panel keeps the program',
  withApp({}, async (app) => {
    await started(app);
    await click(app, '.welcome-actions [data-cmd="new"]');
    await typeText(app, 'abc');
    await waitText(app, 'abc');
    await press(app, 'ctrl+q');
    await waitModal(app);
    assert.deepEqual((await shown(app)).modal, unsavedModal('Без названия'));

    // Save from the menu and from the keyboard: ignored and not counted; no panel opens.
    let count = await commandCount(app);
    await app.chooseMenu(1, 2);  // Файл › Сохранить
    await press(app, 'ctrl+s', 'ctrl+b');
    await sleep(500);
    assert.equal(await commandCount(app), count);
    assert.deepEqual(visible(app, 'Сохранить'), []);
    assert.equal(await editorText(app), 'abc');

    // Undo and select-all from the menu, redo from the keyboard: each runs and counts.
    await app.chooseMenu(2, 0);  // Правка › Отменить
    await waitText(app, '');
    await commandsAfter(app, count);
    count = await commandCount(app);
    await press(app, 'ctrl+shift+z');
    await waitText(app, 'abc');
    await commandsAfter(app, count);
    count = await commandCount(app);
    await app.chooseMenu(2, 5);  // Правка › Выбрать всё
    await commandsAfter(app, count);
    assert.deepEqual(await app.exec(() => {
      const { from, to } = window.__vlmt.editor().view.state.selection.main;
      return [from, to];
    }), [0, 3]);
    assert.notEqual((await shown(app)).modal, null);

    // "Сохранить" in the question opens the panel; cancelling it leaves everything as it was.
    await click(app, '#app-modal [data-id="save"]');
    const id = await panel(app, 'Сохранить');
    panelKeys(app, id, 'Escape');
    await panelGone(app);
    await waitNoModal(app);
    await sleep(300);
    const state = await docState(app);
    assert.deepEqual([state.text, state.dirty, state.file.path], ['abc', true, null]);

    await press(app, 'ctrl+q');
    await waitModal(app);
    await click(app, '#app-modal [data-id="discard"]');
    assert.equal(await app.exited(), 0);
    assert.equal(fs.existsSync(recoveryFile(app)), false);
  }));

// The recent list comes from the settings file that this user's earlier runs left.
function homeWithRecent(names) {
  const root = path.join(buildDir, 'e2e-tmp');
  fs.mkdirSync(root, { recursive: true });
  const home = fs.mkdtempSync(path.join(root, 'home-'));
  const paths = names.map((n) => path.join(home, 'docs', n));
  const settings = path.join(home, '.config/app.vellumetra/settings.json');
  fs.mkdirSync(path.dirname(settings), { recursive: true });
  fs.writeFileSync(settings, JSON.stringify({ recent: paths }));
  return { home, paths };
}

test('a missing recent file leaves the list and the settings file; another failure keeps it', async (t) => {
  const { home, paths: [missing, latin1, good] } = homeWithRecent(['missing.md', 'latin1.md', 'good.md']);
  const files = { 'docs/latin1.md': Buffer.from([0x63, 0x61, 0x66, 0xe9]), 'docs/good.md': 'good' };
  await withApp({ home, files }, async (app) => {
    await started(app);
    const listed = () => app.exec(() => [...document.querySelectorAll('#app-recent li')].map((li) => li.title));
    await app.waitFor(() => document.querySelectorAll('#app-recent li').length === 3);

    await click(app, `#app-recent li[title="${missing}"]`);
    await app.waitFor(() => document.querySelectorAll('#app-recent li').length === 2);
    assert.deepEqual(await listed(), [latin1, good]);
    for (let i = 0; i < 100 && recentList(app).length === 3; i++) await sleep(50);
    assert.deepEqual(recentList(app), [latin1, good]);

    await click(app, `#app-recent li[title="${latin1}"]`);
    await app.waitFor(() => window.__e2eToasts.length === 2);
    await sleep(300);
    assert.deepEqual(await listed(), [latin1, good]);
    assert.deepEqual(recentList(app), [latin1, good]);
    assert.deepEqual(await texts(app), [
      'error: Не удалось открыть «missing.md»: файл не найден',
      'error: Не удалось открыть «latin1.md»: файл не в кодировке UTF-8 — открыть его без порчи нельзя',
    ]);
    const failed = await app.waitFor(() => window.__e2eToasts[0].outAt && window.__e2eToasts[0]);
    assert.ok(Math.abs(failed.outAt - failed.shownAt - 4500) < 250, `${failed.outAt - failed.shownAt} ms`);
    assert.equal((await shown(app)).noDoc, true);

    // The remove button takes the entry out without opening it.
    await click(app, `#app-recent li[title="${good}"] .r-x`);
    await app.waitFor(() => document.querySelectorAll('#app-recent li').length === 1);
    await click(app, `#app-recent li[title="${latin1}"] .r-x`);
    await app.waitFor(() => document.getElementById('app-recent-wrap').hidden);
    for (let i = 0; i < 100 && recentList(app).length; i++) await sleep(50);
    assert.deepEqual(recentList(app), []);
    assert.equal((await shown(app)).noDoc, true);
    assert.equal((await toastsSeen(app)).length, 2);
  })(t);
});

test('a failed save keeps the text and the unsaved state, says why, and offers save as', withApp(
  { files: { 'docs/doc.md': 'text\n', 'other/.keep': '' }, args: ['docs/doc.md'] },
  async (app) => {
    const file = path.join(app.home, 'docs/doc.md');
    await started(app);
    await app.events('file-changed');
    await typeOnFirstLine(app, ' edited');
    await waitDirty(app, true);
    // The file becomes a folder: the watch reports it, the re-read fails with another error than a missing
    // file, and the document stays as it is.
    fs.rmSync(file);
    fs.mkdirSync(file);
    await app.waitFor(() => (window.__e2eEvents['file-changed'] || []).length > 0);
    await sleep(600);
    let seen = await shown(app);
    assert.deepEqual([seen.banners, seen.title], [[], 'doc.md — изменён']);
    assert.equal((await docState(app)).diskGone, false);

    const failure = {
      title: 'Не удалось сохранить', text: 'doc.md: это не файл', buttons: ['Закрыть', 'Сохранить как…'], focused: 'Сохранить как…',
    };
    await press(app, 'ctrl+s');
    await waitModal(app);
    assert.deepEqual((await shown(app)).modal, failure);
    await click(app, '#app-modal [data-id="cancel"]');
    await waitNoModal(app);
    let state = await docState(app);
    assert.deepEqual([state.text, state.dirty, state.file.path], ['text edited\n', true, file]);
    seen = await shown(app);
    assert.deepEqual([seen.title, seen.dirtyDot], ['doc.md — изменён', true]);

    // Again, now taking "Сохранить как…" into another folder.
    await press(app, 'ctrl+s');
    await waitModal(app);
    await click(app, '#app-modal [data-id="as"]');
    const target = path.join(app.home, 'other/doc.md');
    await answerPanel(app, 'Сохранить', target);
    await waitDirty(app, false);
    assert.equal(fs.readFileSync(target, 'utf8'), 'text edited\n');
    state = await docState(app);
    assert.equal(state.file.path, target);
    assert.deepEqual(await texts(app), ['Сохранено']);
  }));
