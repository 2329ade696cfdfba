// The preview in the real program: block-wise updates, the render queue, task boxes, link clicks, synchronised
// scrolling and the outline, driven with real keys, clicks and wheel steps. The page's hook (window.__vlmt) is
// read to see the result; wrappers around the preview's update only count what the page does.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withApp } from './harness.mjs';
import { sleep } from './commands_support.mjs';
import { click, clickAgain, pointTo, press, ready, rendered, scrollRest, shown, wheel, xdotool } from './page_support.mjs';

// A 1 x 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

// A long document: a title, then numbered sections of a heading and a paragraph; every fifth section has a
// code block and every seventh a list, so the two panes differ in height from place to place. `at` adds lines
// to the end of a section.
function longDoc(n, { title = 'Long', at = {} } = {}) {
  const lines = [`# ${title}`, ''];
  for (let i = 1; i <= n; i++) {
    lines.push(`## Section ${i}`, '', `Paragraph ${i} has a few words in it.`, '');
    if (i % 5 === 0) lines.push('```js', `let a${i} = ${i};`, `let b${i} = a${i} * 2;`, '```', '');
    if (i % 7 === 0) lines.push(`- item ${i}a`, `- item ${i}b`, '');
    if (at[i]) lines.push(...at[i], '');
  }
  return lines.join('\n');
}

const lineOf = (text, line) => text.split('\n').indexOf(line) + 1;
const near = (a, b, d) => Math.abs(a - b) <= d;

// Counts what reaches the preview: every applied render's result, its time and the text of its last block.
function countUpdates(app) {
  return app.exec(() => {
    const preview = window.__vlmt.preview();
    window.__e2eUpdates = [];
    if (!preview.__e2eWrapped) {
      const update = preview.update;
      preview.update = function (html) {
        const result = update.call(this, html);
        window.__e2eUpdates.push({ ...result, at: performance.now(), last: this.article.lastElementChild?.textContent ?? null });
        return result;
      };
      preview.__e2eWrapped = true;
    }
    return true;
  });
}

const updates = (app) => app.exec(() => window.__e2eUpdates);

// Tags every top-level node of the preview, so that a later look can tell kept nodes from new ones.
function tagBlocks(app) {
  return app.exec(() => {
    const nodes = [...window.__vlmt.preview().article.childNodes];
    nodes.forEach((node, i) => { node.__e2e = i; });
    return nodes.map((n) => (n.nodeType === 1 ? n.getAttribute('data-sourcepos') : null));
  });
}

function blocks(app) {
  return app.exec(() => {
    const nodes = [...window.__vlmt.preview().article.childNodes];
    return {
      kept: nodes.filter((n) => n.__e2e !== undefined).map((n) => n.__e2e),
      keptPos: nodes.filter((n) => n.__e2e !== undefined).map((n) => (n.nodeType === 1 ? n.getAttribute('data-sourcepos') : null)),
      fresh: nodes.filter((n) => n.__e2e === undefined && n.nodeType === 1).map((n) => n.outerHTML),
    };
  });
}

const shiftPos = (pos, by) => pos && pos.replace(/^(\d+)(:\d+-)(\d+)/, (m, a, mid, b) => `${+a + by}${mid}${+b + by}`);

// Where the panes stand: their top lines (fractional), offsets and whether they are at their ends.
function panes(app) {
  return app.exec(() => {
    const editor = window.__vlmt.editor();
    const preview = window.__vlmt.preview();
    const s = preview.scroller;
    return {
      editorTop: editor.topLine(),
      previewTop: preview.topLine(),
      editorScroll: editor.view.scrollDOM.scrollTop,
      previewScroll: s.scrollTop,
      previewMax: s.scrollHeight - s.clientHeight,
      editorBottom: editor.atBottom(),
      previewBottom: preview.atBottom(),
      caretLine: editor.cursorInfo().line,
    };
  });
}

// The offset of an element's top below the top of the preview's scroller, in pixels.
const previewOffset = (app, selector) => app.exec((sel) => {
  const target = document.querySelector(sel);
  return target.getBoundingClientRect().top - window.__vlmt.preview().scroller.getBoundingClientRect().top;
}, selector);

// The preview's smooth scroll to a heading ends with the heading 16 px below the scroller's top.
async function headingLanded(app, selector) {
  let offset = null;
  for (let i = 0; i < 50; i++) {
    offset = await previewOffset(app, selector);
    if (near(offset, 16, 2)) return;
    await sleep(100);
  }
  assert.fail(`the heading is ${offset} px below the preview's top`);
}

// The root position of a point inside the page, for input that xdotool sends itself.
async function rootPoint(app, fn, ...args) {
  const [x, y] = await app.exec(fn, ...args);
  const [px, py] = await app.pageOrigin();
  return [Math.round(px + x), Math.round(py + y)];
}

// A real click into the editor's text on this line (a little right of its start).
async function clickEditorLine(app, line) {
  const [x, y] = await rootPoint(app, (line) => {
    const view = window.__vlmt.editor().view;
    const c = view.coordsAtPos(view.state.doc.line(line).from + 2);
    return [c.left, (c.top + c.bottom) / 2];
  }, line);
  pointTo(app, x, y);
  xdotool(app, 'click', '1');
  await app.waitFor((line) => window.__vlmt.editor().cursorInfo().line === line, { args: [line] });
}

// A real click on a mode button, then the wait until the page has taken it and has had the frame in which the
// new mode moves the panes to the line they showed: on a busy machine that frame may come only after the next
// step (a jump, a scroll) has begun, and it would take the panes back.
async function chooseMode(app, mode) {
  await click(app, `#app-modes [data-mode="${mode}"]`);
  await app.waitFor((m) => document.body.classList.contains(`mode-${m}`), { args: [mode] });
  await app.exec(() => new Promise((resolve) => requestAnimationFrame(() => resolve(true))));
}

// A jump pauses the synchronisation for 700 ms of the page's clock; a busy machine can hold up the smooth
// scrolls beyond that, and the pane that was clicked then leads the other to where it happens to stand. While
// the clock is slowed (to a tenth of its speed, read only by that pause), the pause outlasts the scrolls.
const slowClock = (app) => app.exec(() => {
  const real = Performance.prototype.now.bind(performance);
  const base = real();
  performance.now = () => base + (real() - base) / 10;
  return true;
});
const realClock = (app) => app.exec(() => delete performance.now);

const centreOf = (sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  return [r.left + r.width / 2, r.top + r.height / 2];
};

test('an edit replaces only the blocks around it; kept blocks keep their elements, images and shifted positions',
  withApp({
    args: ['d/long.md'],
    files: {
      'd/long.md': longDoc(60, { at: { 3: ['![pic](pic.png)'], 40: ['- [ ] task forty'] } }),
      'd/pic.png': PNG,
    },
  }, async (app) => {
    await ready(app);
    await rendered(app);
    await app.waitFor(() => {
      const img = document.querySelector('#app-preview img');
      return img && img.complete && img.naturalWidth === 1;
    });
    const before = await tagBlocks(app);
    await app.exec(() => {
      const article = window.__vlmt.preview().article;
      article.querySelector('img').__e2e = 'pic';
      window.__e2eLoads = 0;
      article.addEventListener('load', () => { window.__e2eLoads++; }, true);
    });
    await countUpdates(app);

    // Two empty lines above the title, then a line of text in the first of them.
    await press(app, 'ctrl+Home', 'Return', 'Return', 'Up', 'Up');
    xdotool(app, 'type', '--delay', '40', 'Fresh words');
    await app.waitFor(() => window.__vlmt.editor().text().startsWith('Fresh words\n\n# Long\n'));
    await rendered(app);
    const after = await blocks(app);
    assert.deepEqual(after.kept, before.map((_, i) => i), 'every block that was there is the same node, in order');
    assert.deepEqual(after.fresh, ['<p data-sourcepos="1:1-1:11">Fresh words</p>']);
    assert.deepEqual(after.keptPos, before.map((p) => shiftPos(p, 2)));
    const image = await app.exec(() => {
      const img = document.querySelector('#app-preview img');
      return { same: img.__e2e, pos: img.getAttribute('data-sourcepos'), loads: window.__e2eLoads };
    });
    const picLine = lineOf(await app.exec(() => window.__vlmt.editor().text()), '![pic](pic.png)');
    assert.deepEqual(image, { same: 'pic', pos: `${picLine}:1-${picLine}:15`, loads: 0 });
    for (const u of await updates(app)) assert.ok(u.added <= 2 && u.kept >= before.length, `an update replaced more: ${JSON.stringify(u)}`);

    // The shifted positions are what a task box toggles. (The synchronisation after the last render comes first.)
    await scrollRest(app);
    await app.exec(() => document.querySelector('#app-preview .task-list-item-checkbox').scrollIntoView({ block: 'center' }));
    await scrollRest(app);
    const textBefore = await app.exec(() => window.__vlmt.editor().text());
    await click(app, '#app-preview .task-list-item-checkbox');
    await app.waitFor(() => window.__vlmt.editor().text().includes('- [x] task forty'));
    assert.equal(await app.exec(() => window.__vlmt.editor().text()), textBefore.replace('- [ ] task forty', '- [x] task forty'));
    await rendered(app);

    // Duplicating a paragraph: one new block between the very same neighbours.
    const tagged = await tagBlocks(app);
    await countUpdates(app);
    const text = await app.exec(() => window.__vlmt.editor().text());
    const line = lineOf(text, 'Paragraph 4 has a few words in it.');
    await clickEditorLine(app, line);
    await press(app, 'Home', 'shift+End', 'ctrl+c', 'End', 'Return', 'Return', 'ctrl+v');
    await app.waitFor((line) => window.__vlmt.editor().text().split('\n')[line + 1] === 'Paragraph 4 has a few words in it.', { args: [line] });
    await rendered(app);
    const dup = await blocks(app);
    assert.deepEqual(dup.kept, tagged.map((_, i) => i));
    assert.deepEqual(dup.fresh, [`<p data-sourcepos="${line + 2}:1-${line + 2}:34">Paragraph 4 has a few words in it.</p>`]);
    // The empty lines typed first change no block; the paste adds the paragraph and the line break after it.
    const added = (await updates(app)).map((u) => u.added);
    assert.deepEqual(added, [...added.slice(0, -1).map(() => 0), 2]);
  }));

// Tables of 20 columns: 51 rows each.
const TABLE = `|${'a|'.repeat(20)}\n|${'-|'.repeat(20)}\n${`|${'a|'.repeat(20)}\n`.repeat(50)}\n`;

test('edits while a slow render is on its way cost one further render, of the newest text', withApp(
  { args: ['tables.md'], files: { 'tables.md': TABLE.repeat(20) } }, async (app) => {
    await ready(app);
    await rendered(app, 30000);
    await scrollRest(app);
    await countUpdates(app);
    await app.exec(() => {
      // When the page's render timer fires, that is when a render is asked for.
      window.__e2eAsked = [];
      const setTimer = window.setTimeout;
      window.setTimeout = function (fn, ms, ...rest) {
        if (typeof fn !== 'function' || fn.name !== 'renderNow') return setTimer.call(this, fn, ms, ...rest);
        return setTimer.call(this, (...a) => {
          window.__e2eAsked.push(performance.now());
          return fn(...a);
        }, ms, ...rest);
      };
      // The first render answer from now on is held on its way to the page until the test lets it go: that
      // render is as slow as the test needs, on any machine.
      window.__e2eRelease = null;
      const { Latest } = window.__vlmt.L;
      const run = Latest.prototype.run;
      let held = false;
      Latest.prototype.run = function (job, apply) {
        return run.call(this, async () => {
          const result = await job();
          if (typeof result === 'string' && !held) {
            held = true;
            await new Promise((resolve) => { window.__e2eRelease = resolve; });
          }
          return result;
        }, apply);
      };
    });
    await press(app, 'ctrl+End');
    await scrollRest(app);
    // Each key asks for a render once its pause has passed; the first render's answer is held meanwhile.
    xdotool(app, 'key', 'v');
    await app.waitFor(() => window.__e2eRelease !== null, { timeout: 30000 });
    xdotool(app, 'key', 'w');
    await app.waitFor(() => window.__e2eAsked.length === 2);
    xdotool(app, 'key', 'x');
    await app.waitFor(() => window.__e2eAsked.length === 3 && window.__vlmt.editor().text().endsWith('vwx'));
    assert.deepEqual(await updates(app), [], 'nothing was applied while the first render was held');
    await app.exec(() => window.__e2eRelease());
    await rendered(app, 30000);
    await sleep(1500);  // no render is left to come
    const seen = await updates(app);
    // The render in flight was of the first key; of the two asked for meanwhile only the newer one ran.
    assert.deepEqual(seen.map((u) => u.last), ['v', 'vwx'], JSON.stringify(seen));
    assert.equal(await app.exec(() => window.__e2eAsked.length), 3);
    assert.ok(await app.exec(() => window.__vlmt.ui.renderedDoc === window.__vlmt.editor().doc));
  }));

const TASKS = [
  '- [ ] alpha',
  '- [x] beta',
  '  - [ ] nested gamma',
  '* [ ] star',
  '',
  '1. [ ] ordered delta',
  '   1. [ ] nested ordered',
  '',
  '- [ ] loose one',
  '',
  '- [X] loose two',
  '',
  '> - [ ] quoted',
  '> 1. [x] quoted ordered',
  '',
].join('\n');
// Enough text after the tasks for the longer pause before a render (over 300,000 characters).
const FILLER = Array.from({ length: 6000 }, (_, i) => `Filler paragraph number ${i + 1} with some words in it.\n\n`).join('');

// The box of the task item that starts on this line.
const boxOn = (line) => `#app-preview li[data-sourcepos^="${line}:"] input.task-list-item-checkbox`;

test('a task box ticks its own source line, and only once the preview is of the current text', withApp(
  { args: ['tasks.md'], files: { 'tasks.md': TASKS + FILLER } }, async (app) => {
    await ready(app);
    await rendered(app, 30000);
    await scrollRest(app);
    const original = await app.exec(() => window.__vlmt.editor().text());
    assert.ok(original.length > 300_000);
    await app.exec(() => {
      window.__e2eKeys = [];
      document.addEventListener('keydown', (e) => { if (e.key.length === 1) window.__e2eKeys.push(performance.now()); }, true);
      window.__e2eClicks = [];
      window.__vlmt.preview().article.addEventListener('click', (e) => {
        const { ui, editor } = window.__vlmt;
        window.__e2eClicks.push({ stale: ui.renderedDoc !== editor().doc, at: performance.now(), box: e.target.className });
      }, true);
    });
    await countUpdates(app);
    const fillerLine = lineOf(original, 'Filler paragraph number 1 with some words in it.');
    await clickEditorLine(app, fillerLine);
    await press(app, 'End');

    // A key alone: the render comes after the pause for long texts.
    xdotool(app, 'key', 'x');
    await rendered(app, 30000);
    const [plain] = await updates(app);
    const plainDelay = plain.at - (await app.exec(() => window.__e2eKeys.at(-1)));

    // A key and at once a click on a box: the click renders at once and changes nothing.
    await countUpdates(app);
    const box = await rootPoint(app, centreOf, boxOn(1));
    xdotool(app, 'key', 'y');
    pointTo(app, box[0], box[1]);
    xdotool(app, 'click', '1');
    await app.waitFor(() => window.__e2eClicks.length === 1);
    await rendered(app, 30000);
    const [click1] = await app.exec(() => window.__e2eClicks);
    assert.deepEqual([click1.stale, click1.box], [true, 'task-list-item-checkbox'], 'the click came before the render');
    const [staleRender] = await updates(app);
    const staleDelay = staleRender.at - (await app.exec(() => window.__e2eKeys.at(-1)));
    assert.ok(staleDelay < plainDelay - 150, `no render at the click: ${staleDelay} ms after the key, ${plainDelay} ms without a click`);
    const typed = original.replace('number 1 with some words in it.', 'number 1 with some words in it.xy');
    assert.equal(await app.exec(() => window.__vlmt.editor().text()), typed);
    assert.equal(await app.exec((sel) => document.querySelector(sel).checked, boxOn(1)), false);

    // Clicks on a current preview: each ticks or clears its own line, nested and ordered items included.
    const cases = [
      [1, '- [x] alpha'],
      [2, '- [ ] beta'],
      [3, '  - [x] nested gamma'],
      [4, '* [x] star'],
      [6, '1. [x] ordered delta'],
      [7, '   1. [x] nested ordered'],
      [9, '- [x] loose one'],
      [11, '- [ ] loose two'],
      [13, '> - [x] quoted'],
      [14, '> 1. [ ] quoted ordered'],
    ];
    const expected = typed.split('\n');
    for (const [line, after] of cases) {
      await click(app, boxOn(line));
      expected[line - 1] = after;
      await app.waitFor((text) => window.__vlmt.editor().text() === text, { args: [expected.join('\n')] });
      await rendered(app, 30000);
      assert.equal(await app.exec((sel) => document.querySelector(sel).checked, boxOn(line)), after.includes('[x]'), after);
    }
    assert.equal(await app.exec(() => window.__vlmt.ui.dirty), true);
  }));

const LINKS = '[sub](#sub) [missing](#nope) [ext](https://example.org/a?b=1) [mail](mailto:x@example.org) ' +
  '[other](other.md#part) [pic](pic.png) [gone](gone.pdf)';

test('links in the preview: anchors in every mode, addresses and files to the opener, documents opened at their anchor',
  withApp({
    args: ['d/links.md'],
    files: {
      'd/links.md': longDoc(50, { title: 'Links', at: { 1: [LINKS], 25: ['## Sub', '', 'Under sub.'], 50: ['[top](#)'] } }),
      // Long enough that its first render takes a while: the jump to the anchor must wait for it.
      'd/other.md': longDoc(40, { title: 'Other', at: { 30: ['## Part'] } }) + '\n' + TABLE.repeat(100),
      'd/pic.png': PNG,
    },
  }, async (app, t) => {
    await ready(app);
    await rendered(app);
    await scrollRest(app);
    const text = await app.exec(() => window.__vlmt.editor().text());
    const subLine = lineOf(text, '## Sub');
    const link = (href) => `#app-preview a[href="${href}"]`;
    const start = await app.exec(() => location.href);

    // A missing anchor: nothing moves.
    const still = await panes(app);
    await click(app, link('#u-nope'));
    await sleep(800);
    assert.deepEqual(await panes(app), still);

    // An anchor in the split view: the caret and both panes go to the heading.
    await slowClock(app);
    await click(app, link('#u-sub'));
    await app.waitFor((line) => window.__vlmt.editor().cursorInfo().line === line, { args: [subLine] });
    await sleep(700);
    await scrollRest(app);
    await realClock(app);
    let at = await panes(app);
    assert.equal(at.caretLine, subLine);
    // The editor's smooth scroll comes to rest with the top of the line's box at its top edge.
    assert.ok(at.editorTop >= subLine && at.editorTop < subLine + 0.05, `editor top ${at.editorTop}, heading on ${subLine}`);
    await headingLanded(app, '#u-sub');

    // Addresses go to the system opener; a middle click opens nothing, and the page never navigates.
    await app.exec(() => { window.__vlmt.preview().scroller.scrollTop = 0; });
    await scrollRest(app);
    await app.exec(() => {
      window.__e2eMiddle = [];
      document.addEventListener('auxclick', (e) => window.__e2eMiddle.push([e.button, e.target.closest('a')?.getAttribute('href'), e.defaultPrevented]));
    });
    await click(app, link('https://example.org/a?b=1'), { button: 2 });
    assert.deepEqual(await app.exec(() => window.__e2eMiddle), [[1, 'https://example.org/a?b=1', true]]);
    await click(app, link('mailto:x@example.org'));
    for (let i = 0; i < 100 && app.opened().length < 1; i++) await sleep(50);
    await click(app, link('https://example.org/a?b=1'));
    for (let i = 0; i < 100 && app.opened().length < 2; i++) await sleep(50);
    // A local file is shown in its folder (here the folder itself is opened); a missing one is an error.
    await click(app, link('pic.png'));
    for (let i = 0; i < 100 && app.opened().length < 3; i++) await sleep(50);
    await click(app, link('gone.pdf'));
    await app.waitFor(() => document.querySelectorAll('#app-toasts .toast.error').length === 1);
    await sleep(500);
    assert.deepEqual(app.opened(), ['mailto:x@example.org', 'https://example.org/a?b=1', `${app.home}/d`]);
    assert.deepEqual((await shown(app)).toasts, [{ text: `файл не найден: ${app.home}/d/gone.pdf`, error: true }]);
    assert.equal(await app.exec(() => location.href), start);

    // Edit mode: the preview is hidden, so the link is clicked from the page; only the caret moves.
    await chooseMode(app, 'edit');
    const beforeEdit = await panes(app);
    await app.exec(() => document.querySelector('#app-preview a[href="#u-sub"]').click());
    await app.waitFor((line) => window.__vlmt.editor().cursorInfo().line === line, { args: [subLine] });
    await scrollRest(app);
    at = await panes(app);
    assert.equal(at.previewScroll, beforeEdit.previewScroll);
    // The editor's own scrolling keeps a small margin above the line.
    assert.ok(at.editorTop > subLine - 3 && at.editorTop <= subLine, `the heading is not at the editor's top: ${at.editorTop}`);

    // Preview mode: the preview jumps, the editor stays.
    await chooseMode(app, 'preview');
    await app.exec(() => { window.__vlmt.preview().scroller.scrollTop = 0; });
    await scrollRest(app);
    const beforePreview = await panes(app);
    await click(app, link('#u-sub'));
    await sleep(700);
    await scrollRest(app);
    // A smooth scroll held up by a busy machine may come to rest for a moment before it has landed.
    await headingLanded(app, '#u-sub');
    at = await panes(app);
    assert.deepEqual([at.caretLine, at.editorScroll], [beforePreview.caretLine, beforePreview.editorScroll]);

    await chooseMode(app, 'split');

    await t.test('an empty fragment goes back to the top in both panes', async () => {
      await app.exec(() => document.querySelector('#app-preview a[href="#"]').scrollIntoView({ block: 'center' }));
      await scrollRest(app);
      await slowClock(app);
      await click(app, link('#'));
      await app.waitFor(() => window.__vlmt.editor().cursorInfo().line === 1);
      await sleep(700);
      await scrollRest(app);
      await realClock(app);
      at = await panes(app);
      assert.deepEqual([at.caretLine, at.editorScroll, at.previewScroll], [1, 0, 0]);
    });

    // Another document: opened, its first render inserts every block, then the view goes to its anchor.
    await app.exec(() => { window.__vlmt.preview().scroller.scrollTop = 0; });
    await scrollRest(app);
    await countUpdates(app);
    await click(app, link('other.md#part'));
    await app.waitFor((file) => window.__vlmt.ui.file.path === file, { args: [`${app.home}/d/other.md`] });
    await rendered(app, 30000);
    const [first] = await updates(app);
    assert.deepEqual([first.kept, first.added], [0, await app.exec(() => window.__vlmt.preview().article.childNodes.length)]);
    await app.waitFor(() => window.__vlmt.preview().scroller.scrollTop > 0, { timeout: 5000 });
    await sleep(700);
    await scrollRest(app);
    const other = await app.exec(() => window.__vlmt.editor().text());
    at = await panes(app);
    assert.equal(at.caretLine, lineOf(other, '## Part'));
    assert.ok(near(await previewOffset(app, '#u-part'), 16, 2));
  }));

// A real click on an outline entry followed at once by wheel steps over a pane, with the page's times of both.
async function jumpAndWheel(app, entry, pane, steps) {
  const from = await rootPoint(app, centreOf, entry);
  const over = await rootPoint(app, centreOf, pane);
  await app.exec(() => {
    // The page's clock runs at a tenth of its speed until the panes have come to rest: the jump's pause then
    // outlasts its own smooth scrolls and the wheel's on a machine however busy. Only the pause reads it.
    const real = Performance.prototype.now.bind(performance);
    const base = real();
    performance.now = () => base + (real() - base) / 10;
    window.__e2eJump = { click: null, wheels: [], scrolls: [] };
    if (!window.__e2eJumpWired) {
      const note = (list) => () => window.__e2eJump[list].push(performance.now());
      document.getElementById('app-outline').addEventListener('pointerdown', () => { window.__e2eJump.click = performance.now(); }, true);
      window.addEventListener('wheel', note('wheels'), { capture: true, passive: true });
      window.__vlmt.editor().view.scrollDOM.addEventListener('scroll', note('scrolls'), { passive: true });
      window.__vlmt.preview().scroller.addEventListener('scroll', note('scrolls'), { passive: true });
      window.__e2eJumpWired = true;
    }
  });
  pointTo(app, from[0], from[1]);
  // One xdotool run for the click and the steps, so that nothing comes between them.
  xdotool(app, 'click', '1', 'mousemove', String(over[0]), String(over[1]), 'click', '--repeat', String(steps), '--delay', '30', '5');
  await sleep(800);
  await scrollRest(app);
  const times = await app.exec(() => {
    delete performance.now;
    return window.__e2eJump;
  });
  const after = (list) => times[list].map((t) => Math.round(t - times.click));
  assert.equal(times.wheels.length, steps, 'every wheel step reached the page');
  // The pause is judged by what happened within it: both panes came to rest before it ended.
  assert.ok(Math.max(...after('scrolls')) < 650, `the panes still moved after the pause: ${JSON.stringify({ wheels: after('wheels'), scrolls: after('scrolls') })}`);
}

test('synchronised scrolling: the leading pane leads, both ends meet, a jump holds it, small moves are left alone',
  withApp({ args: ['sync.md'], files: { 'sync.md': longDoc(80) } }, async (app) => {
    await ready(app);
    await rendered(app);
    await scrollRest(app);

    // The editor leads, then the preview.
    await wheel(app, '.cm-scroller', 4);
    let at = await panes(app);
    assert.ok(at.editorScroll > 0 && near(at.previewTop, at.editorTop, 0.1), JSON.stringify(at));
    const before = at;
    await wheel(app, '#app-preview-scroll', 6);
    at = await panes(app);
    assert.ok(at.previewTop > before.previewTop + 5 && near(at.editorTop, at.previewTop, 0.06), JSON.stringify(at));

    // The editor at its end takes the preview to its end, and the other way round.
    await click(app, '.cm-scroller', { dx: 120, dy: 60 });
    await press(app, 'ctrl+End');
    await wheel(app, '.cm-scroller', 8);
    at = await panes(app);
    assert.ok(at.editorBottom && at.previewScroll >= at.previewMax - 1, JSON.stringify(at));
    await wheel(app, '#app-preview-scroll', -6);
    at = await panes(app);
    assert.ok(!at.editorBottom && near(at.editorTop, at.previewTop, 0.06), JSON.stringify(at));
    await wheel(app, '#app-preview-scroll', 10);
    at = await panes(app);
    assert.ok(at.previewBottom && at.editorBottom, JSON.stringify(at));

    // From the editor, the preview is moved only when it is more than 1 px away from its place; switching
    // synchronisation on brings it there. (Offsets are whole pixels here.)
    await wheel(app, '.cm-scroller', -20);
    await clickAgain(app, '#app-st-sync');
    const placed = await app.exec(() => {
      const target = window.__vlmt.preview().scrollTopForLine(window.__vlmt.editor().topLine());
      const s = window.__vlmt.preview().scroller;
      const round = Math.round(target);
      s.scrollTop = round + (target >= round ? 1 : -1);
      return { target, set: s.scrollTop };
    });
    assert.ok(near(placed.set, placed.target, 1) && !near(placed.set, placed.target, 0.49), JSON.stringify(placed));
    await clickAgain(app, '#app-st-sync');
    await scrollRest(app);
    assert.equal((await panes(app)).previewScroll, placed.set);
    await clickAgain(app, '#app-st-sync');
    await app.exec((t) => { window.__vlmt.preview().scroller.scrollTop = Math.round(t) + 6; }, placed.target);
    await clickAgain(app, '#app-st-sync');
    await scrollRest(app);
    assert.ok(near((await panes(app)).previewScroll, placed.target, 1));

    // From the preview, the editor is moved only when its top line is more than 0.05 line away. The editor is
    // set at the offset whose top line is nearest to the preview's, then moved a little (still within 0.05 line)
    // or a lot; a scroll event of the preview that has not moved asks for the comparison alone.
    await wheel(app, '#app-preview-scroll', 1);
    for (const [px, moves] of [[1, false], [12, true]]) {
      const nudged = await app.exec((px) => {
        const editor = window.__vlmt.editor();
        const s = editor.view.scrollDOM;
        const aim = window.__vlmt.preview().topLine();
        const off = (top) => { s.scrollTop = top; return Math.abs(editor.topLine() - aim); };
        const start = s.scrollTop;
        let aligned = start;
        for (let top = start - 12; top <= start + 12; top++) if (off(top) < off(aligned)) aligned = top;
        const [top] = [aligned + px, aligned - px].map((t) => [t, off(t)]).sort((a, b) => a[1] - b[1])[px === 1 ? 0 : 1];
        s.scrollTop = top;
        return { top: s.scrollTop, off: Math.abs(editor.topLine() - aim) };
      }, px);
      await sleep(300);
      assert.ok(moves ? nudged.off > 0.1 : nudged.off < 0.045, `the editor is ${nudged.off} line off`);
      await app.exec(() => window.__vlmt.preview().scroller.dispatchEvent(new Event('scroll')));
      await scrollRest(app);
      const after = await app.exec(() => window.__vlmt.editor().view.scrollDOM.scrollTop);
      assert.equal(after !== nudged.top, moves, `${px} px: ${JSON.stringify({ nudged, after })}`);
    }

    // While a jump's pause lasts, scrolling one pane leaves the other at the jump's target; afterwards the
    // other pane follows again.
    await click(app, '.cm-scroller', { dx: 120, dy: 60 });
    await press(app, 'ctrl+Home');
    await scrollRest(app);
    const text = await app.exec(() => window.__vlmt.editor().text());
    const line = lineOf(text, '## Section 12');
    const entry = await app.exec(() => [...document.querySelectorAll('#app-outline .side-item')].findIndex((b) => b.textContent === 'Section 12'));
    await jumpAndWheel(app, `#app-outline .side-item[data-i="${entry}"]`, '.cm-scroller', 3);
    at = await panes(app);
    const held = await previewOffset(app, '#u-section-12');
    assert.ok(near(held, 16, 2), `the preview left the heading: ${held} px below its top, ${JSON.stringify(at)}`);
    assert.ok(!near(at.editorTop, line, 1), `the editor did not scroll on its own: ${at.editorTop}`);
    await wheel(app, '.cm-scroller', 1);
    at = await panes(app);
    assert.ok(near(at.previewTop, at.editorTop, 0.1), JSON.stringify(at));

    await click(app, '.cm-scroller', { dx: 120, dy: 60 });
    await press(app, 'ctrl+Home');
    await scrollRest(app);
    await jumpAndWheel(app, `#app-outline .side-item[data-i="${entry}"]`, '#app-preview-scroll', 3);
    at = await panes(app);
    assert.ok(at.editorTop >= line && at.editorTop < line + 0.05, `the editor stays at the heading: ${at.editorTop}`);
    assert.ok(!near(await previewOffset(app, '#u-section-12'), 16, 40), 'the preview did not scroll on its own');
    await wheel(app, '#app-preview-scroll', 1);
    at = await panes(app);
    assert.ok(near(at.editorTop, at.previewTop, 0.06), JSON.stringify(at));
  }));

const OUTLINE = [
  '## Alpha', '', 'Text.', '',
  '### Beta', '', 'Text.', '',
  '#### Gamma `code` **bold**', '', 'Text.', '',
  '<details><summary>more</summary>', '', '## Hidden', '', '</details>', '',
  '<h2>Raw</h2>', '',
  '## Delta', '', 'Text.', '',
  ...Array.from({ length: 50 }, (_, i) => [`### Part ${i + 1}`, '', `Paragraph ${i + 1} of the parts.`, '']).flat(),
].join('\n');

// The outline as shown: each entry's classes, tooltip, text and whether it is marked.
const outline = (app) => app.exec(() => [...document.querySelectorAll('#app-outline > *')].map((b) => ({
  cls: b.className, title: b.title, text: b.textContent, i: b.dataset.i ?? null,
})));

// The marked entry, and whether it lies within the visible part of the outline list.
const marked = (app) => app.exec(() => {
  const list = document.getElementById('app-outline');
  const on = [...list.querySelectorAll('.side-item.on')];
  if (on.length !== 1) return { count: on.length };
  const r = on[0].getBoundingClientRect();
  const l = list.getBoundingClientRect();
  const entry = window.__vlmt.ui.outline[Number(on[0].dataset.i)];
  return { count: 1, text: entry.text, line: entry.line, next: window.__vlmt.ui.outline[Number(on[0].dataset.i) + 1]?.line ?? null, visible: r.top >= l.top && r.bottom <= l.bottom };
});

test('the outline: levels from the smallest, no hidden or raw headings, the entry at the top marked, a click jumps',
  withApp({ args: ['outline.md'], files: { 'outline.md': OUTLINE } }, async (app) => {
    await ready(app);
    await rendered(app);
    await scrollRest(app);
    const entries = await outline(app);
    const expected = [['Alpha', 1], ['Beta', 2], ['Gamma code bold', 3], ['Delta', 1],
      ...Array.from({ length: 50 }, (_, i) => [`Part ${i + 1}`, 2])];
    assert.deepEqual(entries.map(({ cls, title, text, i }) => ({ cls: cls.replace(' on', ''), title, text, i })),
      expected.map(([text, lvl], i) => ({ cls: `side-item lvl-${lvl}`, title: text, text, i: String(i) })));
    assert.deepEqual(await marked(app), { count: 1, text: 'Alpha', line: 1, next: 5, visible: true });

    // Scrolling marks the last heading at or above the top line (half a line of slack), in view in the list.
    for (const [pane, steps] of [['.cm-scroller', 12], ['.cm-scroller', 30], ['#app-preview-scroll', -15]]) {
      await wheel(app, pane, steps);
      await sleep(150);
      const top = (await panes(app)).editorTop;
      const on = await marked(app);
      assert.ok(on.count === 1 && on.visible && on.line <= top + 0.5 && (on.next === null || on.next > top + 0.5),
        `${pane} ${steps}: top line ${top}, marked ${JSON.stringify(on)}`);
    }
    // In preview mode the preview's top line counts.
    await chooseMode(app, 'preview');
    await wheel(app, '#app-preview-scroll', 10);
    await sleep(150);
    const previewTop = (await panes(app)).previewTop;
    const on = await marked(app);
    assert.ok(on.count === 1 && on.line <= previewTop + 0.5 && (on.next === null || on.next > previewTop + 0.5),
      `preview top line ${previewTop}, marked ${JSON.stringify(on)}`);

    // A click on an entry takes both panes to its heading and marks it.
    await chooseMode(app, 'split');
    await scrollRest(app);
    const target = Number((await app.exec(() => document.querySelector('#app-outline .side-item.on').dataset.i))) + 3;
    await app.exec((i) => document.querySelector(`#app-outline [data-i="${i}"]`).scrollIntoView({ block: 'nearest' }), target);
    const { line, id, text } = await app.exec((i) => {
      const { line, el, text } = window.__vlmt.ui.outline[i];
      return { line, id: el.id, text };
    }, target);
    await slowClock(app);
    await click(app, `#app-outline [data-i="${target}"]`);
    await app.waitFor((line) => window.__vlmt.editor().cursorInfo().line === line, { args: [line] });
    await sleep(700);
    await scrollRest(app);
    await realClock(app);
    const at = await panes(app);
    assert.equal(at.caretLine, line);
    assert.ok(at.editorTop >= line && at.editorTop < line + 0.05, `editor top ${at.editorTop}, heading on ${line}`);
    assert.ok(near(await previewOffset(app, `#${id}`), 16, 2));
    assert.equal((await marked(app)).text, text);

    // Without headings the outline says how to make one; the first heading typed shows up.
    await click(app, '.cm-scroller', { dx: 120, dy: 60 });
    await press(app, 'ctrl+a', 'Delete');
    await rendered(app);
    assert.deepEqual(await outline(app), [{ cls: 'side-empty', title: '', text: 'Заголовков пока нет. Строка, начинающаяся с «# », станет первым.', i: null }]);
    xdotool(app, 'type', '--delay', '40', '### First');
    await app.waitFor(() => window.__vlmt.editor().text() === '### First');
    await rendered(app);
    assert.deepEqual(await outline(app), [{ cls: 'side-item lvl-1 on', title: 'First', text: 'First', i: '0' }]);
  }));
