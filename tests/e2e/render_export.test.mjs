// render, export_html and list_folder through the real program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { sourceDir, withApp } from './harness.mjs';
import { assertOk, folder, invalidArgs } from './commands_support.mjs';

test('render answers the preview HTML; an empty folder counts as none', withApp({}, async (app) => {
  const text = '# Заголовок\n\n![local](pic.png) ![remote](https://example.com/x.png)\n';
  const html = (req) => app.invoke('render', { req: { text, ...req } });
  const none = assertOk(await html({ dir: null, remoteImages: true }));
  assert.equal(typeof none, 'string');
  assert.deepEqual(await html({ dir: '', remoteImages: true }), { ok: none });
  assert.deepEqual(await html({ remoteImages: true }), { ok: none });
  assert.deepEqual(await app.invoke('render', { req: { text } }),
    { err: invalidArgs('render', 'req', 'missing field `remoteImages`') });
  assert.deepEqual(await app.invoke('render', { req: 'text' }),
    { err: invalidArgs('render', 'req', 'invalid type: string "text", expected struct RenderRequest') });
}));

test('a render of a 20 MiB document leaves the program answering other commands', withApp({}, async (app) => {
  const order = await app.exec(async () => {
    const line = 'Строка текста с **выделением** и `кодом`, чтобы было что разбирать.\n';
    const text = line.repeat(Math.ceil((20 * 1024 * 1024) / new Blob([line]).size));
    const done = [];
    const big = window.__shell.invoke('render', { req: { text, dir: null, remoteImages: false } })
      .then((html) => done.push(`render ${typeof html}`), (e) => done.push(`render failed: ${e}`));
    // Sent after the render: answered while the render is still running.
    await window.__shell.invoke('list_folder', { dir: '/' }).then(() => done.push('list_folder'));
    await window.__shell.invoke('take_pending').then(() => done.push('take_pending'));
    await big;
    return done;
  });
  assert.deepEqual(order, ['list_folder', 'take_pending', 'render string']);
}));

test('export_html writes the page with the document style sheet inline', withApp({}, async (app) => {
  const dir = folder(app, 'out');
  const target = path.join(dir, 'page.html');
  assert.deepEqual(await app.invoke('export_html', { path: target, text: '# Экспорт', title: 'Заметка', dir: null }),
    { ok: null });
  const page = fs.readFileSync(target, 'utf8');
  assert.ok(page.includes(fs.readFileSync(path.join(sourceDir, 'ui/markdown.css'), 'utf8')), 'style sheet inline');
  assert.ok(page.includes('Заметка'));

  // A relative target lands in the current folder; an absent `dir` is none, like null.
  assert.deepEqual(await app.invoke('export_html', { path: 'rel.html', text: 'x', title: 't' }), { ok: null });
  assert.ok(fs.existsSync(path.join(fs.realpathSync(app.home), 'rel.html')));

  assert.deepEqual(await app.invoke('export_html', { path: path.join(dir, 'no', 'x.html'), text: 'x', title: 't', dir: '' }),
    { err: 'файл не найден' });
  assert.deepEqual(fs.readdirSync(dir), ['page.html']);
  assert.deepEqual(await app.invoke('export_html', { path: target, text: 'x', title: 't', dir: 5 }),
    { err: invalidArgs('export_html', 'dir', 'invalid type: integer `5`, expected a string') });
  assert.deepEqual(await app.invoke('export_html', { path: target, text: 'x' }),
    { err: invalidArgs('export_html', 'title', 'command export_html missing required key title') });
}));

test('list_folder answers the Markdown files in folder-list order', withApp({}, async (app) => {
  const dir = folder(app, 'notes', Object.fromEntries(
    ['b.md', 'A.markdown', 'c.MD', 'notes.txt', 'README', '.hidden.md', 'x.mdx'].map((n) => [n, n])));
  fs.mkdirSync(path.join(dir, 'real.md'));
  fs.symlinkSync(path.join(dir, 'real.md'), path.join(dir, 'docs.md'));
  const answer = assertOk(await app.invoke('list_folder', { dir }));
  assert.deepEqual(answer, ['A.markdown', 'b.md', 'c.MD', 'docs.md', 'x.mdx'].map((name) => ({ name, path: path.join(dir, name) })));
  assert.deepEqual(assertOk(await app.invoke('list_folder', { dir: `${dir}/` }))[0].path, path.join(dir, 'A.markdown'));
  assert.deepEqual(assertOk(await app.invoke('list_folder', { dir: 'notes' }))[0].path, 'notes/A.markdown');

  assert.deepEqual(await app.invoke('list_folder', { dir: path.join(dir, 'missing') }),
    { err: 'No such file or directory (os error 2)' });
  assert.deepEqual(await app.invoke('list_folder', { dir: path.join(dir, 'real.md') }), { ok: [] });
  assert.deepEqual(await app.invoke('list_folder', { dir: null }),
    { err: invalidArgs('list_folder', 'dir', 'invalid type: null, expected a string') });
}));
