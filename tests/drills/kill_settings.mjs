// SIGKILL while the settings are saved (300 ms after a zoom key).
//
// Each round reads the settings file, presses a zoom key and kills the program after a random delay spread
// evenly over the moments around the settings write. The file must be whole and hold the old or the new font
// size, and once a write got through no temporary file may be left beside it.
import fs from 'node:fs';
import path from 'node:path';
import { readJson } from './documents.mjs';
import { Report, focusMain, freshHome, kill, key, run, sleep, start, tempFiles, until } from './support.mjs';

const ROUNDS = Number(process.env.DRILL_ROUNDS || 100);

run(new Report('kill-settings'), async (report) => {
  const home = freshHome('kill-settings');
  const folder = path.join(home, '.config/app.vellumetra');
  const file = path.join(folder, 'settings.json');
  const fontSize = () => { const j = readJson(file); return j.state === 'whole' ? j.value.fontSize : j.state === 'absent' ? 15 : null; };

  // From the key to the rename of the settings file.
  const measured = [];
  for (let i = 0; i < 3; i++) {
    const app = await start('kill-settings calibration', home);
    focusMain(app);
    let ino = null;
    try { ino = fs.statSync(file).ino; } catch {}
    const t0 = performance.now();
    key(app, 'ctrl+equal');
    await until(() => { try { return fs.statSync(file).ino !== ino; } catch { return false; } }, { limit: 10000, every: 1 });
    measured.push(performance.now() - t0);
    await app.stop();
  }
  const from = Math.min(...measured) - 150;
  const to = Math.max(...measured) + 150;
  report.note(`the settings file was renamed into place ${measured.map(Math.round).join(', ')} ms after the key`);
  report.note(`kills spread evenly over ${Math.round(from)}..${Math.round(to)} ms after the key`);

  const outcome = { old: 0, new: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    const app = await start('kill-settings', home);
    const old = fontSize();
    report.check(round, old !== null, 'the settings file is broken at the start');
    const up = old < 24;
    focusMain(app);
    key(app, up ? 'ctrl+equal' : 'ctrl+0');
    const delay = from + Math.random() * (to - from);
    await sleep(delay);
    await kill(app);
    report.rounds++;
    const j = readJson(file);
    const what = `kill ${Math.round(delay)} ms after the key`;
    report.check(round, j.state === 'whole', `the settings file is ${j.state}${j.error ? `: ${j.error}` : ''} (${what})`);
    const now = j.state === 'whole' ? j.value.fontSize : 15;
    const fresh = up ? old + 1 : 15;
    report.check(round, now === old || now === fresh, `font size ${now}: neither ${old} nor ${fresh} (${what})`);
    if (now === old && old !== fresh) outcome.old++;
    if (now === fresh && old !== fresh) outcome.new++;
    // Killed writes may leave their temporary files until a write of the file gets through.
    const temps = tempFiles(folder);
    if (now === fresh && old !== fresh) report.check(round, temps.length === 0, `a write that got through left ${temps.join(', ')}`);
    report.worstOf('temporary files beside the settings', tempFiles(folder).length, what);
    if (round % 20 === 19) console.log(`  ${round + 1} rounds: ${outcome.old} old, ${outcome.new} new, ${report.failures.length} failures`);
  }
  report.note(`outcomes: ${outcome.old} rounds kept the old settings, ${outcome.new} had the new ones`);
  report.check(ROUNDS, outcome.old > 0 && outcome.new > 0, 'the kills never hit one side of the settings write');
  if (!report.failures.length) fs.rmSync(home, { recursive: true, force: true });
});
