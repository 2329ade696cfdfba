// The dispatcher and the synchronous commands, called from the page through window.__shell.invoke.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { withApp } from './harness.mjs';
import { ready } from './page_support.mjs';

const missing = (cmd, key) => `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
const wrongType = (cmd, key, what, expected) =>
  `invalid args \`${key}\` for command \`${cmd}\`: invalid type: ${what}, expected ${expected}`;

// The page takes the queued paths at its start and opens the last one; what it opened shows what was queued.
test('command-line documents are handed over once, options left out', async (t) => {
  await t.test('the last document is opened; an option after it is not a document', withApp(
    { args: ['a.md', 'b.md', '-x'], files: { 'a.md': 'a', 'b.md': 'b' } },
    async (app) => {
      await ready(app);
      assert.equal(await app.exec(() => window.__vlmt.ui.file.path), `${app.home}/b.md`);
      assert.deepEqual(await app.exec(() => [...document.querySelectorAll('.toast')].map((x) => x.textContent)), []);
      assert.deepEqual(await app.invoke('take_pending'), { ok: [] });
    }));
  await t.test('an empty argument is queued as a path', withApp({ args: ['a.md', ''], files: { 'a.md': 'a' } }, async (app) => {
    await ready(app);
    const toasts = await app.exec(() => [...document.querySelectorAll('.toast')].map((x) => x.textContent));
    assert.equal(toasts.length, 1);
    assert.match(toasts[0], /^Не удалось открыть «»: /);
    assert.equal(await app.exec(() => window.__vlmt.ui.open), false);
    assert.deepEqual(await app.invoke('take_pending'), { ok: [] });
  }));
});

test('names are matched exactly; other names and shell commands off the list are refused', withApp({}, async (app) => {
  const cases = [
    ['take_Pending', 'Command take_Pending not found'],
    ['take_pending ', 'Command take_pending  not found'],
    ['TAKE_PENDING', 'Command TAKE_PENDING not found'],
    ['no_such_command', 'Command no_such_command not found'],
    ['plugin:dialog|open', 'Command plugin:dialog|open not found'],
    ['shell:set_size', 'Command shell:set_size not allowed'],
    ['shell:close', 'Command shell:close not allowed'],
  ];
  for (const [name, text] of cases) assert.deepEqual(await app.invoke(name, {}), { err: text }, name);
  // The window commands on the list answer.
  assert.deepEqual(await app.invoke('shell:set_title', { title: 'Заголовок' }), { ok: null });
  assert.deepEqual(await app.invoke('shell:is_fullscreen'), { ok: false });
}));

test('malformed arguments are refused with the invalid-args text and change nothing', withApp({}, async (app) => {
  const cases = [
    ['set_dirty', {}, missing('set_dirty', 'dirty')],
    ['set_dirty', [true], missing('set_dirty', 'dirty')],
    ['set_dirty', { dirty: 'true' }, wrongType('set_dirty', 'dirty', 'string "true"', 'a boolean')],
    ['set_dirty', { dirty: null }, wrongType('set_dirty', 'dirty', 'null', 'a boolean')],
    ['set_dirty', { dirty: 1 }, wrongType('set_dirty', 'dirty', 'integer `1`', 'a boolean')],
    ['discard_draft', {}, missing('discard_draft', 'id')],
    ['discard_draft', { id: 5 }, wrongType('discard_draft', 'id', 'integer `5`', 'a string')],
    ['open_external', { target: ['x'] }, wrongType('open_external', 'target', 'sequence', 'a string')],
    ['open_external', { target: {} }, wrongType('open_external', 'target', 'map', 'a string')],
    ['open_external', { other: 'x' }, missing('open_external', 'target')],
  ];
  for (const [cmd, args, text] of cases) {
    assert.deepEqual(await app.invoke(cmd, args), { err: text }, `${cmd} ${JSON.stringify(args)}`);
  }
  // None of the refused set_dirty calls marked the document dirty: a close request goes through at once.
  // The window may be gone before the answer reaches the test, so only the exit is checked.
  await app.invoke('close_window').catch(() => {});
  assert.equal(await app.exited(), 0);
}));

test('open_external: addresses go to the system opener as sent, paths must exist', withApp(
  { files: { 'notes/seen.md': '# x\n' } },
  async (app) => {
    assert.deepEqual(await app.invoke('open_external', { target: 'HTTPS://Example.org/Путь?q=1' }), { ok: null });
    assert.deepEqual(await app.invoke('open_external', { target: 'mailto:someone@example.org' }), { ok: null });
    // Shorter than a web address can be: a relative path, made absolute against the current folder.
    assert.deepEqual(await app.invoke('open_external', { target: 'http:/' }),
      { err: `файл не найден: ${app.home}/http:/` });
    assert.deepEqual(await app.invoke('open_external', { target: '/no/such/file.md' }),
      { err: 'файл не найден: /no/such/file.md' });
    // An existing file is shown in its folder (no file manager on this bus: the folder itself is opened).
    assert.deepEqual(await app.invoke('open_external', { target: 'notes/seen.md' }), { ok: null });
    // (The launcher hands a local folder to the handler as its path.)
    const wanted = ['HTTPS://Example.org/Путь?q=1', 'mailto:someone@example.org', `${app.home}/notes`];
    for (let i = 0; i < 100 && app.opened().length < wanted.length; i++) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(app.opened().map(decodeURI), wanted);
  }));

test('print answers before its dialog closes; unwatch answers null', withApp({}, async (app) => {
  assert.deepEqual(await app.invoke('unwatch'), { ok: null });
  assert.deepEqual(await app.invoke('print'), { ok: null });
  // The print dialog runs its own loop; the page is still answered meanwhile.
  assert.deepEqual(await app.invoke('take_pending'), { ok: [] });
}));

test('quit ends the program with status 0 even while dirty', withApp({}, async (app) => {
  assert.deepEqual(await app.invoke('set_dirty', { dirty: true }), { ok: null });
  await app.invoke('quit').catch(() => {});
  assert.equal(await app.exited(), 0);
}));

test('the asynchronous commands are taken and answered from their tasks', withApp(
  { files: { 'docs/a.md': '' } },
  async (app) => {
    // Well-formed arguments, so each request gets past its argument check into the work of its task; all three
    // are in flight at once.
    const [render, startup, list] = await app.exec((dir) => Promise.all([
      ['render', { req: { text: '*x*', dir: null, remoteImages: false } }],
      ['startup', {}],
      ['list_folder', { dir }],
    ].map(([cmd, args]) => window.__shell.invoke(cmd, args).then((ok) => ({ ok }), (err) => ({ err })))), `${app.home}/docs`);
    assert.match(render.ok, /^<p data-sourcepos="1:1-1:3"><em data-sourcepos="1:1-1:3">x<\/em><\/p>\n?$/);
    assert.deepEqual(Object.keys(startup.ok).sort(), ['platform', 'recovery', 'settings']);
    assert.equal(startup.ok.platform, 'linux');
    assert.deepEqual(list.ok, [{ name: 'a.md', path: `${app.home}/docs/a.md` }]);
  }));

const draftFile = '.local/share/app.vellumetra/recovery.json';

test('set_dirty true keeps the draft file, false deletes it', withApp({}, async (app) => {
  // Written once the page has started: its start-up adopts a draft left from before into the offered drafts.
  await ready(app);
  fs.writeFileSync(path.join(app.home, draftFile), '{}');
  assert.deepEqual(await app.invoke('set_dirty', { dirty: true }), { ok: null });
  assert.equal(fs.existsSync(app.appFile('data/recovery.json')), true);
  assert.deepEqual(await app.invoke('set_dirty', { dirty: false }), { ok: null });
  assert.equal(fs.existsSync(app.appFile('data/recovery.json')), false);
  // Nothing is left to delete: still no error.
  assert.deepEqual(await app.invoke('set_dirty', { dirty: false }), { ok: null });
}));

test('quit deletes the draft file', withApp({}, async (app) => {
  await ready(app);
  fs.writeFileSync(path.join(app.home, draftFile), '{}');
  await app.invoke('quit').catch(() => {});
  assert.equal(await app.exited(), 0);
  assert.equal(fs.existsSync(app.appFile('data/recovery.json')), false);
}));

test('discard_draft deletes an offered draft by its id and refuses any other id', withApp(
  { files: { '.local/share/app.vellumetra/offered-drafts/1700000000-0.json': '{}', 'outside.json': '{}' } },
  async (app) => {
    const offered = app.appFile('data/offered-drafts/1700000000-0.json');
    assert.deepEqual(await app.invoke('discard_draft', { id: '1700000000-0' }), { ok: null });
    assert.equal(fs.existsSync(offered), false);
    assert.deepEqual(await app.invoke('discard_draft', { id: '1700000000-0' }), { ok: null });  // already gone
    for (const id of ['', '../../../../outside', '1700000000-0.json', 'a', '12/3', '.']) {
      assert.deepEqual(await app.invoke('discard_draft', { id }), { err: 'неверный черновик' }, id);
    }
    assert.equal(fs.existsSync(path.join(app.home, 'outside.json')), true);
  }));
