// Window and menu events, and how the program ends.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { withApp } from './harness.mjs';
import { click, press, ready, shown, typeText } from './page_support.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('the window "main" opens centred with the page at 1280 x 820 and the product name as title', withApp({}, async (app) => {
  assert.deepEqual(await app.exec(() => [window.innerWidth, window.innerHeight]), [1280, 820]);
  const [x, y, width, height] = app.xinput('window', 'Vellumetra').trim().split(' ').map(Number);
  assert.equal(width, 1280);
  assert.equal(x, (1920 - width) / 2);
  assert.equal(y, Math.floor((1080 - height) / 2));
}));

// A new document with one typed character: unsaved, so closing and quitting must ask.
async function dirtyDocument(app) {
  await ready(app);
  await click(app, '.welcome-actions [data-cmd="new"]');
  await typeText(app, 'x');
  await app.waitFor(() => window.__vlmt.ui.dirty);
}

const QUIT_MODAL = {
  title: 'Сохранить изменения в «Без названия»?',
  text: 'Если не сохранить, изменения пропадут.',
  buttons: ['Не сохранять', '|', 'Отмена', 'Сохранить'],
  focused: 'Сохранить',
};

test('a close request is held while dirty, once per request, and goes through when clean', withApp({}, async (app) => {
  await app.events('confirm-quit');
  await dirtyDocument(app);
  await app.invoke('close_window');
  await app.invoke('close_window');
  await app.waitFor(() => (window.__e2eEvents['confirm-quit'] || []).length === 2);
  assert.deepEqual(await app.recorded('confirm-quit'), [null, null]);
  // The second request meets the dialog of the first and is dropped, not queued.
  assert.deepEqual((await shown(app)).modal, QUIT_MODAL);
  await press(app, 'Escape');
  await app.waitFor(() => document.getElementById('app-modal').hidden);
  await press(app, 'ctrl+z');
  await app.waitFor(() => !window.__vlmt.ui.dirty);
  await app.invoke('close_window').catch(() => {});
  assert.equal(await app.exited(), 0);
}));

test('menu items reach the page by id; quit asks while dirty and ends when clean', withApp({}, async (app) => {
  await ready(app);
  await app.events('menu');
  await app.events('confirm-quit');
  await app.chooseMenu(1, 3);   // Файл › Сохранить как…  (nothing to save on the welcome screen)
  await app.chooseMenu(4, 6);   // Вид › Крупнее
  await app.waitFor(() => (window.__e2eEvents.menu || []).length === 2);
  assert.deepEqual(await app.recorded('menu'), ['save-as', 'zoom-in']);
  assert.equal(await app.exec(() => window.__vlmt.ui.settings.fontSize), 16);

  await dirtyDocument(app);
  await app.chooseMenu(0, 2);   // Vellumetra › Выйти из Vellumetra
  await app.waitFor(() => (window.__e2eEvents['confirm-quit'] || []).length === 1);
  assert.deepEqual(await app.recorded('menu'), ['save-as', 'zoom-in']);
  assert.deepEqual((await shown(app)).modal, QUIT_MODAL);
  await click(app, '#app-modal [data-id="cancel"]');
  await app.waitFor(() => document.getElementById('app-modal').hidden);

  await press(app, 'ctrl+z');
  await app.waitFor(() => !window.__vlmt.ui.dirty);
  await app.chooseMenu(0, 2);
  assert.equal(await app.exited(), 0);
}));

test('the menu item "close" is a close request, held while dirty', withApp({}, async (app) => {
  await app.events('confirm-quit');
  await dirtyDocument(app);
  await app.chooseMenu(1, 6);   // Файл › Закрыть окно
  await app.waitFor(() => (window.__e2eEvents['confirm-quit'] || []).length === 1);
  assert.deepEqual((await shown(app)).modal, QUIT_MODAL);
  await click(app, '#app-modal [data-id="discard"]');
  assert.equal(await app.exited(), 0);
  assert.equal(fs.existsSync(app.appFile('data/recovery.json')), false);
}));

test('an end from outside runs the exit path: status 0, and no draft without one stored', withApp({}, async (app) => {
  await app.invoke('set_dirty', { dirty: true });
  process.kill(app.pid(), 'SIGTERM');
  assert.equal(await app.exited(), 0);
  assert.equal(fs.existsSync(app.appFile('data/recovery.json')), false);
}));

test('a dirty exit leaves the stored draft; an exit after quit does not', async (t) => {
  const draft = { path: '/tmp/doc.md', text: 'несохранённый текст', eol: 'lf', bom: false, diskHash: null, savedAt: 0 };
  let home;
  await withApp({}, async (app, tt) => {
    home = app.home;
    // The page's own start adopts a live draft into the offered ones; the draft stored here must come after.
    await ready(app);
    await app.invoke('set_dirty', { dirty: true });
    const stored = await app.invoke('update_draft', { draft });
    assert.deepEqual(stored, { ok: null });
    fs.rmSync(app.appFile('data/recovery.json'));  // only the exit may write it from here on
    process.kill(app.pid(), 'SIGTERM');
    assert.equal(await app.exited(), 0);
    const written = JSON.parse(fs.readFileSync(app.appFile('data/recovery.json'), 'utf8'));
    assert.equal(written.text, draft.text);
  })(t);
  if (!home || !fs.existsSync(`${home}/.local/share/app.vellumetra/recovery.json`)) return;
  await withApp({ home }, async (app) => {
    await ready(app);
    await app.invoke('set_dirty', { dirty: true });
    await app.invoke('update_draft', { draft });
    await app.invoke('quit').catch(() => {});
    assert.equal(await app.exited(), 0);
    assert.equal(fs.existsSync(app.appFile('data/recovery.json')), false);
  })(t);
});

test('F10 reaches the page instead of opening the menu bar', withApp({}, async (app) => {
  await app.exec(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push(e.key), true);
  });
  app.xinput('key', 'F10', 'F10');
  await app.waitFor(() => window.__keys.length === 2);
  assert.deepEqual(await app.exec(() => window.__keys), ['F10', 'F10']);
}));

test('a second start hands its documents to the running program, which opens the last one', withApp(
  { files: { 'later.md': '# Позже\n', 'pic.png': '' } }, async (app) => {
    await ready(app);
    await app.events('open-pending');
    const environ = fs.readFileSync(`/proc/${app.pid()}/environ`, 'utf8').split('\0');
    const env = Object.fromEntries(environ.filter(Boolean).map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]));
    const { spawnSync } = await import('node:child_process');
    const second = spawnSync(app.binaryPath, ['-v', 'later.md', 'pic.png'], { env, cwd: app.home, timeout: 20000 });
    assert.equal(second.status, 0);
    await app.waitFor(() => (window.__e2eEvents['open-pending'] || []).length === 1);
    // The page took the paths itself and opened the document, not the image.
    await app.waitFor(() => window.__vlmt.ui.file.name === 'later.md');
    assert.equal(await app.exec(() => window.__vlmt.ui.file.path), `${app.home}/later.md`);
    assert.equal(await app.exec(() => document.title), 'later.md');
    assert.deepEqual(await app.invoke('take_pending'), { ok: [] });
  }));

test('files dropped from outside reach the page with their positions; the page stays', withApp(
  { files: { 'a.md': '# a\n', 'b.png': '' } },
  async (app) => {
    await app.events('drag');
    const odd = Buffer.concat([Buffer.from(`${app.home}/`), Buffer.from([0x6e, 0xff, 0x2e, 0x6d, 0x64])]);
    fs.writeFileSync(odd, '');
    await app.dragSource([`${app.home}/a.md`, `${app.home}/b.png`, `file://${app.home}/n%FF.md`]);
    const [px, py] = await app.pageOrigin();
    app.xinput('drag', 100, 100, px + 300, py + 200, px + 400, py + 300);
    await app.waitFor(() => (window.__e2eEvents.drag || []).some((e) => e.includes('"drop"')));
    // A leave held back before the drop must not come after it: a second drag into the window is told
    // after anything still held from the first.
    app.xinput('drag', 100, 100, px + 300, py + 200, 100, 100);
    await app.waitFor(() => (window.__e2eEvents.drag || []).filter((e) => e.includes('"enter"')).length === 2);
    const all = await app.recorded('drag');
    const events = all.slice(0, all.findIndex((e, i) => i > 0 && e.state === 'enter'));
    assert.deepEqual(events[0], { state: 'enter' });
    const overs = events.filter((e) => e.state === 'over');
    assert.ok(overs.length > 5);
    for (const e of overs) assert.deepEqual(Object.keys(e), ['state', 'x', 'y']);
    const drops = events.filter((e) => e.state === 'drop');
    assert.deepEqual(drops, [{ state: 'drop', paths: [`${app.home}/a.md`, `${app.home}/b.png`, `${app.home}/n\uFFFD.md`], x: 400, y: 300 }]);
    assert.equal(events.at(-1).state, 'drop');
    assert.equal(events.filter((e) => e.state === 'leave').length, 0);
    assert.equal(await app.exec(() => location.href), 'app://localhost/index.html');
  }));

test('a drag that leaves the window again says so', withApp({ files: { 'a.md': '' } }, async (app) => {
  await app.events('drag');
  await app.dragSource([`${app.home}/a.md`]);
  const [px, py] = await app.pageOrigin();
  app.xinput('drag', 100, 100, px + 300, py + 200, 100, 100);
  await app.waitFor(() => (window.__e2eEvents.drag || []).some((e) => e.includes('"leave"')));
  const events = await app.recorded('drag');
  assert.deepEqual(events[0], { state: 'enter' });
  assert.deepEqual(events.at(-1), { state: 'leave' });
  assert.equal(events.filter((e) => e.state === 'drop').length, 0);
}));
