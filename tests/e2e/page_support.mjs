// Driving the page as a user does: real keys, typed text, clicks and the native file panels through the X
// server of the program's own display, and a read of what the page shows (title, banners, toasts, modal).
import { execFileSync } from 'node:child_process';
import { sleep } from './commands_support.mjs';

// xdotool on the program's display. A search that finds nothing exits with 1 and answers ''; any other
// failure is the test's (a key name it does not know, a window that is gone) and throws.
export function xdotool(app, ...args) {
  try {
    return execFileSync('xdotool', args, {
      encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, DISPLAY: app.display },
    }).trim();
  } catch (e) {
    if (args[0] === 'search' && e.status === 1 && !String(e.stdout).trim()) return '';
    throw new Error(`xdotool ${args.join(' ')}: ${String(e.stderr).trim() || e.message}`);
  }
}

export const visible = (app, title) =>
  xdotool(app, 'search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean);

export const PANEL_TITLES = ['Открыть Markdown', 'Сохранить', 'Экспорт в HTML', 'Вставить картинку'];

// The window of the native panel with exactly this title, focused, once it is shown.
export async function panel(app, title, limit = 15000) {
  const end = Date.now() + limit;
  for (;;) {
    const id = visible(app, title)[0];
    if (id) {
      await sleep(500);  // let the panel finish loading its folder
      try {
        xdotool(app, 'windowfocus', '--sync', id);
        return id;
      } catch (e) {
        // The window found was the previous panel on its way out: look again for the new one.
        if (!/BadWindow/.test(e.message)) throw e;
      }
    }
    if (Date.now() > end) throw new Error(`no panel titled ${title}`);
    await sleep(100);
  }
}

// Keys go to the focused panel as real input (XTEST), as a user's would: events sent to a window directly
// are marked as synthetic, and a panel cancelled that way left the next panel shown cancelled at once.
export const panelKeys = (app, id, ...names) => {
  xdotool(app, 'windowfocus', '--sync', id);
  for (const k of names) xdotool(app, 'key', '--clearmodifiers', k);
};

// Typed into a panel, then a pause: the panel's completion of a typed path must settle before Return.
export async function panelType(app, id, text) {
  xdotool(app, 'windowfocus', '--sync', id);
  xdotool(app, 'type', '--delay', '20', text);
  await sleep(500);
}

// Answers the panel titled `title` with a full path typed into its location field.
export async function answerPanel(app, title, file) {
  const id = await panel(app, title);
  panelKeys(app, id, 'ctrl+a');
  if (title === 'Открыть Markdown' || title === 'Вставить картинку') panelKeys(app, id, 'ctrl+l');
  await panelType(app, id, file);
  panelKeys(app, id, 'Return');
  await panelGone(app);
}

export async function panelGone(app) {
  for (let i = 0; i < 100 && PANEL_TITLES.some((t) => visible(app, t).length); i++) await sleep(100);
}

// Waits until the page's controller has finished starting.
export function ready(app) {
  return app.waitFor(() => document.body.dataset.ready === '1', { timeout: 20000 });
}

// Keys pressed in the program's window (xdotool names: 'ctrl+s', 'Return', 'Escape').
export async function press(app, ...names) {
  focusWindow(app);
  for (const k of names) xdotool(app, 'key', '--clearmodifiers', k);
  await sleep(100);
}

// Text typed as keys into whatever has the focus in the program's window.
export async function typeText(app, text) {
  focusWindow(app);
  xdotool(app, 'type', '--delay', '15', text);
  await sleep(100);
}

function focusWindow(app) {
  const ids = xdotool(app, 'search', '--onlyvisible', '--pid', String(app.pid())).split('\n').filter(Boolean);
  const id = ids.find((w) => !PANEL_TITLES.includes(xdotool(app, 'getwindowname', w)));
  if (id) xdotool(app, 'windowfocus', '--sync', id);
}

// The root position and size of the first element matching the selector, once it is laid out.
async function screenBox(app, selector) {
  const box = await app.waitFor((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? [r.left, r.top, r.width, r.height] : null;
  }, { args: [selector] });
  const [px, py] = await app.pageOrigin();
  return [px + box[0], py + box[1], box[2], box[3]];
}

// A real click at the centre of the first element matching the selector (or at an offset inside it).
export async function click(app, selector, { dx, dy, button = 1 } = {}) {
  const box = await screenBox(app, selector);
  const x = Math.round(box[0] + (dx ?? box[2] / 2));
  const y = Math.round(box[1] + (dy ?? box[3] / 2));
  xdotool(app, 'mousemove', '--sync', String(x), String(y));
  xdotool(app, 'click', String(button));
  await sleep(150);
}

// What the page shows the user right now.
export function shown(app) {
  return app.exec(() => {
    const modal = document.getElementById('app-modal');
    return {
      title: document.title,
      name: document.getElementById('app-doc-name').textContent,
      dirtyDot: !document.getElementById('app-dirty').hidden,
      noDoc: document.body.classList.contains('no-doc'),
      banners: [...document.querySelectorAll('#app-banners .banner')].map((b) => ({
        id: b.dataset.banner,
        kind: b.className.replace(/^banner\s*/, ''),
        text: b.querySelector('.banner-text').textContent,
        buttons: [...b.querySelectorAll('button')].map((x) => x.textContent),
      })),
      toasts: [...document.querySelectorAll('#app-toasts .toast')].map((t) => ({
        text: t.textContent, error: t.classList.contains('error'),
      })),
      modal: modal.hidden ? null : {
        title: document.getElementById('app-modal-title').textContent,
        text: document.getElementById('app-modal-text').textContent,
        buttons: [...modal.querySelectorAll('.modal-actions > *')].map((b) => (b.tagName === 'BUTTON' ? b.textContent : '|')),
        focused: document.activeElement && document.activeElement.closest('.modal-actions') ? document.activeElement.textContent : null,
      },
    };
  });
}

// Waits for a toast with this text and answers it with how long it stayed (from first seen to gone).
export async function waitToast(app, text, { timeout = 15000 } = {}) {
  return app.waitFor((text) => [...document.querySelectorAll('#app-toasts .toast')].some((t) => t.textContent === text),
    { timeout, args: [text] });
}

// The page's editor text and its document state.
export function docState(app) {
  return app.exec(() => {
    const { ui, editor } = window.__vlmt;
    return { text: editor().text(), file: ui.file, dirty: ui.dirty, diskGone: ui.diskGone, open: ui.open };
  });
}

// The number of finished command runs so far; `commandsAfter(app, n)` waits until more than n have finished.
export const commandCount = (app) => app.exec(() => window.__vlmtCommands || 0);
export const commandsAfter = (app, n) => app.waitFor((n) => (window.__vlmtCommands || 0) > n, { args: [n] });

// From now on, every toast the page shows is noted with when it appeared and when it began to fade (page
// clock, ms); `toastsSeen(app)` answers them in order. Toasts go away on their own, so a test that must know
// what was shown in between (or for how long) reads this record rather than the screen.
export function recordToasts(app) {
  return app.exec(() => {
    window.__e2eToasts = [];
    const seen = new Map();
    new MutationObserver(() => {
      for (const node of document.querySelectorAll('#app-toasts .toast')) {
        let entry = seen.get(node);
        if (!entry) {
          entry = { text: node.textContent, error: node.classList.contains('error'), shownAt: performance.now(), outAt: null };
          seen.set(node, entry);
          window.__e2eToasts.push(entry);
        }
        if (entry.outAt === null && node.classList.contains('out')) entry.outAt = performance.now();
      }
    }).observe(document.getElementById('app-toasts'), { childList: true, subtree: true, attributes: true });
    return true;
  });
}

export const toastsSeen = (app) => app.exec(() => window.__e2eToasts);

// Waits until the preview shows a render of the editor's current text (not only an equal one).
// The preview shows the editor's text, wholly: a large document's blocks arrive and are laid out in steps.
export function rendered(app, timeout = 15000) {
  return app.waitFor(() => {
    const hook = window.__vlmt;
    return Boolean(hook && hook.ui.open && hook.ui.renderedDoc === hook.editor().doc && !hook.preview().pending);
  }, { timeout });
}

const SCROLLERS = ['.cm-scroller', '#app-preview-scroll', '#app-outline', '#app-files'];

// Waits until the panes and the side list have stopped scrolling (smooth scrolls and the synchronised
// pane included): an animation frame has passed, so that a synchronisation already asked for is done (an
// idle page here may wait long for its next frame), and then the same offsets on three reads in a row.
export async function scrollRest(app, { limit = 5000 } = {}) {
  await app.exec(() => new Promise((resolve) => requestAnimationFrame(() => resolve(true))));
  const end = Date.now() + limit;
  let last = null;
  let same = 0;
  while (same < 3 && Date.now() < end) {
    await sleep(100);
    const now = JSON.stringify(await app.exec((list) => list.map((s) => document.querySelector(s)?.scrollTop), SCROLLERS));
    same = now === last ? same + 1 : 0;
    last = now;
  }
}

// Wheel steps (positive: down) as a mouse gives them, with the pointer at the centre of the scroller that the
// selector names. The X server drops the first scroll events after the pointer entered a window, so each
// step is sent until the page has received it; the first scroll of a page may start only after a while, so
// the wait for rest begins once the scroller has moved (or could not move any further).
export async function wheel(app, selector, steps) {
  const box = await screenBox(app, selector);
  pointTo(app, Math.round(box[0] + box[2] / 2), Math.round(box[1] + box[3] / 2));
  const before = await app.exec((sel) => {
    if (window.__e2eWheels === undefined) {
      window.__e2eWheels = 0;
      window.addEventListener('wheel', () => { window.__e2eWheels++; }, { capture: true, passive: true });
    }
    return document.querySelector(sel).scrollTop;
  }, selector);
  const button = steps > 0 ? '5' : '4';
  const first = await app.exec(() => window.__e2eWheels);
  for (let sent = 0; ; sent++) {
    // One step first, until the page has it; the rest in one go, then any that did not arrive one by one.
    const seen = await app.exec(() => window.__e2eWheels);
    const missing = Math.abs(steps) - (seen - first);
    if (missing <= 0) break;
    if (sent > 3 + Math.abs(steps)) throw new Error(`the page received no wheel step over ${selector}`);
    const batch = seen > first ? missing : 1;
    xdotool(app, 'click', '--repeat', String(batch), '--delay', '40', button);
    await app.waitFor((n) => window.__e2eWheels >= n, { args: [seen + batch], timeout: 500 + 40 * batch }).catch(() => {});
  }
  await app.waitFor((sel, before, down) => {
    const s = document.querySelector(sel);
    const edge = down ? s.scrollTop + s.clientHeight >= s.scrollHeight - 1 : s.scrollTop <= 0;
    return s.scrollTop !== before || edge;
  }, { args: [selector, before, steps > 0], timeout: 3000 }).catch(() => {});
  await scrollRest(app);
}

// Moves the pointer to a root position. (xdotool's wait for the move takes some 15 s when the pointer is there
// already.)
export function pointTo(app, x, y) {
  const at = xdotool(app, 'getmouselocation', '--shell');
  if (at.includes(`X=${x}\n`) && at.includes(`Y=${y}\n`)) return;
  xdotool(app, 'mousemove', '--sync', String(x), String(y));
}

// click() for a spot that the pointer may be on already, such as a button clicked twice: the pointer leaves
// first, so that click()'s move has somewhere to go.
export async function clickAgain(app, selector, options) {
  xdotool(app, 'mousemove_relative', '--', '5', '5');
  await click(app, selector, options);
}
