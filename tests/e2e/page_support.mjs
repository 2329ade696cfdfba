// Driving the page as a user does: real keys, typed text, clicks and the native file panels through the X
// server of the program's own display, and a read of what the page shows (title, banners, toasts, modal).
import { execFileSync } from 'node:child_process';
import { sleep } from './commands_support.mjs';

// xdotool on the program's display; '' when it finds nothing (a search without a match exits with 1).
export function xdotool(app, ...args) {
  try {
    return execFileSync('xdotool', args, {
      encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], env: { ...process.env, DISPLAY: app.display },
    }).trim();
  } catch {
    return '';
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
      xdotool(app, 'windowfocus', '--sync', id);
      return id;
    }
    if (Date.now() > end) throw new Error(`no panel titled ${title}`);
    await sleep(100);
  }
}

export const panelKeys = (app, id, ...names) => { for (const k of names) xdotool(app, 'key', '--window', id, k); };

// Typed into a panel, then a pause: the panel's completion of a typed path must settle before Return.
export async function panelType(app, id, text) {
  xdotool(app, 'type', '--window', id, '--delay', '20', text);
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

// A real click at the centre of the first element matching the selector (or at an offset inside it).
export async function click(app, selector, { dx, dy, button = 1 } = {}) {
  const box = await app.waitFor((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? [r.left, r.top, r.width, r.height] : null;
  }, { args: [selector] });
  const [px, py] = await app.pageOrigin();
  const x = Math.round(px + box[0] + (dx ?? box[2] / 2));
  const y = Math.round(py + box[1] + (dy ?? box[3] / 2));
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
