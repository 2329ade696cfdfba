// The status bar, the folder list, image links from the picker and files dropped onto the window, in the real
// program: real keys, clicks, GTK panels and drags from a GTK drag source; the page's hook is read for the
// result.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import zlib from 'node:zlib';
import { withApp } from './harness.mjs';
import { sleep } from './commands_support.mjs';
import {
  answerPanel, click, clickAgain, panel, panelKeys, panelGone, pointTo, press, ready, recordToasts, rendered, scrollRest,
  toastsSeen, typeText, wheel, xdotool,
} from './page_support.mjs';

// A 1 x 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

const status = (app) => app.exec(() => {
  const $ = (id) => document.getElementById(`app-st-${id}`);
  return { pos: $('pos').textContent, words: $('words').textContent, eol: $('eol').textContent, eolTitle: $('eol').title, enc: $('enc').textContent };
});

const text = (app) => app.exec(() => window.__vlmt.editor().text());

// The word counts follow a text change after a pause: waits for these (the comparison after it tells what
// was shown instead).
const wordsShown = (app, words) =>
  app.waitFor((w) => document.getElementById('app-st-words').textContent === w, { args: [words], timeout: 3000 }).catch(() => {});

// The folder list as shown: the heading, the hints and each entry with its tooltip and mark.
const files = (app) => app.exec(() => [...document.querySelectorAll('#app-files > *')].map((n) => (
  n.classList.contains('side-item') ? [n.textContent, n.title, n.classList.contains('on')] : [n.className, n.textContent])));

// Opens a document through the open panel, as a user does.
async function openThroughPanel(app, file) {
  await press(app, 'ctrl+o');
  await answerPanel(app, 'Открыть Markdown', file);
  await app.waitFor((file) => window.__vlmt.ui.file.path === file, { args: [file] });
}

// The root position of a point of the page.
async function rootPoint(app, fn, ...args) {
  const [x, y] = await app.exec(fn, ...args);
  const [px, py] = await app.pageOrigin();
  return [Math.round(px + x), Math.round(py + y)];
}

// Where the text of this editor line begins.
const lineStart = (line) => {
  const view = window.__vlmt.editor().view;
  const c = view.coordsAtPos(view.state.doc.line(line).from);
  return [c.left + 1, (c.top + c.bottom) / 2];
};

test('the status bar: caret, selection and carets, Russian plurals, grouped digits, line endings and the mark',
  withApp({
    args: ['s/counts.md'],
    files: {
      's/counts.md': 'слово '.repeat(1234),
      's/crlf.md': '\ufeffПривет\r\nмир\r\n',
      's/mixed.md': 'a\r\nb\r\nc\n',
      's/lf.md': 'one\ntwo\n',
    },
  }, async (app) => {
    await ready(app);
    await app.waitFor(() => document.getElementById('app-st-words').textContent !== '');
    assert.deepEqual(await status(app), {
      pos: 'Стр 1, стлб 1', words: '1\u00a0234 слова · 7\u00a0404 символа · 6 мин чтения', eol: 'LF', eolTitle: 'Концы строк при сохранении', enc: 'UTF-8',
    });

    // The other documents of the folder, opened from the folder list.
    await click(app, '.side-tabs [data-tab="files"]');
    const cases = [
      ['crlf.md', { words: '2 слова · 11 символов · 1 мин чтения', eol: 'CRLF', eolTitle: 'Концы строк при сохранении', enc: 'UTF-8 с BOM' }],
      ['lf.md', { words: '2 слова · 8 символов · 1 мин чтения', eol: 'LF', eolTitle: 'Концы строк при сохранении', enc: 'UTF-8' }],
      ['mixed.md', { words: '3 слова · 6 символов · 1 мин чтения', eol: 'CRLF', eolTitle: 'В файле были разные концы строк — при сохранении станут CRLF', enc: 'UTF-8' }],
    ];
    for (const [name, expected] of cases) {
      const index = (await files(app)).findIndex((e) => e[0] === name);
      await click(app, `#app-files > :nth-child(${index + 1})`);
      await app.waitFor((name) => window.__vlmt.ui.file.name === name, { args: [name] });
      await wordsShown(app, expected.words);
      assert.deepEqual(await status(app), { pos: 'Стр 1, стлб 1', ...expected }, name);
    }
    // The first save writes the endings shown; from then on the tooltip is the plain one.
    await press(app, 'ctrl+s');
    await app.waitFor(() => [...document.querySelectorAll('#app-toasts .toast')].some((t) => t.textContent === 'Сохранено'));
    assert.deepEqual(fs.readFileSync(`${app.home}/s/mixed.md`, 'utf8'), 'a\r\nb\r\nc\r\n');
    assert.equal((await status(app)).eolTitle, 'Концы строк при сохранении');

    // A new document: nothing counted yet, then the plural forms as words come.
    await press(app, 'ctrl+n');
    await app.waitFor(() => window.__vlmt.ui.file.path === null);
    await app.waitFor(() => document.getElementById('app-st-words').textContent.startsWith('0 '));
    assert.deepEqual(await status(app), {
      pos: 'Стр 1, стлб 1', words: '0 слов · 0 символов · 1 мин чтения', eol: 'LF', eolTitle: 'Концы строк при сохранении', enc: 'UTF-8',
    });
    let typed = '';
    for (const [more, words] of [
      ['a', '1 слово · 1 символ'],
      [' b', '2 слова · 3 символа'],
      [' c d e', '5 слов · 9 символов'],
      [' f g h i j k', '11 слов · 21 символ'],
      [' l m n o p q r s t u', '21 слово · 41 символ'],
    ]) {
      await typeText(app, more);
      typed += more;
      await wordsShown(app, `${words} · 1 мин чтения`);
      const shownNow = await status(app);
      assert.deepEqual([shownNow.pos, shownNow.words], [`Стр 1, стлб ${typed.length + 1}`, `${words} · 1 мин чтения`]);
    }

    // Twelve characters selected from each of three carets: the main selection's length and the carets' count.
    for (let i = 0; i < 3; i++) {
      await press(app, 'Return');
      await typeText(app, 'abcdefghijklmnopqrstuvwxyz');
    }
    await app.waitFor((t) => window.__vlmt.editor().text() === t, { args: [`${typed}\n${Array(3).fill('abcdefghijklmnopqrstuvwxyz').join('\n')}`] });
    pointTo(app, ...(await rootPoint(app, lineStart, 2)));
    xdotool(app, 'click', '1');
    for (const line of [3, 4]) {
      pointTo(app, ...(await rootPoint(app, lineStart, line)));
      xdotool(app, 'keydown', 'ctrl');
      xdotool(app, 'click', '1');
      xdotool(app, 'keyup', 'ctrl');
    }
    await app.waitFor(() => window.__vlmt.editor().cursorInfo().ranges === 3);
    assert.equal((await status(app)).pos, 'Стр 4, стлб 1 · курсоров 3');
    await press(app, ...Array(12).fill('shift+Right'));
    assert.equal((await status(app)).pos, 'Стр 4, стлб 13 · выделено 12 · курсоров 3');
    await press(app, 'Right');
    assert.equal((await status(app)).pos, 'Стр 4, стлб 13 · курсоров 3');
  }));

test('the folder list: a hint while untitled, the folder once saved with the document marked, empty and gone folders',
  withApp({
    files: { 'f/a.md': '# a\n', 'f/B.markdown': '# b\n', 'f/notes.txt': 'n\n', 'e/only.txt': 'alone\n', 'g/doc.md': '# g\n' },
  }, async (app) => {
    await ready(app);
    await click(app, '.welcome-actions [data-cmd="new"]');
    await click(app, '.side-tabs [data-tab="files"]');
    assert.deepEqual(await files(app), [['side-empty', 'Сохраните документ — здесь появятся Markdown-файлы его папки.']]);

    // The first save into a folder: the list shows that folder, the new file marked.
    await typeText(app, 'new');
    await press(app, 'ctrl+s');
    await answerPanel(app, 'Сохранить', `${app.home}/f/new.md`);
    await app.waitFor(() => document.querySelector('#app-files .side-item.on'));
    const f = (name, on = false) => [name, `${app.home}/f/${name}`, on];
    assert.deepEqual(await files(app), [['recent-title', 'f'], f('a.md'), f('B.markdown'), f('new.md', true)]);

    // A file that appears later is listed at the next refresh only.
    fs.writeFileSync(`${app.home}/f/c.md`, '# c\n');
    await sleep(500);
    assert.equal((await files(app)).length, 4);
    await click(app, '.side-tabs [data-tab="outline"]');
    await click(app, '.side-tabs [data-tab="files"]');
    await app.waitFor(() => document.querySelectorAll('#app-files .side-item').length === 4);
    assert.deepEqual(await files(app), [['recent-title', 'f'], f('a.md'), f('B.markdown'), f('c.md'), f('new.md', true)]);

    // An entry opens its document, which is then the marked one.
    await click(app, '#app-files > :nth-child(2)');
    await app.waitFor((file) => window.__vlmt.ui.file.path === file, { args: [`${app.home}/f/a.md`] });
    await app.waitFor(() => document.querySelector('#app-files .side-item.on')?.textContent === 'a.md');
    assert.deepEqual(await files(app), [['recent-title', 'f'], f('a.md', true), f('B.markdown'), f('c.md'), f('new.md')]);

    // A folder without Markdown files.
    await openThroughPanel(app, `${app.home}/e/only.txt`);
    await app.waitFor(() => document.querySelector('#app-files .recent-title')?.textContent === 'e');
    assert.deepEqual(await files(app), [['recent-title', 'e'], ['side-empty', 'В папке нет Markdown-файлов']]);

    // A folder that has gone since the document was opened (with the document in it): the system's text; the
    // text stays in the editor.
    await openThroughPanel(app, `${app.home}/g/doc.md`);
    await app.waitFor(() => document.querySelector('#app-files .recent-title')?.textContent === 'g');
    fs.rmSync(`${app.home}/g`, { recursive: true });
    await click(app, '.side-tabs [data-tab="outline"]');
    await click(app, '.side-tabs [data-tab="files"]');
    await app.waitFor(() => document.querySelector('#app-files .recent-title') === null);
    assert.deepEqual(await files(app), [['side-empty', 'Папка недоступна: No such file or directory (os error 2)']]);
    assert.deepEqual(await app.exec(() => [window.__vlmt.ui.file.name, window.__vlmt.editor().text()]), ['doc.md', '# g\n']);
  }));

test('image links from the picker: relative to the folder, named after the file, bracketed when blank, absolute while untitled',
  withApp({
    args: ['a/b/doc.md'],
    files: { 'a/b/doc.md': 'Start\n', 'a/c/p.png': PNG, 'a/c/my pic (1).png': PNG },
  }, async (app) => {
    await ready(app);
    await rendered(app);
    await press(app, 'ctrl+End');
    const pick = async (file) => {
      await clickAgain(app, '#app-format-bar [data-cmd="image"]');
      if (file) await answerPanel(app, 'Вставить картинку', file);
      else {
        panelKeys(app, await panel(app, 'Вставить картинку'), 'Escape');
        await panelGone(app);
      }
    };
    await pick(`${app.home}/a/c/p.png`);
    await app.waitFor(() => window.__vlmt.editor().text() !== 'Start\n');
    assert.equal(await text(app), 'Start\n![p](../c/p.png)');
    // The caret is after the link, in the editor, and the document is changed.
    assert.deepEqual(await app.exec(() => [window.__vlmt.editor().cursorInfo().col, window.__vlmt.ui.dirty,
      Boolean(document.activeElement.closest('.cm-editor'))]), ['![p](../c/p.png)'.length + 1, true, true]);

    await press(app, 'Return');
    await pick(`${app.home}/a/c/my pic (1).png`);
    await app.waitFor(() => window.__vlmt.editor().text().includes('my pic'));
    assert.equal(await text(app), 'Start\n![p](../c/p.png)\n![my pic (1)](<../c/my pic (1).png>)');

    // A cancelled picker inserts nothing.
    await pick(null);
    await sleep(300);
    assert.equal(await text(app), 'Start\n![p](../c/p.png)\n![my pic (1)](<../c/my pic (1).png>)');

    // An untitled document has no folder to be relative to.
    await press(app, 'ctrl+n');
    await click(app, '#app-modal [data-id="discard"]');
    await app.waitFor(() => window.__vlmt.ui.file.path === null);
    await pick(`${app.home}/a/c/p.png`);
    await app.waitFor(() => window.__vlmt.editor().text() !== '');
    assert.equal(await text(app), `![p](${app.home}/a/c/p.png)`);
  }));

// Notes each showing and hiding of the drop overlay with its text at that moment.
function recordOverlay(app) {
  return app.exec(() => {
    window.__e2eOverlay = [];
    const overlay = document.getElementById('app-drop');
    new MutationObserver(() => {
      window.__e2eOverlay.push([overlay.hidden ? 'hidden' : 'shown', document.getElementById('app-drop-text').textContent]);
    }).observe(overlay, { attributes: true, attributeFilter: ['hidden'] });
    return true;
  });
}

// Drags the files from the drag source to a point of the page and drops them there; answers once the page
// has had the drop.
async function drop(app, paths, [x, y]) {
  const drops = async () => (await app.recorded('drag')).filter((e) => e.state === 'drop').length;
  const before = await drops();
  const source = await app.dragSource(paths);
  const [px, py] = await app.pageOrigin();
  app.xinput('drag', 100, 100, Math.round(px + x - 80), Math.round(py + y - 40), Math.round(px + x), Math.round(py + y));
  for (let i = 0; i < 100 && (await drops()) === before; i++) await sleep(50);
  assert.equal(await drops(), before + 1, 'the drop reached the page');
  source.kill('SIGTERM');
  await sleep(300);
}

const centreOf = (sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  return [r.left + r.width / 2, r.top + r.height / 2];
};

test('dropped files: images go into the text at the drop point, documents open, anything else is explained', withApp({
  files: { 'd/notes.txt': 'first line\nsecond line\n', 'd/other.md': '# Other\n', 'd/pic.png': PNG, 'd/my pic.JPG': PNG, 'd/paper.pdf': '%PDF-1.4\n' },
}, async (app) => {
  await ready(app);
  await app.events('drag');
  await recordOverlay(app);
  await recordToasts(app);
  const d = (name) => `${app.home}/d/${name}`;
  const middle = [640, 420];

  // On the welcome screen: an image has nothing to go into, a PDF is no document, a text file opens.
  await drop(app, [d('pic.png')], middle);
  await drop(app, [d('paper.pdf')], middle);
  assert.equal(await app.exec(() => document.body.classList.contains('no-doc')), true);
  await drop(app, [d('notes.txt')], middle);
  await app.waitFor((file) => window.__vlmt.ui.file.path === file, { args: [d('notes.txt')] });
  await rendered(app);
  assert.equal(await text(app), 'first line\nsecond line\n');

  // In the split view images go in where they are dropped, one line each, and a document dropped with them is
  // not opened.
  await drop(app, [d('other.md'), d('pic.png'), d('my pic.JPG')], await app.exec(lineStart, 2));
  await app.waitFor(() => window.__vlmt.editor().text().includes('!['));
  const links = '![pic](pic.png)\n![my pic](<my pic.JPG>)';
  assert.equal(await text(app), `first line\n${links}second line\n`);
  assert.equal(await app.exec(() => window.__vlmt.ui.file.name), 'notes.txt');
  // Dropped outside the editor, over the preview: at the caret, which the last insertion left after itself.
  await drop(app, [d('pic.png')], await app.exec(centreOf, '#app-preview-scroll'));
  await app.waitFor((n) => window.__vlmt.editor().text().length > n, { args: [`first line\n${links}second line\n`.length] });
  assert.equal(await text(app), `first line\n${links}![pic](pic.png)second line\n`);

  // In preview mode an image alone is refused and the mode stays; with a document, the document opens.
  await click(app, '#app-modes [data-mode="preview"]');
  await drop(app, [d('pic.png')], middle);
  assert.equal(await app.exec(() => window.__vlmt.ui.settings.mode), 'preview');
  assert.equal(await text(app), `first line\n${links}![pic](pic.png)second line\n`);
  await drop(app, [d('other.md'), d('pic.png')], middle);
  await app.waitFor(() => document.querySelector('#app-modal:not([hidden])'));
  await click(app, '#app-modal [data-id="discard"]');
  await app.waitFor((file) => window.__vlmt.ui.file.path === file, { args: [d('other.md')] });
  assert.equal(await app.exec(() => window.__vlmt.ui.settings.mode), 'preview');

  const withDocument = 'Отпустите: .md — открыть, картинку — вставить';
  const without = 'Отпустите, чтобы открыть';
  assert.deepEqual(await app.exec(() => window.__e2eOverlay), [without, without, without, withDocument, withDocument, withDocument, withDocument]
    .flatMap((t) => [['shown', t], ['hidden', t]]));
  const toasts = await toastsSeen(app);
  assert.deepEqual(toasts.map((t) => [t.text, t.error]), [
    ['Сначала создайте или откройте документ', true],
    ['Это не Markdown-файл', true],
    ['Чтобы вставить картинку, откройте редактор', true],
  ]);
}));

// A PNG of w x h pixels, a colour gradient, so that a screenshot shows how pictures sit in the preview.
function picture(w, h) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) raw.set([60 + (150 * x) / w, 110 + (100 * y) / h, 200], y * (w * 3 + 1) + 1 + x * 3);
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(zlib.crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A document with one of everything, many times over.
function showcase(n) {
  const parts = ['# Руководство', '', 'Вступление с **жирным**, *курсивом*, `кодом` и [ссылкой](#раздел-1).', ''];
  for (let i = 1; i <= n; i++) {
    parts.push(`## Раздел ${i}`, '', `Абзац ${i}: обычный текст, который переносится на несколько строк, когда панель узкая, и читается спокойно.`, '');
    if (i % 3 === 1) parts.push('```js', `const answer${i} = [1, 2, 3].map((x) => x * ${i});`, 'console.log(answer);', '```', '');
    if (i % 3 === 2) parts.push('- [x] сделано', '- [ ] не сделано', '  - вложенный пункт', '', '> Цитата с мыслью.', '');
    if (i % 3 === 0) parts.push('| Столбец | Значение |', '| --- | --- |', `| a | ${i} |`, '| b | ~~нет~~ |', '', '![картинка](pic.png)', '');
    if (i % 4 === 0) parts.push('### Подраздел', '', 'Ещё немного текста.', '');
  }
  return parts.join('\n');
}

test('how the split view, the outline and the folder list look in the light and the dark theme (screenshots)', withApp({
  args: ['shots/guide.md'],
  files: { 'shots/guide.md': showcase(24), 'shots/pic.png': picture(320, 140), 'shots/notes.md': '# n\n', 'shots/Заметки о длинном названии файла.md': '# z\n' },
}, async (app) => {
  await ready(app);
  await rendered(app);
  await scrollRest(app);
  await app.waitFor(() => [...document.querySelectorAll('#app-preview img')].every((i) => i.complete && i.naturalWidth === 320));
  await wheel(app, '.cm-scroller', 25);
  for (const theme of ['light', 'dark']) {
    await clickAgain(app, '#app-btn-theme');
    await app.waitFor((theme) => document.documentElement.dataset.theme === theme, { args: [theme] });
    await click(app, '.side-tabs [data-tab="outline"]');
    await sleep(300);
    assert.ok(await app.exec(() => document.querySelector('#app-outline .side-item.on') !== null));
    await app.screenshot(`split-outline-${theme}`);
    await click(app, '.side-tabs [data-tab="files"]');
    await app.waitFor(() => document.querySelector('#app-files .side-item.on'));
    await sleep(300);
    await app.screenshot(`split-files-${theme}`);
  }
}));
