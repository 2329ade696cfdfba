// Shared helpers of the end-to-end tests of the document, watch, draft and dialog commands.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The content fingerprint: 64-bit FNV-1a over the UTF-8 bytes, 16 lower-case hexadecimal digits.
export function textHash(text) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(text, 'utf8')) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return hash.toString(16).padStart(16, '0');
}

export const settingsFile = (app) => app.appFile('config/settings.json');
export const recoveryFile = (app) => app.appFile('data/recovery.json');
export const offeredDir = (app) => app.appFile('data/offered-drafts');

export function recentList(app) {
  const file = settingsFile(app);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')).recent : [];
}

// A fresh folder inside the program's HOME, with the given files.
export function folder(app, name, files = {}) {
  const dir = path.join(app.home, name);
  fs.mkdirSync(dir, { recursive: true });
  for (const [file, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, file), text);
  return dir;
}

// What other editors do on save: a temporary file beside the target, then one rename over it.
export function atomicSave(file, text) {
  const temp = path.join(path.dirname(file), `.${path.basename(file)}.swp-${process.pid}`);
  fs.writeFileSync(temp, text);
  fs.renameSync(temp, file);
}

// Waits until `count()` reaches at least `n`, then lets late events arrive and answers the final count.
// Generous limits: these tests check what arrives, never how fast.
export async function settledCount(count, n, { limit = 10000, settle = 1000 } = {}) {
  const end = Date.now() + limit;
  while ((await count()) < n && Date.now() < end) await sleep(50);
  await sleep(settle);
  return count();
}

export function invalidArgs(command, key, reason) {
  return `invalid args \`${key}\` for command \`${command}\`: ${reason}`;
}

export function assertOk(answer, message) {
  assert.ok('ok' in answer, `${message || 'command'} failed: ${answer.err}`);
  return answer.ok;
}
