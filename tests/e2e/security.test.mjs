// The page's lock-down: its content security policy, the navigation filter and the refusal of new windows.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { buildDir, sourceDir, withApp } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('the policy refuses inline script, evaluation of strings and fetches', withApp({}, async (app) => {
  const result = await app.exec(async () => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.head.append(script);
    let evaluated;
    try { evaluated = eval('1 + 1'); } catch (e) { evaluated = e.name; }
    let built;
    try { built = new Function('return 2')(); } catch (e) { built = e.name; }
    const fetched = [];
    for (const url of ['https://example.org/', 'app://localhost/index.html', 'http://localhost/']) {
      fetched.push(await fetch(url).then(() => 'loaded', (e) => e.name));
    }
    await new Promise((r) => setTimeout(r, 100));
    return { inlineRan: window.__inlineRan === true, evaluated, built, fetched, violations };
  });
  assert.equal(result.inlineRan, false);
  assert.equal(result.evaluated, 'EvalError');
  assert.equal(result.built, 'EvalError');
  assert.deepEqual(result.fetched, ['TypeError', 'TypeError', 'TypeError']);
  assert.ok(result.violations.includes('script-src'));
  assert.ok(result.violations.includes('connect-src'));
}));

test('every script of the page files loads under the policy', withApp({}, async (app, t) => {
  const scripts = [];
  for (const root of [path.join(sourceDir, 'ui'), path.join(buildDir, 'gen/ui')]) {
    if (!fs.existsSync(root)) continue;
    for (const rel of fs.readdirSync(root, { recursive: true })) {
      if (String(rel).endsWith('.js')) scripts.push(`/${String(rel).split(path.sep).join('/')}`);
    }
  }
  assert.ok(scripts.length > 0, 'no scripts among the page files');
  const failed = await app.exec(async (keys) => {
    const out = [];
    for (const key of keys) await import(key).catch((e) => out.push(`${key}: ${e}`));
    return out;
  }, scripts);
  assert.deepEqual(failed, []);
}));

test('navigation stays on the app origin; web and mail addresses open outside', withApp({}, async (app) => {
  const start = await app.exec(() => location.href);
  assert.equal(start, 'app://localhost/index.html');
  // Navigations are decided in order: once a web address sent after the target reaches the opener, the
  // target has been decided too.
  const targets = ['file:///etc/hostname', 'data:text/html,<p>x', 'mdfile://localhost/tmp/a.png',
    'about:blank', 'https://example.org/away', 'mailto:someone@example.org', 'ftp://example.org/'];
  const wanted = [];
  for (const [i, target] of targets.entries()) {
    await app.exec((url) => { location.href = url; }, target);
    if (/^(https|mailto):/.test(target)) wanted.push(target);
    const sentinel = `https://example.org/after-${i}`;
    await app.exec((url) => { location.href = url; }, sentinel);
    wanted.push(sentinel);
    for (let n = 0; n < 200 && !app.opened().includes(sentinel); n++) await sleep(25);
    assert.equal(await app.exec(() => location.href), start, target);
  }
  assert.deepEqual(app.opened(), wanted);
  // The page itself is untouched: its interface still answers.
  assert.deepEqual(await app.invoke('take_pending'), { ok: [] });
}));

test('no new window opens, whatever it asks for', withApp({}, async (app) => {
  const opened = await app.exec(async () => {
    const results = [window.open('https://example.org/new') === null, window.open('app://localhost/index.html') === null];
    const link = document.createElement('a');
    link.href = 'https://example.org/blank';
    link.target = '_blank';
    document.body.append(link);
    link.click();
    // Decided after the requests above: once it reaches the opener, they have been decided too.
    location.href = 'https://example.org/after';
    return results;
  });
  assert.deepEqual(opened, [true, true]);
  for (let n = 0; n < 200 && app.opened().length === 0; n++) await sleep(25);
  assert.deepEqual(app.opened(), ['https://example.org/after']);
  assert.equal(await app.exec(() => location.href), 'app://localhost/index.html');
}));

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

test('local images load through the mdfile scheme; other files do not', withApp({}, async (app) => {
  fs.mkdirSync(path.join(app.home, 'My Pics'));
  fs.writeFileSync(path.join(app.home, 'My Pics/a#1.png'), PNG);
  fs.writeFileSync(path.join(app.home, 'notes.txt'), 'text');
  const url = (p) => `mdfile://localhost${p.split('/').map(encodeURIComponent).join('/')}`;
  const results = await app.exec((urls) => Promise.all(urls.map((src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
    img.onerror = () => resolve('error');
    img.src = src;
  }))), [url(`${app.home}/My Pics/a#1.png`), url(`${app.home}/notes.txt`), url(`${app.home}/missing.png`)]);
  assert.deepEqual(results, ['1x1', 'error', 'error']);
}));
