// The three file panels through the real GTK dialogs under Xvfb, answered and cancelled with xdotool.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { withApp } from './harness.mjs';
import { folder, invalidArgs, sleep } from './commands_support.mjs';
import { PANEL_TITLES, panel as findPanel, panelKeys, panelType, visible as shownWindows } from './page_support.mjs';

let current;
const panel = (title) => findPanel(current, title);
const keys = (id, ...names) => panelKeys(current, id, ...names);
const type = (id, text) => panelType(current, id, text);
const visible = (title) => shownWindows(current, title);

const titles = PANEL_TITLES;
// Starts the command in the page without waiting for it; `answer()` waits for its result and for every panel
// to be gone, so the next one found is a new one.
async function start(app, cmd, args) {
  current = app;
  await app.exec((cmd, args) => {
    window.__panel = undefined;
    window.__shell.invoke(cmd, args).then((ok) => { window.__panel = { ok }; }, (err) => { window.__panel = { err }; });
  }, cmd, args);
  return async () => {
    const result = await app.waitFor(() => window.__panel, { timeout: 15000 });
    for (let i = 0; i < 100 && titles.some((t) => visible(t).length); i++) await sleep(100);
    return result;
  };
}

test('open_dialog starts in the given folder and answers the chosen path', withApp({}, async (app) => {
  const dir = folder(app, 'docs', { 'a.md': 'a' });
  const answer = await start(app, 'open_dialog', { dir });
  const id = await panel('Открыть Markdown');
  // While the panel is open the program keeps answering.
  assert.equal(typeof (await app.invoke('render', { req: { text: '*x*', dir: null, remoteImages: false } })).ok, 'string');
  keys(id, 'ctrl+l');
  await type(id, 'a.md');  // a bare name: taken in the panel's current folder
  keys(id, 'Return');
  assert.deepEqual(await answer(), { ok: path.join(dir, 'a.md') });
}));

test('save_dialog suggests the name in the given folder, for documents and exports', withApp({}, async (app) => {
  const dir = folder(app, 'docs');
  for (const [exportHtml, title, name] of [[false, 'Сохранить', 'заметка.md'], [true, 'Экспорт в HTML', 'page.html']]) {
    const answer = await start(app, 'save_dialog', { name, dir, export: exportHtml });
    const id = await panel(title);
    keys(id, 'Return');
    assert.deepEqual(await answer(), { ok: path.join(dir, name) }, title);
  }
  // A name typed over the suggestion.
  const answer = await start(app, 'save_dialog', { name: '', dir: null, export: false });
  const id = await panel('Сохранить');
  keys(id, 'ctrl+a');
  await type(id, path.join(dir, 'typed.md'));
  keys(id, 'Return');
  assert.deepEqual(await answer(), { ok: path.join(dir, 'typed.md') });
  assert.deepEqual(fs.readdirSync(dir), []);  // the panels only ask
}));

test('cancelling any panel answers null', withApp({}, async (app) => {
  const cases = [
    ['open_dialog', {}, 'Открыть Markdown'],
    ['open_dialog', { dir: '' }, 'Открыть Markdown'],
    ['save_dialog', { name: 'x.md', dir: null, export: false }, 'Сохранить'],
    ['pick_image', { dir: app.home }, 'Вставить картинку'],
  ];
  for (const [cmd, args, title] of cases) {
    const answer = await start(app, cmd, args);
    keys(await panel(title), 'Escape');
    assert.deepEqual(await answer(), { ok: null }, `${cmd} ${JSON.stringify(args)}`);
  }
}));

test('pick_image answers the chosen image', withApp({}, async (app) => {
  const dir = folder(app, 'pics', { 'cat.PNG': 'png' });
  const answer = await start(app, 'pick_image', { dir });
  const id = await panel('Вставить картинку');
  keys(id, 'ctrl+l');
  await type(id, 'cat.PNG');
  keys(id, 'Return');
  assert.deepEqual(await answer(), { ok: path.join(dir, 'cat.PNG') });
}));

test('malformed arguments show no panel', withApp({}, async (app) => {
  const cases = [
    ['save_dialog', { dir: null, export: false }, invalidArgs('save_dialog', 'name', 'command save_dialog missing required key name')],
    ['save_dialog', { name: 'x', dir: null, export: 'no' },
      invalidArgs('save_dialog', 'export', 'invalid type: string "no", expected a boolean')],
    ['open_dialog', { dir: 7 }, invalidArgs('open_dialog', 'dir', 'invalid type: integer `7`, expected a string')],
    ['pick_image', { dir: false }, invalidArgs('pick_image', 'dir', 'invalid type: boolean `false`, expected a string')],
  ];
  for (const [cmd, args, err] of cases) assert.deepEqual(await app.invoke(cmd, args), { err }, cmd);
  // A well-formed request after them shows its panel: by then any panel of the refused ones would show too.
  const answer = await start(app, 'pick_image', { dir: null });
  const id = await panel('Вставить картинку');
  assert.deepEqual(titles.filter((title) => visible(title).length), ['Вставить картинку']);
  assert.equal(visible('Вставить картинку').length, 1);
  keys(id, 'Escape');
  assert.deepEqual(await answer(), { ok: null });
}));
