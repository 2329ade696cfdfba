// The way requests and answers travel between the page and the program: a request posted as an object or as
// its JSON text, large requests uploaded through the ipc scheme and large answers fetched from it, their
// order, and the end of the program while a large request is still being read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { withApp } from './harness.mjs';
import { ready } from './page_support.mjs';

const post = (app, message) => app.exec((message) => window.webkit.messageHandlers.ipc.postMessage(message)
  .then((answer) => ({ answer }), (error) => ({ error: error.message })), message);

test('a request is taken as an object or as its JSON text; anything else is refused', withApp({}, async (app) => {
  await ready(app);
  const cases = [
    [{ cmd: 'set_dirty', args: { dirty: false } }, { answer: 'null' }],
    [JSON.stringify({ cmd: 'take_pending', args: {} }), { answer: '[]' }],
    [JSON.stringify({ cmd: 'take_pending' }), { answer: '[]' }],
    ['{"cmd":"take_pending"', { error: 'invalid command message' }],
    [JSON.stringify({ args: {} }), { error: 'invalid command message' }],
    [JSON.stringify([1]), { error: 'invalid command message' }],
    [42, { error: 'invalid command message' }],
    [{ ticket: 12345 }, { error: 'invalid command message' }],  // a ticket that was never handed out
    [JSON.stringify({ cmd: 'no_such' }), { error: 'Command no_such not found' }],
  ];
  for (const [message, expected] of cases) {
    assert.deepEqual(await post(app, message), expected, JSON.stringify(message).slice(0, 80));
  }
  // The ipc scheme answers only what it is for.
  const fetched = await app.exec(async () => Promise.all([
    fetch('ipc://localhost/answer/999999').then((r) => r.status),
    fetch('ipc://localhost/elsewhere', { method: 'POST', body: '{}' }).then((r) => r.status),
  ]));
  assert.deepEqual(fetched, [404, 404]);
}));

// Characters that JSON must escape or that take several bytes, in a document of exactly `bytes` bytes.
function document(bytes) {
  const line = 'Строка с "кавычками", \\обратной\\ чертой,\tтабуляцией и 😀 — ok.\r\n';
  const count = Math.floor(bytes / Buffer.byteLength(line));
  return line.repeat(count) + 'x'.repeat(bytes - count * Buffer.byteLength(line));
}

test('a 20 MiB document goes both ways whole: opened, saved back and read again', withApp({}, async (app) => {
  const text = document(20 * 1024 * 1024);
  const source = path.join(app.home, 'big.md');
  const copy = path.join(app.home, 'copy.md');
  fs.writeFileSync(source, text);
  const seen = await app.exec(async (source, copy) => {
    const opened = await window.__shell.invoke('open_file', { path: source });
    const saved = await window.__shell.invoke('save_file', { path: copy, text: opened.text, eol: opened.eol, bom: false });
    const read = await window.__shell.invoke('read_file', { path: copy });
    return { length: opened.text.length, hash: opened.hash, eol: opened.eol, saved: saved.hash, same: read.text === opened.text };
  }, source, copy);
  assert.equal(seen.eol, 'crlf');
  assert.equal(seen.saved, seen.hash);
  assert.equal(seen.same, true);
  assert.equal(fs.readFileSync(copy, 'utf8'), text);
}));

test('a request made after a large one is handled after it, also while the large one is read', withApp({}, async (app) => {
  await ready(app);
  const draftFile = app.appFile('data/recovery.json');
  // A draft is written only while the document is dirty, so it tells which of two set_dirty calls came last.
  const lastDirty = async (first, second, padding) => {
    await app.exec((first, second, padding) => Promise.all([
      window.__shell.invoke('set_dirty', { dirty: first, padding: 'x'.repeat(padding) }),
      window.__shell.invoke('set_dirty', { dirty: second }),
    ]), first, second, padding);
    await app.invoke('update_draft', { draft: { path: null, text: 'x', eol: 'lf', bom: false, diskHash: null, savedAt: 0 } });
    return fs.existsSync(draftFile);
  };
  for (const padding of [8 * 1024 * 1024, 200 * 1024]) {
    assert.equal(await lastDirty(true, false, padding), false, `${padding}: true then false`);
    assert.equal(await lastDirty(false, true, padding), true, `${padding}: false then true`);
  }
}));

test('the program ends normally while a large request is still on its way', withApp({}, async (app) => {
  const file = path.join(app.home, 'late.md');
  await app.exec((file) => {
    // Not awaited: the upload, its parsing and the save are all still to come when the program is told to end.
    window.__late = window.__shell.invoke('save_file', { path: file, text: 'z'.repeat(20 * 1024 * 1024), eol: 'lf', bom: false });
    return true;
  }, file);
  process.kill(app.pid(), 'SIGTERM');
  assert.equal(await app.exited(), 0);
  // Whatever got done, nothing half-written is left under the document's name.
  if (fs.existsSync(file)) assert.equal(fs.statSync(file).size, 20 * 1024 * 1024);
}));

test('an answer of a large document can be fetched once only', withApp({}, async (app) => {
  const file = path.join(app.home, 'doc.md');
  fs.writeFileSync(file, document(300 * 1024));
  const result = await app.exec(async (file) => {
    const number = await window.webkit.messageHandlers.ipc.postMessage({ cmd: 'read_file', args: { path: file } });
    const first = await fetch(`ipc://localhost/answer/${number}`);
    const text = await first.text();
    const again = await fetch(`ipc://localhost/answer/${number}`);
    return { type: typeof number, status: first.status, length: JSON.parse(text).text.length, again: again.status };
  }, file);
  assert.equal(result.type, 'number');
  assert.equal(result.status, 200);
  assert.equal(result.length, document(300 * 1024).replace(/\r\n/g, '\n').length);  // read with its line ends as LF
  assert.equal(result.again, 404);
}));
