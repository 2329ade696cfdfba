#!/usr/bin/env node
// Where the page's time goes while the preview follows the editor, in the real program under its own X server
// (through the e2e harness), with generated documents of mixed Markdown whose images are small local PNG files.
// Not a test: it prints figures and compares them with the targets, it asserts nothing. After the build:
//   node bench/page_render.mjs        (ROUNDS=n keystroke rounds; OPEN_LIMIT=s caps the wait for the 20 MiB preview)
//
// Every page-side span is taken with the page's performance.now() (whole milliseconds in this engine); the one
// span that starts outside the page's main thread, the delay of a keystroke, starts at the key event's own
// timeStamp, which the engine takes when the key reaches the page's process, on the same clock.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { launch } from '../tests/e2e/harness.mjs';
import { ready, typeText, xdotool } from '../tests/e2e/page_support.mjs';

const rounds = Number(process.env.ROUNDS || 5);
const openLimit = Number(process.env.OPEN_LIMIT || 150) * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const KB = 1000, MB = 1000 * 1000, MiB = 1024 * 1024;

// --- Documents --------------------------------------------------------------------------------

const CRC = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
// A size x size PNG of one colour (8-bit RGB, no filter).
function png(size, rgb) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.alloc(1 + size * 3);
  for (let x = 0; x < size; x++) row.set(rgb, 1 + x * 3);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: size }, () => row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header), pngChunk('IDAT', pixels), pngChunk('IEND', Buffer.alloc(0))]);
}

const CODE = [
  ['js', 'function total(items) {\n  return items.reduce((sum, x) => sum + x.price * x.count, 0);\n}'],
  ['python', 'def total(items):\n    """Sum of price times count."""\n    return sum(i["price"] * i["count"] for i in items)'],
  ['rust', 'fn total(items: &[(u32, u32)]) -> u32 {\n    items.iter().map(|(p, c)| p * c).sum()\n}'],
  ['cpp', 'int total(const std::vector<std::pair<int, int>>& v) {\n  int s = 0;\n  for (auto [p, c] : v) s += p * c;\n  return s;\n}'],
  ['bash', 'for f in *.md; do\n  wc -c "$f"\ndone | sort -n | tail -3'],
  ['json', '{\n  "name": "report",\n  "items": [{ "price": 3, "count": 2 }]\n}'],
];
const IMAGES = 8;
const PROSE = 'Текст идёт дальше, чтобы абзац занимал несколько строк на экране: съешь же ещё этих мягких ' +
  'французских булок да выпей чаю. The quick brown fox jumps over the lazy dog, twice.';

// One section of the document: every kind of block, code in a different language each time.
function section(n) {
  const [lang, code] = CODE[n % CODE.length];
  const parts = [
    `## Раздел ${n}: отчёт о работе`,
    `Первый абзац раздела ${n} с **выделением**, *курсивом*, \`кодом\` и [ссылкой](https://example.com/${n}). ${PROSE}`,
    `- пункт ${n}.1 со ссылкой на [раздел](#раздел-${n})\n- пункт ${n}.2 с \`кодом\`\n  - вложенный пункт\n- пункт ${n}.3`,
    `Второй абзац раздела ${n}: числа ${n * 7}, ${n * 11} и ${n * 13}. ${PROSE}`,
    '```' + lang + '\n' + code + '\n```',
    `Третий абзац раздела ${n}, после кода. ${PROSE} ${PROSE}`,
  ];
  if (n % 2 === 0) {
    parts.push(`| Колонка | Число | Доля |\n|---|---:|:---:|\n| альфа | ${n} | 0.${n % 100} |\n| бета | ${n * 2} | 0.5 |`,
      `![рисунок ${n}](img/pic-${n % IMAGES}.png)`);
  } else {
    parts.push(`1. первый шаг\n2. второй шаг с *акцентом*\n3. третий шаг`);
  }
  if (n % 3 === 0) parts.push(`### Подраздел ${n}`, `> Цитата в разделе ${n} с **важной** мыслью.`, `- [ ] задача ${n}\n- [x] сделано ${n}`);
  return parts.join('\n\n') + '\n\n';
}

// A document of about `bytes` bytes of UTF-8 in dir/name, its images in dir/img.
function writeDocument(dir, name, bytes) {
  fs.mkdirSync(path.join(dir, 'img'), { recursive: true });
  for (let i = 0; i < IMAGES; i++) fs.writeFileSync(path.join(dir, 'img', `pic-${i}.png`), png(24, [30 * i, 200 - 20 * i, 120]));
  const out = ['# Документ для замеров\n\n'];
  let size = Buffer.byteLength(out[0]);
  for (let n = 1; ; n++) {
    const s = section(n);
    if (size + Buffer.byteLength(s) > bytes) break;
    out.push(s);
    size += Buffer.byteLength(s);
  }
  // A last paragraph brings the file to exactly `bytes` (20 MiB is the largest file the program opens).
  if (bytes - size >= 2) out.push('filler words '.repeat(Math.ceil(bytes / 13)).slice(0, bytes - size - 1).trimEnd().padEnd(bytes - size - 1, '.') + '\n');
  const file = path.join(dir, name);
  fs.writeFileSync(file, out.join(''));
  return file;
}

// --- Figures ----------------------------------------------------------------------------------

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
const ms = (x) => (x === undefined || Number.isNaN(x) ? '      -' : x.toFixed(0).padStart(7));
function row(label, xs, extra = '') {
  const list = xs.filter((x) => Number.isFinite(x));
  if (!list.length) return console.log(`  ${label.padEnd(52)} (no sample)`);
  console.log(`  ${label.padEnd(52)} median ${ms(median(list))} ms   max ${ms(Math.max(...list))} ms   n=${list.length}${extra}`);
}
const pct = (x) => (Number.isFinite(x) ? (100 * x).toFixed(0) + ' %' : '-');
const loadavg = () => fs.readFileSync('/proc/loadavg', 'utf8').trim();

// Polls the page; a page whose main thread is busy answers late, so a failed look is retried until the deadline.
async function until(app, fn, args, limit) {
  const end = Date.now() + limit;
  for (;;) {
    let value;
    try { value = await app.exec(fn, ...args); } catch (e) { if (Date.now() > end) throw e; }
    if (value) return value;
    if (Date.now() > end) return null;
    await sleep(100);
  }
}

// --- Probes in the page -----------------------------------------------------------------------

// Wraps the preview's own methods (instance properties shadow the class's) and watches the article, the editor's
// content and the keyboard. Each applied render gets a record:
//   start .. updateEnd   Preview.update: template parse, keys, source positions, removal, insertion, decoration
//   decorate, outline    the decoration callback's and Preview.outline's share of it and of afterRender
//   end                  the article's MutationObserver callback: the first microtask after the apply step, so
//                        afterRender (outline list, marking with its forced layout, sync request) is inside
//   frameStart .. syncEnd  the next animation frame: a frame callback registered before the controller's sync
//                        request forces the layout that is left (frameLayout), and one registered after it ends
//                        the span; between them runs the controller's sync (scroll map rebuild, scroll)
function installProbes() {
  const b = window.__bench = { applies: [], keys: [], current: null };
  const p = window.__vlmt.preview();
  const update = p.update;
  p.update = function (html) {
    const rec = { start: performance.now(), decorate: 0, outline: 0, htmlLength: html.length };
    b.current = rec;
    b.applies.push(rec);
    const out = update.call(this, html);
    rec.updateEnd = performance.now();
    rec.kept = out.kept;
    rec.added = out.added;
    requestAnimationFrame(() => {
      rec.frameStart = performance.now();
      void p.scroller.scrollHeight;
      rec.frameLayout = performance.now() - rec.frameStart;
    });
    return out;
  };
  const decorate = p.onDecorate;
  p.onDecorate = (node) => {
    const t = performance.now();
    decorate(node);
    if (b.current) b.current.decorate += performance.now() - t;
  };
  const outline = p.outline;
  p.outline = function () {
    const t = performance.now();
    const entries = outline.call(this);
    if (b.current) b.current.outline += performance.now() - t;
    return entries;
  };
  new MutationObserver(() => {
    const rec = b.current;
    if (!rec || rec.end !== undefined) return;
    rec.end = performance.now();
    requestAnimationFrame(() => { rec.syncEnd = performance.now(); });
  }).observe(p.article, { childList: true });
  const content = document.querySelector('.cm-content');
  addEventListener('keydown', (e) => {
    const rec = { at: e.timeStamp, seen: performance.now() };
    b.keys.push(rec);
    const watch = new MutationObserver(() => {
      watch.disconnect();
      rec.shown = performance.now();
    });
    watch.observe(content, { childList: true, subtree: true, characterData: true });
  }, true);
  return true;
}

// Opens a file through the controller, as a click in the folder list does.
function startOpen(file) {
  const b = window.__bench;
  b.opening = { openAt: performance.now(), index: b.applies.length };
  window.__vlmt.openPath(file).then(() => { b.opening.openedAt = performance.now(); });
  return true;
}
function openDone() {
  const { opening, applies } = window.__bench;
  const rec = applies[opening.index];
  if (!rec || rec.syncEnd === undefined || opening.openedAt === undefined) return null;
  return { ...opening, ...rec, elements: window.__vlmt.preview().article.getElementsByTagName('*').length,
    chars: window.__vlmt.editor().doc.length };
}
function openProgress() {
  const { opening, applies } = window.__bench;
  return { ...opening, ...(applies[opening.index] || {}) };
}

// The native commands alone, timed from the page: open_file, and render of the text it answers.
async function nativeOpenRender(file, dir, count) {
  const open = [], render = [], decode = [];
  let html = '';
  for (let i = 0; i < count; i++) {
    let t = performance.now();
    const { text } = await window.__shell.invoke('open_file', { path: file });
    open.push(performance.now() - t);
    t = performance.now();
    html = await window.__shell.invoke('render', { req: { text, dir, remoteImages: true } });
    render.push(performance.now() - t);
    // The answer arrives as JSON text that the page decodes on its main thread: the same decode, timed alone.
    const reply = JSON.stringify(html);
    t = performance.now();
    JSON.parse(reply);
    decode.push(performance.now() - t);
  }
  return { open, render, decode, htmlLength: html.length };
}

// The caret to the end of a paragraph line in the middle of the document, the focus to the editor.
function caretToMiddle() {
  const ed = window.__vlmt.editor();
  const { doc } = ed.view.state;
  for (let n = Math.floor(doc.lines / 2); n <= doc.lines; n++) {
    const line = doc.line(n);
    if (/^(Первый|Второй|Третий) абзац/.test(line.text)) {
      ed.view.dispatch({ selection: { anchor: line.to }, scrollIntoView: true });
      ed.focus();
      return n;
    }
  }
  return 0;
}

// True once every key reached the editor, the preview shows the editor's text and the last apply's frame ran.
function settled() {
  const { applies, keys } = window.__bench;
  const last = applies[applies.length - 1];
  return (!last || last.syncEnd !== undefined) && keys.every((k) => k.shown !== undefined) &&
    window.__vlmt.ui.renderedDoc === window.__vlmt.editor().doc;
}

function marks() {
  const b = window.__bench;
  return { applies: b.applies.length, keys: b.keys.length };
}

// The keystroke made after `mark` and the first render applied after it, with the native render of the same text.
async function keystrokeResult(mark, dir) {
  const b = window.__bench;
  const key = b.keys[mark.keys];
  const rec = b.applies.slice(mark.applies).find((r) => key && r.start > key.seen);
  if (!key || !rec || rec.syncEnd === undefined) return null;
  const text = window.__vlmt.editor().text();
  const t = performance.now();
  await window.__shell.invoke('render', { req: { text, dir, remoteImages: true } });
  return { key, rec, native: performance.now() - t, delay: window.__vlmt.L.renderDelay(text.length), chars: text.length };
}

function keysAndApplies(mark) {
  const b = window.__bench;
  return { keys: b.keys.slice(mark.keys), applies: b.applies.slice(mark.applies) };
}

// --- The run ----------------------------------------------------------------------------------

const applyStep = (r) => r.end - r.start;
const syncFrame = (r) => r.syncEnd - r.frameStart;
const pageTotal = (r) => applyStep(r) + syncFrame(r);

function printApplies(recs, native) {
  row('Preview.update: parse, keys, positions, insert, decor', recs.map((r) => r.updateEnd - r.start));
  row('  of it: decoration of the inserted blocks', recs.map((r) => r.decorate));
  row('afterRender: outline list, marking + layout, sync', recs.map((r) => r.end - r.updateEnd));
  row('  of it: Preview.outline (heading scan)', recs.map((r) => r.outline));
  row('apply step (update + afterRender)', recs.map(applyStep));
  row('next frame: layout left over', recs.map((r) => r.frameLayout));
  row('next frame: sync (scroll map rebuild, scroll)', recs.map((r) => syncFrame(r) - r.frameLayout));
  row('page total per render (apply step + next frame)', recs.map(pageTotal),
    native ? `   share of native render: median ${pct(median(recs.map(pageTotal)) / native)}` : '');
}

const cleanups = [];
const t = { name: 'page_render', after: (fn) => cleanups.push(fn) };
let app, dir;
const started = Date.now();
const targets = [];
console.log(`load at start: ${loadavg()}   (${new Date().toISOString()}, ${rounds} rounds)`);

// Opens a file and waits for its first applied render and that render's frame.
async function openAndShow(file, limit = 240000) {
  await until(app, () => !window.__vlmt.ui.dirty, [], 30000);
  await app.exec(startOpen, file);
  return until(app, openDone, [], limit);
}

// Keystrokes into the middle of the open document, one at a time at rest (figures 1 and 2).
async function keystrokes(label, count) {
  await app.exec(caretToMiddle);
  await until(app, settled, [], 60000);
  await sleep(400);
  const results = [];
  for (let i = 0; i < count; i++) {
    const mark = await app.exec(marks);
    await typeText(app, 'x');
    const res = await until(app, keystrokeResult, [mark, dir], 120000);
    if (res) results.push(res);
    await until(app, settled, [], 60000);
    await sleep(300);
  }
  const beyond = results.map((r) => r.rec.end - r.key.at - r.delay);
  const natives = results.map((r) => r.native);
  const nativeMedian = median(natives);
  console.log(`  keystroke in the middle (render delay ${results[0]?.delay} ms for ${results[0]?.chars} characters; ` +
    `blocks replaced per keystroke: median ${median(results.map((r) => r.rec.added))}, kept ${median(results.map((r) => r.rec.kept))})`);
  row('keystroke to changed preview DOM, minus render delay', beyond);
  row('native render of the same text (round trip from page)', natives, `   ratio: median ${(median(beyond) / nativeMedian).toFixed(2)}`);
  row('  key to its own editor update', results.map((r) => r.key.shown - r.key.at));
  row('  other work before the answer (estimate)', results.map((r) => r.rec.start - r.key.at - r.delay - r.native));
  printApplies(results.map((r) => r.rec), nativeMedian);
  const share = median(results.map((r) => pageTotal(r.rec))) / nativeMedian;
  const shareApply = median(results.map((r) => applyStep(r.rec))) / nativeMedian;
  if (label === '10 KB') {
    targets.push(['beyond the render delay on 10 KB ≤ 30 ms', `${ms(median(beyond)).trim()} ms median, ${ms(Math.max(...beyond)).trim()} ms max`, Math.max(...beyond) <= 30]);
  } else {
    targets.push([`page's share of native render on ${label} ≤ 25 %`, `${pct(share)} (apply step alone ${pct(shareApply)})`, share <= 0.25]);
  }
  return { results, nativeMedian };
}

// Keys typed while a render is applied (figure 3). A first key starts a render; a second one follows at a chosen
// moment of the expected apply step (render delay + native render + a fraction of the apply step), so that it
// lands inside it. The first key of each round, typed at rest, gives the editor's own delay.
async function keysDuringApply(first) {
  const applyMedian = median(first.results.map((r) => applyStep(r.rec)));
  const lead = first.results[0].delay + first.nativeMedian;
  const keys = [], busy = [], firsts = [];
  const count = 2 * Math.max(3, rounds - 2);
  for (let i = 0; i < count; i++) {
    const mark = await app.exec(marks);
    await typeText(app, 'x');  // returns 100 ms after the key
    await sleep(Math.max(0, lead - 100 + (applyMedian * ((i % 3) + 0.5)) / 3));
    xdotool(app, 'key', 'x');
    await until(app, settled, [], 60000);
    await sleep(300);
    await until(app, settled, [], 60000);
    const seen = await app.exec(keysAndApplies, mark);
    firsts.push(seen.keys[0]);
    keys.push(...seen.keys.slice(1));
    busy.push(...seen.applies);
  }
  const inside = (k, from, to) => k.at >= from && k.at < to;
  const during = keys.filter((k) => busy.some((r) => inside(k, r.start, r.end)));
  const inFrame = keys.filter((k) => busy.some((r) => inside(k, r.frameStart, r.syncEnd)));
  const other = keys.filter((k) => !during.includes(k) && !inFrame.includes(k));
  const wait = (k) => k.shown - k.at;
  console.log(`\n1 MB document, a key typed into the expected apply step of the render the key before started ` +
    `(${keys.length} rounds, ${busy.length} renders applied):`);
  row('key landed in an apply step: to editor update', during.map(wait));
  row('key landed in the frame after it: to editor update', inFrame.map(wait));
  row('key landed elsewhere: to editor update', other.map(wait));
  row('key typed at rest: to editor update', firsts.map(wait));
  row('  of it: key event to keydown listener (queueing)', firsts.map((k) => k.seen - k.at));
  const worst = Math.max(...[...keys, ...firsts].map(wait));
  targets.push(['no keystroke delayed > 50 ms on 1 MB', `worst ${ms(worst).trim()} ms (at rest ${ms(Math.max(...firsts.map(wait))).trim()} ms)`, worst <= 50]);
}

function printOpen(label, opens, natives) {
  row(`${label}: openPath to first preview`, opens.map((o) => o.end - o.openAt));
  row(`${label}:   openPath resolved (read, editor, clear)`, opens.map((o) => o.openedAt - o.openAt));
  row(`${label}:   then to the render answer (update start)`, opens.map((o) => o.start - o.openedAt));
  row(`${label}:   first apply step (insert all, layout)`, opens.map(applyStep));
  row(`${label}:   its next frame (scroll map)`, opens.map(syncFrame));
  row(`${label}: native open_file`, natives.map((n) => n.open[0]));
  row(`${label}: native render`, natives.map((n) => n.render[0]), `   (${natives[0].htmlLength} characters of HTML)`);
}

// The next document opens without a question about unsaved changes.
async function saveTyped() {
  await until(app, settled, [], 60000);
  await app.exec(() => window.__vlmt.save());
  await until(app, () => !window.__vlmt.ui.dirty, [], 30000);
}

try {
  app = await launch(t);
  await ready(app);
  dir = path.join(app.home, 'bench');
  fs.mkdirSync(dir);
  await app.exec(installProbes);
  const opens1 = [], natives1 = [];

  for (const [label, bytes, count] of [['10 KB', 10 * KB, rounds + 2], ['1 MB', MB, rounds], ['5 MB', 5 * MB, Math.max(2, rounds - 2)]]) {
    const file = writeDocument(dir, `doc-${label.replace(' ', '')}.md`, bytes);
    const native = await app.exec(nativeOpenRender, file, dir, 1);
    const opened = await openAndShow(file);
    if (!opened) throw new Error(`the ${label} document did not show within 240 s`);
    console.log(`\n${label} document: ${fs.statSync(file).size} bytes, ${opened.chars} characters, ` +
      `${opened.htmlLength} characters of HTML, ${opened.elements} elements in the preview`);
    console.log(`  first preview after openPath: ${ms(opened.end - opened.openAt).trim()} ms (native open_file ${ms(native.open[0]).trim()} ms, ` +
      `render ${ms(native.render[0]).trim()} ms; first apply step ${ms(applyStep(opened)).trim()} ms, its frame ${ms(syncFrame(opened)).trim()} ms)`);
    row('JSON.parse of a render answer of this size', native.decode);
    const figures = await keystrokes(label, count);
    if (label === '1 MB') {
      opens1.push(opened);
      natives1.push(native);
      await keysDuringApply(figures);
    }
    await saveTyped();
    if (label === '1 MB') {
      // More openings of a 1 MB document while the previous one is 1 MB too.
      for (let i = 1; i < Math.max(2, rounds - 2); i++) {
        const other = writeDocument(dir, `open-1MB-${i}.md`, MB);
        natives1.push(await app.exec(nativeOpenRender, other, dir, 1));
        const o = await openAndShow(other);
        if (o) opens1.push(o);
      }
    }
  }

  console.log('\nopening to the first preview (openPath to the end of the first apply step):');
  printOpen('1 MB', opens1, natives1);
  const big = writeDocument(dir, 'open-20MiB.md', 20 * MiB);
  const bigNative = await app.exec(nativeOpenRender, big, dir, 1);
  // A page busy with one long task answers no look; short script timeouts keep the wait near the limit.
  await app.request('POST', '/timeouts', { script: 10000 });
  await app.exec(startOpen, big);
  const end = Date.now() + openLimit;
  let seen = null, bigOpen = null;
  while (!bigOpen && Date.now() < end) {
    try {
      seen = await app.exec(openProgress);
      if (seen.syncEnd !== undefined && seen.openedAt !== undefined) bigOpen = seen;
    } catch {}
    await sleep(250);
  }
  if (bigOpen) printOpen('20 MiB', [bigOpen], [bigNative]);
  else {
    // What the page was seen to reach by the limit; the program is then ended without waiting for it.
    row('20 MiB: native open_file', bigNative.open);
    row('20 MiB: native render', bigNative.render, `   (${bigNative.htmlLength} characters of HTML)`);
    const since = (x) => (seen && x !== undefined ? `${ms(x - seen.openAt).trim()} ms` : 'not seen');
    console.log(`  20 MiB: no first preview within ${openLimit / 1000} s of openPath; seen: openPath resolved ` +
      `${since(seen?.openedAt)}, update started ${since(seen?.start)}, apply step ended ${since(seen?.end)}`);
    app.gone = true;
  }

  console.log('\ntargets:');
  for (const [what, got, met] of targets) console.log(`  ${what.padEnd(44)} ${got.padEnd(44)} ${met ? 'met' : 'MISSED'}`);
} finally {
  console.log(`\nload at end: ${loadavg()}   (run took ${((Date.now() - started) / 1000).toFixed(0)} s)`);
  for (const fn of cleanups.reverse()) await fn();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
}
