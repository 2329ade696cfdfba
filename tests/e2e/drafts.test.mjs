// startup, save_settings, update_draft with set_dirty and discard_draft through the real program, across
// restarts of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, withApp } from './harness.mjs';
import { ready } from './page_support.mjs';
import {
  assertOk, folder, invalidArgs, offeredDir, recoveryFile, settingsFile, textHash,
} from './commands_support.mjs';

const draftOf = (fields) => ({ path: null, text: 'draft', eol: 'lf', bom: false, diskHash: null, savedAt: 0, ...fields });

test('a first start answers the defaults and creates nothing', withApp({}, async (app) => {
  const answer = assertOk(await app.invoke('startup'));
  assert.deepEqual(answer, {
    settings: {
      theme: 'auto', mode: 'split', sidebar: true, sidebarTab: 'outline', split: 0.5, fontSize: 15,
      remoteImages: true, syncScroll: true, recent: [],
    },
    recovery: [],
    platform: 'linux',
  });
  // (The web engine keeps data of its own in the data folder; the program's own files are what counts.)
  for (const file of [settingsFile(app), recoveryFile(app), offeredDir(app)]) assert.equal(fs.existsSync(file), false, file);
}));

test('save_settings writes the normalised record that the next startup answers', withApp({}, async (app) => {
  const sent = { theme: 'Dark', mode: 'preview', sidebar: false, sidebarTab: 'files', split: 0.95, fontSize: 8,
    remoteImages: false, syncScroll: false, recent: ['/a.md', '', '/b.md', '/a.md'] };
  assert.deepEqual(await app.invoke('save_settings', { settings: sent }), { ok: null });
  const { settings } = assertOk(await app.invoke('startup'));
  assert.deepEqual(settings, { ...sent, theme: 'auto', split: 0.8, fontSize: 11, recent: ['/a.md', '/b.md'] });
  assert.deepEqual(await app.invoke('save_settings', { settings: { theme: null } }),
    { err: invalidArgs('save_settings', 'settings', 'invalid type: null, expected a string') });
  assert.deepEqual(await app.invoke('save_settings', {}),
    { err: invalidArgs('save_settings', 'settings', 'command save_settings missing required key settings') });
}));

test('a draft is written only while the document is dirty', withApp({}, async (app) => {
  const before = Math.floor(Date.now() / 1000);
  assert.deepEqual(await app.invoke('update_draft', { draft: draftOf({}) }), { ok: null });
  assert.equal(fs.existsSync(recoveryFile(app)), false);

  assertOk(await app.invoke('set_dirty', { dirty: true }));
  assert.deepEqual(await app.invoke('update_draft', { draft: draftOf({ text: 'unsaved' }) }), { ok: null });
  const written = JSON.parse(fs.readFileSync(recoveryFile(app), 'utf8'));
  assert.equal(written.text, 'unsaved');
  assert.ok(written.savedAt >= before && written.savedAt <= Math.floor(Date.now() / 1000) + 1, `${written.savedAt}`);

  assertOk(await app.invoke('set_dirty', { dirty: false }));
  assert.equal(fs.existsSync(recoveryFile(app)), false);
  assert.deepEqual(await app.invoke('update_draft', { draft: draftOf({ text: 'late' }) }), { ok: null });
  assert.equal(fs.existsSync(recoveryFile(app)), false);

  assert.deepEqual(await app.invoke('update_draft', { draft: { text: 'x', eol: 'lf', bom: false } }),
    { err: invalidArgs('update_draft', 'draft', 'missing field `savedAt`') });
}));

test('a draft that races the document becoming clean never leaves the draft file', withApp({}, async (app) => {
  for (let round = 0; round < 25; round++) {
    const left = await app.exec(async (draft) => {
      await window.__shell.invoke('set_dirty', { dirty: true });
      // Sent together: the draft's task and the clean state reach the program at the same moment.
      await Promise.all([
        window.__shell.invoke('update_draft', { draft }),
        window.__shell.invoke('set_dirty', { dirty: false }),
      ]);
      return true;
    }, draftOf({ text: `round ${round}` }));
    assert.equal(left, true);
    assert.equal(fs.existsSync(recoveryFile(app)), false, `round ${round}`);
  }
}));

test('a dirty exit leaves the draft, offered once at the next start until discarded', async (t) => {
  const first = await launch(t);
  // The page's own start adopts a live draft into the offered ones; the one written here must come after.
  await ready(first);
  const dir = folder(first, 'docs', { 'doc.md': 'on disk' });
  const draft = draftOf({ path: path.join(dir, 'doc.md'), text: 'edited', diskHash: textHash('on disk') });
  assertOk(await first.invoke('set_dirty', { dirty: true }));
  assertOk(await first.invoke('update_draft', { draft }));
  await first.close();  // the program ends without saving
  assert.ok(fs.existsSync(recoveryFile(first)));
  const { savedAt } = JSON.parse(fs.readFileSync(recoveryFile(first), 'utf8'));

  const second = await launch(t, { home: first.home });
  const { recovery } = assertOk(await second.invoke('startup'));
  assert.deepEqual(recovery, [{ id: `${savedAt}-0`, draft: { ...draft, savedAt }, diskChanged: false }]);
  assert.equal(fs.existsSync(recoveryFile(second)), false);
  assert.deepEqual(fs.readdirSync(offeredDir(second)), [`${savedAt}-0.json`]);

  // Offered again at every start until it is discarded.
  assert.deepEqual(assertOk(await second.invoke('startup')).recovery.map((r) => r.id), [`${savedAt}-0`]);
  assert.deepEqual(await second.invoke('discard_draft', { id: `${savedAt}-0` }), { ok: null });
  assert.deepEqual(fs.readdirSync(offeredDir(second)), []);
  assert.deepEqual(assertOk(await second.invoke('startup')).recovery, []);
});

test('each offered draft tells whether its file changed on disk since', async (t) => {
  const probe = await launch(t);
  const home = probe.home;
  await probe.close();
  const dir = path.join(home, 'docs');
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'same.md'), '\ufeffline\r\n');  // the same text, other line endings and mark
  fs.writeFileSync(path.join(dir, 'edited.md'), 'edited since');
  const drafts = {
    '500-0': draftOf({ path: path.join(dir, 'same.md'), diskHash: textHash('line\n'), savedAt: 500 }),
    '400-0': draftOf({ path: path.join(dir, 'edited.md'), diskHash: textHash('as loaded'), savedAt: 400 }),
    '300-0': draftOf({ path: path.join(dir, 'deleted.md'), diskHash: textHash('x'), savedAt: 300 }),
    '200-0': draftOf({ path: path.join(dir, 'same.md'), diskHash: null, savedAt: 200 }),
    '100-0': draftOf({ savedAt: 100 }),
  };
  const offered = offeredDir(probe);
  fs.mkdirSync(offered, { recursive: true });
  for (const [id, d] of Object.entries(drafts)) fs.writeFileSync(path.join(offered, `${id}.json`), JSON.stringify(d));

  const app = await launch(t, { home });
  const { recovery } = assertOk(await app.invoke('startup'));
  assert.deepEqual(recovery.map((r) => [r.id, r.diskChanged]),
    [['500-0', false], ['400-0', true], ['300-0', true], ['200-0', true], ['100-0', false]]);
  assert.deepEqual(recovery[0].draft, drafts['500-0']);
});
