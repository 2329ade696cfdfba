// Window and menu events, and how the program ends.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { withApp } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('a close request is held while dirty, once per request, and goes through when clean', withApp({}, async (app) => {
  await app.events('confirm-quit');
  assert.deepEqual(await app.invoke('set_dirty', { dirty: true }), { ok: null });
  await app.invoke('close_window');
  await app.invoke('close_window');
  await app.waitFor(() => (window.__e2eEvents['confirm-quit'] || []).length === 2);
  assert.deepEqual(await app.recorded('confirm-quit'), [null, null]);
  assert.deepEqual(await app.invoke('set_dirty', { dirty: false }), { ok: null });
  await app.invoke('close_window').catch(() => {});
  assert.equal(await app.exited(), 0);
}));

test('menu items reach the page by id; quit asks while dirty and ends when clean', withApp({}, async (app) => {
  await app.events('menu');
  await app.events('confirm-quit');
  await app.chooseMenu(1, 3);   // Файл › Сохранить как…
  await app.chooseMenu(4, 6);   // Вид › Крупнее
  await app.waitFor(() => (window.__e2eEvents.menu || []).length === 2);
  assert.deepEqual(await app.recorded('menu'), ['save-as', 'zoom-in']);

  await app.invoke('set_dirty', { dirty: true });
  await app.chooseMenu(0, 2);   // Vellumetra › Выйти из Vellumetra
  await app.waitFor(() => (window.__e2eEvents['confirm-quit'] || []).length === 1);
  assert.deepEqual(await app.recorded('menu'), ['save-as', 'zoom-in']);

  await app.invoke('set_dirty', { dirty: false });
  await app.chooseMenu(0, 2);
  assert.equal(await app.exited(), 0);
}));

test('the menu item "close" is a close request, held while dirty', withApp({}, async (app) => {
  await app.events('confirm-quit');
  await app.invoke('set_dirty', { dirty: true });
  await app.chooseMenu(1, 6);   // Файл › Закрыть окно
  await app.waitFor(() => (window.__e2eEvents['confirm-quit'] || []).length === 1);
  await app.invoke('quit').catch(() => {});
  assert.equal(await app.exited(), 0);
}));

test('an end from outside runs the exit path: status 0, and no draft without one stored', withApp({}, async (app) => {
  await app.invoke('set_dirty', { dirty: true });
  process.kill(app.pid(), 'SIGTERM');
  assert.equal(await app.exited(), 0);
  assert.equal(fs.existsSync(app.appFile('data/recovery.json')), false);
}));

test('a second start hands its documents to the running program', withApp({}, async (app) => {
  await app.events('open-pending');
  const environ = fs.readFileSync(`/proc/${app.pid()}/environ`, 'utf8').split('\0');
  const env = Object.fromEntries(environ.filter(Boolean).map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]));
  const { spawnSync } = await import('node:child_process');
  const second = spawnSync(app.binaryPath, ['-v', 'later.md'], { env, cwd: app.home, timeout: 20000 });
  assert.equal(second.status, 0);
  await app.waitFor(() => (window.__e2eEvents['open-pending'] || []).length === 1);
  assert.deepEqual(await app.invoke('take_pending'), { ok: [`${app.home}/later.md`] });
}));

test('drags of files from outside reach the page; the page never navigates to a dropped file',
  { skip: 'needs a drag source on the X server' }, () => {});
