// The watch of the open document: one "file-changed" per burst of outside changes to the watched file, with
// the document's path as payload, and none for anything else.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { withApp } from './harness.mjs';
import { assertOk, atomicSave, folder, settledCount, sleep } from './commands_support.mjs';

// Opens `file` (or the given path to it) and answers a function that counts the events received with each
// payload since the previous call, after letting late ones arrive.
async function watching(app, opened) {
  assertOk(await app.invoke('open_file', { path: opened }), opened);
  await app.events('file-changed');
  let seen = 0;
  return async (expected) => {
    const count = async () => (await app.recorded('file-changed')).length - seen;
    const got = await settledCount(count, expected === 0 ? 1 : expected, { limit: expected === 0 ? 1500 : 10000 });
    const payloads = (await app.recorded('file-changed')).slice(seen);
    seen += got;
    return payloads;
  };
}

test('each outside change of the document sends exactly one event', withApp({}, async (app) => {
  const dir = folder(app, 'docs', { 'doc.md': 'one', 'other.md': 'x' });
  const doc = path.join(dir, 'doc.md');
  const next = await watching(app, doc);
  const bursts = [
    ['atomic save by another program', () => atomicSave(doc, 'two')],
    ['plain write', () => fs.writeFileSync(doc, 'three')],
    ['several quick writes', () => { for (let i = 0; i < 5; i++) fs.appendFileSync(doc, `${i}`); }],
    ['deletion', () => fs.unlinkSync(doc)],
    ['re-creation', () => fs.writeFileSync(doc, 'back')],
    ['move away', () => fs.renameSync(doc, path.join(dir, 'moved.md'))],
    ['move back in', () => fs.renameSync(path.join(dir, 'moved.md'), doc)],
  ];
  for (const [what, change] of bursts) {
    change();
    assert.deepEqual(await next(1), [doc], what);
  }
  // The document's folder moved away and back: the file left its path, though no event names it.
  const away = `${dir}-away`;
  fs.renameSync(dir, away);
  assert.deepEqual(await next(1), [doc], 'folder moved away');
  fs.renameSync(away, dir);
  await next(0);  // the folder coming back may or may not be reported; either is fine
  // Other files of the folder, and a file of the same name in a subfolder, send nothing.
  fs.writeFileSync(path.join(dir, 'other.md'), 'y');
  atomicSave(path.join(dir, 'new.md'), 'z');
  fs.mkdirSync(path.join(dir, 'sub'));
  fs.writeFileSync(path.join(dir, 'sub', 'doc.md'), 'inner');
  assert.deepEqual(await next(0), []);
  // Reading the document is not a change.
  assertOk(await app.invoke('read_file', { path: doc }));
  fs.readFileSync(doc);
  assert.deepEqual(await next(0), []);
}));

test('a document opened through a linked folder is seen changing under either name', withApp({}, async (app) => {
  const real = folder(app, 'real', { 'doc.md': 'one' });
  const link = path.join(app.home, 'link');
  fs.symlinkSync(real, link);
  const opened = path.join(link, 'doc.md');
  const next = await watching(app, opened);
  atomicSave(path.join(real, 'doc.md'), 'through the real folder');
  assert.deepEqual(await next(1), [opened]);
  fs.writeFileSync(path.join(link, 'doc.md'), 'through the link');
  assert.deepEqual(await next(1), [opened]);
  fs.writeFileSync(path.join(real, 'other.md'), 'not the document');
  assert.deepEqual(await next(0), []);
}));

test('a document reached through a linked file is seen changing in its real folder', withApp({}, async (app) => {
  const real = folder(app, 'real', { 'target.md': 'one' });
  const alias = path.join(app.home, 'alias.md');
  fs.symlinkSync(path.join(real, 'target.md'), alias);
  const next = await watching(app, alias);
  fs.writeFileSync(path.join(real, 'target.md'), 'changed');
  assert.deepEqual(await next(1), [alias]);
}));

test('saving moves the watch; the own save is reported like any other', withApp({}, async (app) => {
  const dir = folder(app, 'docs', { 'a.md': 'a' });
  const a = path.join(dir, 'a.md'), b = path.join(dir, 'b.md');
  const next = await watching(app, a);
  assertOk(await app.invoke('save_file', { path: a, text: 'saved', eol: 'lf', bom: false }));
  assert.deepEqual(await next(1), [a]);
  // Save as: written before the watch moves, so that write is not seen; afterwards the new path is watched and
  // the old one no longer.
  assertOk(await app.invoke('save_file', { path: b, text: 'copy', eol: 'lf', bom: false }));
  assert.deepEqual(await next(0), []);
  fs.writeFileSync(a, 'old one');
  assert.deepEqual(await next(0), []);
  fs.writeFileSync(b, 'new one');
  assert.deepEqual(await next(1), [b]);
}));

test('unwatch stops the events; a failed open keeps the watch', withApp({}, async (app) => {
  const dir = folder(app, 'docs', { 'a.md': 'a' });
  const a = path.join(dir, 'a.md');
  const next = await watching(app, a);
  assert.equal('err' in await app.invoke('open_file', { path: path.join(dir, 'missing.md') }), true);
  fs.writeFileSync(a, 'still watched');
  assert.deepEqual(await next(1), [a]);
  assert.deepEqual(await app.invoke('unwatch'), { ok: null });
  await sleep(300);  // a batch already taken may still arrive just after
  await next(0);
  fs.writeFileSync(a, 'no longer watched');
  assert.deepEqual(await next(0), []);
  assert.deepEqual(await app.invoke('unwatch'), { ok: null });  // twice is fine
}));
