// open_file, read_file, save_file and forget_recent through the real program: answers, errors, the bytes on
// disk and the recent list in the settings file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { withApp } from './harness.mjs';
import { assertOk, folder, invalidArgs, recentList, settledCount, textHash } from './commands_support.mjs';

test('open_file answers the decoded document and puts it first in the recent list', withApp({}, async (app) => {
  const dir = folder(app, 'docs', {
    'crlf.md': '\ufeffПривет\r\nмир\r\n',
    'mixed.md': 'a\r\nb\nc',
    'plain.md': 'one\ntwo',
  });
  const cases = [
    ['crlf.md', { text: 'Привет\nмир\n', eol: 'crlf', mixed: false, bom: true }],
    ['mixed.md', { text: 'a\nb\nc', eol: 'lf', mixed: true, bom: false }],
    ['plain.md', { text: 'one\ntwo', eol: 'lf', mixed: false, bom: false }],
  ];
  for (const [name, expected] of cases) {
    const file = path.join(dir, name);
    const answer = assertOk(await app.invoke('open_file', { path: file }), name);
    assert.deepEqual(answer, { path: file, name, dir, ...expected, hash: textHash(expected.text) });
    // Key order as the page sees it (WebDriver's own transport does not keep it).
    const keys = await app.exec((file) => window.__shell.invoke('open_file', { path: file }).then(Object.keys), file);
    assert.deepEqual(keys, ['path', 'name', 'dir', 'text', 'eol', 'mixed', 'bom', 'hash']);
  }
  assert.deepEqual(recentList(app), ['plain.md', 'mixed.md', 'crlf.md'].map((n) => path.join(dir, n)));

  // Opening one again moves it to the front; read_file leaves the list alone.
  assertOk(await app.invoke('open_file', { path: path.join(dir, 'crlf.md') }));
  assertOk(await app.invoke('read_file', { path: path.join(dir, 'plain.md') }));
  assert.deepEqual(recentList(app), ['crlf.md', 'plain.md', 'mixed.md'].map((n) => path.join(dir, n)));
}));

test('a relative path is taken against the current folder', withApp({ files: { 'rel.md': 'x' } }, async (app) => {
  const cwd = fs.realpathSync(app.home);
  const answer = assertOk(await app.invoke('open_file', { path: 'rel.md' }));
  assert.equal(answer.path, path.join(cwd, 'rel.md'));
  assert.equal(answer.dir, cwd);
  assert.equal(answer.name, 'rel.md');
}));

test('document errors reach the page as their texts and change nothing', withApp({}, async (app) => {
  const dir = folder(app, 'docs', { 'a.md': 'a', 'latin1.md': Buffer.from([0x63, 0x61, 0x66, 0xe9]) });
  fs.writeFileSync(path.join(dir, 'big.md'), '');
  fs.truncateSync(path.join(dir, 'big.md'), 20 * 1024 * 1024 + 1);
  fs.mkdirSync(path.join(dir, 'folder.md'));
  assertOk(await app.invoke('open_file', { path: path.join(dir, 'a.md') }));
  const before = recentList(app);

  const reads = [
    ['missing.md', 'файл не найден'],
    ['folder.md', 'это не файл'],
    ['big.md', 'файл слишком большой (20.0 МБ, можно до 20 МБ)'],
    ['latin1.md', 'файл не в кодировке UTF-8 — открыть его без порчи нельзя'],
  ];
  for (const [name, text] of reads) {
    assert.deepEqual(await app.invoke('open_file', { path: path.join(dir, name) }), { err: text }, name);
    assert.deepEqual(await app.invoke('read_file', { path: path.join(dir, name) }), { err: text }, name);
  }
  const save = { text: 'new', eol: 'lf', bom: false };
  assert.deepEqual(await app.invoke('save_file', { path: path.join(dir, 'no', 'such', 'x.md'), ...save }),
    { err: 'файл не найден' });
  assert.deepEqual(await app.invoke('save_file', { path: path.join(dir, 'folder.md'), ...save }),
    { err: 'это не файл' });
  assert.deepEqual(recentList(app), before);

  // The document watched before the failures is still watched.
  await app.events('file-changed');
  fs.writeFileSync(path.join(dir, 'a.md'), 'changed outside');
  assert.equal(await settledCount(async () => (await app.recorded('file-changed')).length, 1), 1);
}));

test('save_file writes the line endings and mark, and answers the fingerprint of the text as sent',
  withApp({}, async (app) => {
    const dir = folder(app, 'docs');
    const text = 'первая\nвторая\n';
    const cases = [
      ['crlf.md', 'crlf', true, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('первая\r\nвторая\r\n')])],
      ['lf.md', 'lf', false, Buffer.from(text)],
    ];
    for (const [name, eol, bom, bytes] of cases) {
      const file = path.join(dir, name);
      const answer = assertOk(await app.invoke('save_file', { path: file, text, eol, bom }), name);
      assert.deepEqual(answer, { path: file, name, dir, hash: textHash(text) });
      assert.deepEqual(fs.readFileSync(file), bytes);
      const reread = assertOk(await app.invoke('read_file', { path: file }));
      assert.equal(reread.hash, textHash(text));
      assert.equal(reread.eol, eol);
      assert.equal(reread.bom, bom);
    }
    assert.deepEqual(recentList(app), [path.join(dir, 'lf.md'), path.join(dir, 'crlf.md')]);
    assert.deepEqual(fs.readdirSync(dir).sort(), ['crlf.md', 'lf.md']);  // no temporary file left behind
  }));

test('forget_recent removes the path and keeps the rest in order', withApp({}, async (app) => {
  const dir = folder(app, 'docs', { 'a.md': 'a', 'b.md': 'b', 'c.md': 'c' });
  for (const n of ['a.md', 'b.md', 'c.md']) assertOk(await app.invoke('open_file', { path: path.join(dir, n) }));
  assert.deepEqual(await app.invoke('forget_recent', { path: path.join(dir, 'b.md') }), { ok: null });
  assert.deepEqual(recentList(app), [path.join(dir, 'c.md'), path.join(dir, 'a.md')]);
  assert.deepEqual(await app.invoke('forget_recent', { path: '/not/listed.md' }), { ok: null });
  assert.deepEqual(recentList(app), [path.join(dir, 'c.md'), path.join(dir, 'a.md')]);
}));

test('malformed arguments are rejected before any work', withApp({}, async (app) => {
  const file = path.join(app.home, 'never.md');
  const cases = [
    ['open_file', {}, invalidArgs('open_file', 'path', 'command open_file missing required key path')],
    ['read_file', { path: 5 }, invalidArgs('read_file', 'path', 'invalid type: integer `5`, expected a string')],
    ['save_file', { path: file, text: 'x', bom: false },
      invalidArgs('save_file', 'eol', 'command save_file missing required key eol')],
    ['save_file', { path: file, text: 'x', eol: 'CRLF', bom: false },
      invalidArgs('save_file', 'eol', 'unknown variant `CRLF`, expected `lf` or `crlf`')],
    ['save_file', { path: file, text: null, eol: 'lf', bom: false },
      invalidArgs('save_file', 'text', 'invalid type: null, expected a string')],
    ['save_file', { path: file, text: 'x', eol: 'lf', bom: 'yes' },
      invalidArgs('save_file', 'bom', 'invalid type: string "yes", expected a boolean')],
    ['forget_recent', { path: ['x'] }, invalidArgs('forget_recent', 'path', 'invalid type: sequence, expected a string')],
  ];
  for (const [cmd, args, err] of cases) assert.deepEqual(await app.invoke(cmd, args), { err }, `${cmd} ${JSON.stringify(args)}`);
  assert.equal(fs.existsSync(file), false);
}));
