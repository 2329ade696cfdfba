// Start-up outside the harness's WebDriver session: the program started on its own, as a desktop would.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { binary, buildDir } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs the program on a D-Bus session bus of its own whose policy refuses it the application's bus name.
async function startRefused(t) {
  const root = path.join(buildDir, 'e2e-tmp');
  fs.mkdirSync(root, { recursive: true });
  const dir = fs.mkdtempSync(path.join(root, 'refused-'));
  const config = path.join(dir, 'session.conf');
  fs.writeFileSync(config, fs.readFileSync('/usr/share/dbus-1/session.conf', 'utf8').replace('</busconfig>',
    '<policy context="mandatory"><deny own="app.vellumetra"/></policy></busconfig>'));
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => bus.kill());
  const address = await new Promise((resolve) => {
    let text = '';
    bus.stdout.on('data', (d) => { text += d; if (text.includes('\n')) resolve(text.trim()); });
  });
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'), DBUS_SESSION_BUS_ADDRESS: address };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const child = spawn(binary, [], { env, stdio: 'ignore' });
  const ended = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  t.after(() => { if (child.exitCode === null) child.kill('SIGKILL'); });
  return { child, ended };
}

function windowShown() {
  const tool = process.env.VLMT_XINPUT || path.join(buildDir, 'tests/e2e/vlmt_xinput');
  try {
    execFileSync(tool, ['window', 'Vellumetra'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return true;
  } catch {
    return false;
  }
}

test('a session bus that refuses the application its name does not keep the program from starting', async (t) => {
  const { child, ended } = await startRefused(t);
  let code;
  ended.then((c) => { code = c; });
  while (code === undefined && !windowShown()) await sleep(100);
  assert.equal(code, undefined, 'the program ended instead of opening its window');
  child.kill('SIGTERM');  // an end from outside: the loop ends normally
  assert.equal(await ended, 0);
});
