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
    // The split form: the steps to the text, the answer with null in its place, the text itself.
    const [steps, head] = text.split('\n', 2).map((part) => JSON.parse(part));
    const raw = text.slice(text.indexOf('\n', text.indexOf('\n') + 1) + 1);
    return { type: typeof number, status: first.status, form: first.headers.get('Content-Type'), steps,
      text: head.text, keys: Object.keys(head), length: raw.length, again: again.status };
  }, file);
  assert.equal(result.type, 'number');
  assert.equal(result.status, 200);
  assert.equal(result.form, 'application/x-split-json; charset=utf-8');
  assert.deepEqual(result.steps, ['text']);
  assert.equal(result.text, null);
  assert.deepEqual(result.keys, ['path', 'name', 'dir', 'text', 'eol', 'mixed', 'bom', 'hash']);
  assert.equal(result.length, document(300 * 1024).replace(/\r\n/g, '\n').length);  // read with its line ends as LF
  assert.equal(result.again, 404);
}));

// A long string crosses raw, outside JSON: whatever characters it holds must arrive as they were, both ways.
test('long strings arrive character for character, wherever they stand in a request or an answer', withApp({}, async (app) => {
  await ready(app);
  const file = path.join(app.home, 'chars.md');
  const long = 100 * 1024;
  const cases = [
    ['NUL and other controls', 'a\u0000b\u0001\u001f\u007f\t\n'],
    ['line and paragraph separators', '\u2028 \u2029 \u0085'],
    ['quotes, backslashes and escape look-alikes', '"\\ \\n \\u0041 \\" \\\\'],
    ['characters of two, three and four bytes', 'щ € 😀 \u{10FFFF} \uFEFF'],
  ];
  for (const [label, piece] of cases) {
    // Long enough for the split form; the piece repeats, so a character of several bytes straddles the
    // upload's and the answer's chunk boundaries somewhere along the text.
    const text = (piece + 'x').repeat(Math.ceil(long / (piece.length + 1)));
    const seen = await app.exec(async (file, text) => {
      const saved = await window.__shell.invoke('save_file', { path: file, text, eol: 'lf', bom: false });
      const read = await window.__shell.invoke('read_file', { path: file });
      return { hash: saved.hash === read.hash, same: read.text === text, bom: read.bom };
    }, file, text);
    assert.deepEqual(seen, { hash: true, same: true, bom: false }, label);
    assert.ok(fs.readFileSync(file).equals(Buffer.from(text, 'utf8')), label);
  }
  // A file that starts with two marks: the first is the byte order mark, the second the text's own first
  // character, which the answer's text then starts with.
  fs.writeFileSync(file, '\uFEFF\uFEFF' + 'x'.repeat(long));
  const marked = await app.exec(async (file) => {
    const read = await window.__shell.invoke('read_file', { path: file });
    return { bom: read.bom, first: read.text.charCodeAt(0), length: read.text.length };
  }, file);
  assert.deepEqual(marked, { bom: true, first: 0xFEFF, length: long + 1 });

  // A nested long string (the text to render) and an answer that is one long string (the HTML): every
  // paragraph of the text comes back rendered.
  const rendered = await app.exec(async (long) => {
    const count = Math.ceil(long / 40);
    const text = '# Заголовок\n\n'.concat('Абзац с `кодом`, "кавычками" и 😀.\n\n'.repeat(count));
    const html = await window.__shell.invoke('render', { req: { text, dir: null, remoteImages: false } });
    return { count, type: typeof html, long: html.length > 64 * 1024, heading: html.includes('Заголовок'),
      paragraphs: html.split('<p').length - 1, smiles: html.split('😀').length - 1, codes: html.split('кодом</code>').length - 1 };
  }, long);
  const { count } = rendered;
  assert.deepEqual(rendered, { count, type: 'string', long: true, heading: true, paragraphs: count, smiles: count, codes: count });

  // A lone surrogate has no UTF-8 form: such a text travels as JSON text, and is refused as before.
  const lone = await app.exec(async (file, long) => window.__shell.invoke('save_file',
    { path: file, text: 'a\uD800b'.repeat(long), eol: 'lf', bom: false }).then(() => 'saved', (error) => error), file, long);
  assert.equal(lone, 'invalid command message');
}));
