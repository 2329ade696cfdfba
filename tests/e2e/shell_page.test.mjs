// The page's shell as a user meets it: shortcut labels, the view state on the body, the command table behind
// clicks, keys and menu items, the theme, zoom and divider settings and their debounced write to the
// settings file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { withApp } from './harness.mjs';
import { settingsFile, sleep } from './commands_support.mjs';
import {
  click, commandCount, commandsAfter, press, ready, recordToasts, rendered, toastsSeen, typeText, xdotool,
} from './page_support.mjs';

const bodyState = (app) => app.exec(() => ({
  classes: [...document.body.classList].sort(),
  ready: document.body.dataset.ready,
  on: [...document.querySelectorAll('.on')].map((n) => n.dataset.mode || n.dataset.tab || n.id),
}));

// Every new version of the settings file from now on, with the time it was seen. The program writes the
// file whole and renames it into place, so each write is a new file.
function settingsWrites(app) {
  const file = settingsFile(app);
  const id = () => {
    try {
      const st = fs.statSync(file);
      return `${st.ino}:${st.mtimeMs}`;
    } catch {
      return null;
    }
  };
  let last = id();
  const seen = [];
  const timer = setInterval(() => {
    const now = id();
    if (now === null || now === last) return;
    last = now;
    seen.push({ at: Date.now(), settings: JSON.parse(fs.readFileSync(file, 'utf8')) });
  }, 5);
  timer.unref();  // a failed test must not be kept alive by it
  return { seen, stop: () => clearInterval(timer) };
}

async function newDocument(app) {
  await click(app, '.welcome-actions [data-cmd="new"]');
  await app.waitFor(() => window.__vlmt.ui.open);
}

test('labels say Ctrl, the body carries the view state, and mode commands wait for a document', withApp({}, async (app) => {
  await ready(app);
  assert.deepEqual(await bodyState(app), {
    classes: ['mode-split', 'no-doc', 'platform-other'],
    ready: '1',
    on: ['app-btn-sidebar', 'split', 'outline', 'app-st-sync'],
  });

  // Each label once, in the Ctrl notation; controls without a shortcut keep their plain title.
  const labels = await app.exec(() => ({
    titles: Object.fromEntries([...document.querySelectorAll('[data-cmd][title]')].map((n) => [n.dataset.cmd, n.title])),
    kbd: [...document.querySelectorAll('kbd[data-kbd]')].map((k) => k.textContent),
  }));
  assert.deepEqual(labels, {
    titles: {
      'sidebar': 'Боковая панель (Ctrl+\\)',
      'mode-edit': 'Ctrl+1',
      'mode-split': 'Ctrl+2',
      'mode-preview': 'Ctrl+3',
      'open': 'Открыть (Ctrl+O)',
      'save': 'Сохранить (Ctrl+S)',
      'theme': 'Тема: как в системе (Ctrl+Shift+L)',
      'h1': 'Заголовок 1 (Ctrl+Alt+1)',
      'h2': 'Заголовок 2 (Ctrl+Alt+2)',
      'h3': 'Заголовок 3 (Ctrl+Alt+3)',
      'bold': 'Жирный (Ctrl+B)',
      'italic': 'Курсив (Ctrl+I)',
      'strike': 'Зачёркнутый (Ctrl+Shift+X)',
      'code': 'Код (Ctrl+E)',
      'link': 'Ссылка (Ctrl+K)',
      'ul': 'Маркированный список (Ctrl+Shift+8)',
      'ol': 'Нумерованный список (Ctrl+Shift+7)',
      'task': 'Список задач (Ctrl+Shift+9)',
      'quote': 'Цитата (Ctrl+Shift+.)',
      'codeblock': 'Блок кода (Ctrl+Alt+C)',
      'table': 'Таблица (Ctrl+Alt+T)',
      'image': 'Картинка',
      'hr': 'Разделитель',
      'find': 'Найти и заменить (Ctrl+F)',
      'sync-scroll': 'Синхронная прокрутка редактора и просмотра',
    },
    kbd: ['Ctrl+N', 'Ctrl+O'],
  });

  // Without a document the mode and formatting commands run (and count) but change nothing.
  const count = await commandCount(app);
  await press(app, 'ctrl+3', 'ctrl+1', 'ctrl+b');
  await app.chooseMenu(4, 2);  // Вид › Просмотр
  await app.waitFor((n) => window.__vlmtCommands === n + 4, { args: [count] });
  assert.deepEqual(await bodyState(app), {
    classes: ['mode-split', 'no-doc', 'platform-other'],
    ready: '1',
    on: ['app-btn-sidebar', 'split', 'outline', 'app-st-sync'],
  });
  assert.equal(await app.exec(() => window.__vlmt.ui.settings.mode), 'split');

  // The sidebar button and its shortcut; a document takes the welcome screen away for good.
  await click(app, '#app-btn-sidebar');
  await app.waitFor(() => document.body.classList.contains('sidebar-hidden'));
  await newDocument(app);
  await press(app, 'ctrl+backslash');
  // Shown again once it has slid fully in.
  await app.waitFor(() => !document.body.classList.contains('sidebar-hidden')
    && document.getElementById('app-sidebar').getBoundingClientRect().left === 0);
  // (The synchronised-scrolling button shows only while both panes do.)
  await click(app, '#app-st-sync');
  await app.waitFor(() => !window.__vlmt.ui.settings.syncScroll);
  await click(app, '#app-modes [data-mode="edit"]');
  await app.waitFor(() => document.body.classList.contains('mode-edit'));
  await click(app, '.side-tabs [data-tab="files"]');
  await app.waitFor(() => window.__vlmt.ui.settings.sidebarTab === 'files');
  assert.deepEqual(await bodyState(app), {
    classes: ['mode-edit', 'platform-other'],
    ready: '1',
    on: ['app-btn-sidebar', 'edit', 'files'],
  });
  assert.deepEqual(await app.exec(() => [
    document.getElementById('app-outline').hidden, document.getElementById('app-files').hidden,
    document.getElementById('app-files').textContent,
  ]), [true, false, 'Сохраните документ — здесь появятся Markdown-файлы его папки.']);
  for (let i = 0; i < 100 && !fs.existsSync(settingsFile(app)); i++) await sleep(50);
  await sleep(400);
  const saved = JSON.parse(fs.readFileSync(settingsFile(app), 'utf8'));
  assert.deepEqual([saved.mode, saved.sidebar, saved.sidebarTab, saved.syncScroll], ['edit', true, 'files', false]);
}));

test('the theme cycles with its tooltip, zoom keeps to 11..26, and a burst of changes is written once',
  withApp({}, async (app) => {
    await ready(app);
    const theme = () => app.exec(() => {
      const button = document.getElementById('app-btn-theme');
      return {
        attr: document.documentElement.getAttribute('data-theme'),
        title: button.title,
        icon: [...button.querySelectorAll('use')].map((u) => u.getAttribute('href')),
        stored: window.__vlmt.ui.settings.theme,
      };
    });
    assert.deepEqual(await theme(), { attr: null, title: 'Тема: как в системе (Ctrl+Shift+L)', icon: ['#i-auto'], stored: 'auto' });
    const steps = [
      [() => click(app, '#app-btn-theme'), { attr: 'light', title: 'Тема: светлая (Ctrl+Shift+L)', icon: ['#i-sun'], stored: 'light' }],
      [() => press(app, 'ctrl+shift+l'), { attr: 'dark', title: 'Тема: тёмная (Ctrl+Shift+L)', icon: ['#i-moon'], stored: 'dark' }],
      [() => app.chooseMenu(4, 5), { attr: null, title: 'Тема: как в системе (Ctrl+Shift+L)', icon: ['#i-auto'], stored: 'auto' }],
    ];
    for (const [step, expected] of steps) {
      await step();
      await app.waitFor((t) => window.__vlmt.ui.settings.theme === t, { args: [expected.stored] });
      assert.deepEqual(await theme(), expected);
    }

    // Two quick changes: one write, 300 ms after the last of them, with the page's whole record.
    await sleep(500);
    await app.exec(() => {
      window.__e2eThemeChanged = [];
      new MutationObserver(() => window.__e2eThemeChanged.push(Date.now()))
        .observe(document.documentElement, { attributeFilter: ['data-theme'] });
    });
    const writes = settingsWrites(app);
    await press(app, 'ctrl+shift+l', 'ctrl+shift+l');
    await app.waitFor(() => window.__vlmt.ui.settings.theme === 'dark');
    await sleep(1000);
    writes.stop();
    const changed = await app.exec(() => window.__e2eThemeChanged);
    assert.equal(changed.length, 2);
    assert.equal(writes.seen.length, 1, JSON.stringify(writes.seen));
    const delay = writes.seen[0].at - changed[1];
    assert.ok(delay >= 290 && delay < 900, `written ${delay} ms after the last change`);
    assert.deepEqual(writes.seen[0].settings, await app.exec(() => window.__vlmt.ui.settings));

    // Zoom: one step per chord; the limits hold; the preview is always one pixel larger.
    const fonts = () => app.exec(() => {
      const root = document.documentElement.style;
      return {
        size: window.__vlmt.ui.settings.fontSize,
        vars: [root.getPropertyValue('--editor-font'), root.getPropertyValue('--preview-font')],
        drawn: [getComputedStyle(document.querySelector('.cm-editor')).fontSize,
          getComputedStyle(document.getElementById('app-preview')).fontSize],
      };
    });
    const cases = [
      ['one chord', () => press(app, 'ctrl+equal'), 16],
      ['past the top', () => press(app, ...Array(12).fill('ctrl+equal')), 26],
      ['past the bottom', () => press(app, ...Array(17).fill('ctrl+minus')), 11],
      ['reset', () => press(app, 'ctrl+0'), 15],
      ['the menu', () => app.chooseMenu(4, 7), 14],  // Вид › Мельче
    ];
    for (const [name, step, size] of cases) {
      await step();
      await app.waitFor((s) => window.__vlmt.ui.settings.fontSize === s, { args: [size] });
      await sleep(300);
      assert.deepEqual(await fonts(), { size, vars: [`${size}px`, `${size + 1}px`], drawn: [`${size}px`, `${size + 1}px`] }, name);
    }
    await sleep(400);
    assert.equal(JSON.parse(fs.readFileSync(settingsFile(app), 'utf8')).fontSize, 14);
  }));

test('the divider follows the pointer within 0.2..0.8 of the space right of the sidebar; a double-click halves',
  withApp({}, async (app) => {
    await ready(app);
    await newDocument(app);
    const geometry = () => app.exec(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const ws = box('app-workspace');
      const divider = box('app-divider');
      const sidebar = window.__vlmt.ui.settings.sidebar ? box('app-sidebar').width : 0;
      return {
        left: ws.left, width: ws.width, sidebar, dividerX: divider.left + divider.width / 2, dividerY: divider.top + divider.height / 2,
        split: window.__vlmt.ui.settings.split, variable: document.documentElement.style.getPropertyValue('--split'),
      };
    });
    await app.exec(() => {
      window.__e2eResizing = [];
      new MutationObserver(() => window.__e2eResizing.push(document.body.classList.contains('resizing')
        && document.getElementById('app-divider').classList.contains('drag')))
        .observe(document.body, { attributeFilter: ['class'] });
    });
    const [px, py] = await app.pageOrigin();
    // Drags the divider to `x` (page pixels) and answers the split, what the style got and where it is drawn.
    const dragTo = async (x) => {
      const g = await geometry();
      const y = Math.round(py + g.dividerY);
      app.xinput('drag', Math.round(px + g.dividerX), y, Math.round(px + x), y);
      await app.waitFor(() => !document.body.classList.contains('resizing'));
      await sleep(100);
      return geometry();
    };
    const check = (g, split, name) => {
      assert.ok(Math.abs(g.split - split) < 0.003, `${name}: split ${g.split}, wanted ${split}`);
      assert.equal(g.variable, `${g.split * 100}%`, name);
      // Drawn where the share puts it.
      const wanted = g.left + g.sidebar + g.split * (g.width - g.sidebar);
      assert.ok(Math.abs(g.dividerX - wanted) < 8, `${name}: divider at ${g.dividerX}, wanted about ${wanted}`);
    };

    let g = await geometry();
    assert.ok(g.sidebar > 100, 'the sidebar shows');
    const cases = [
      ['to 0.3', (g) => g.left + g.sidebar + 0.3 * (g.width - g.sidebar), 0.3],
      ['over the sidebar', (g) => g.left + 5, 0.2],
      ['past the right edge', (g) => g.left + g.width - 2, 0.8],
    ];
    for (const [name, target, split] of cases) {
      const writes = settingsWrites(app);
      const after = await dragTo(target(g));
      check(after, split, name);
      // Only the release is saved.
      await sleep(700);
      writes.stop();
      assert.deepEqual(writes.seen.map((w) => w.settings.split), [after.split], name);
      g = after;
    }
    assert.ok((await app.exec(() => window.__e2eResizing)).includes(true), 'the body is marked while dragging');

    const [gx, gy] = [Math.round(px + g.dividerX), Math.round(py + g.dividerY)];
    // (Off and back: xdotool's wait for a move stalls when the pointer is there already.)
    xdotool(app, 'mousemove_relative', '--', '5', '5');
    xdotool(app, 'mousemove', '--sync', String(gx), String(gy));
    xdotool(app, 'click', '--repeat', '2', '--delay', '80', '1');
    await app.waitFor(() => window.__vlmt.ui.settings.split === 0.5);
    check(await geometry(), 0.5, 'double-click');

    // Without the sidebar the whole width is the divider's.
    await press(app, 'ctrl+backslash');
    await app.waitFor(() => document.body.classList.contains('sidebar-hidden')
      && document.getElementById('app-sidebar').getBoundingClientRect().right <= 0);
    g = await geometry();
    check(await dragTo(g.left + 0.7 * g.width), 0.7, 'no sidebar');
    await sleep(400);
    assert.equal(JSON.parse(fs.readFileSync(settingsFile(app), 'utf8')).split, await app.exec(() => window.__vlmt.ui.settings.split));
  }));

test('commands in preview mode, inside the rendered document, from a plain input, and one that throws',
  withApp({}, async (app) => {
    await ready(app);
    await recordToasts(app);
    await newDocument(app);
    const mode = () => app.exec(() => [document.body.className.match(/mode-\w+/g), window.__vlmt.ui.settings.mode]);

    // Formatting and search from preview mode bring the editor back first.
    const cases = [
      ['ctrl+b', () => window.__vlmt.editor().text() === '****'],
      ['ctrl+f', () => !!document.activeElement.closest('.cm-search')],
    ];
    for (const [chord, done] of cases) {
      await press(app, 'ctrl+3');
      await app.waitFor(() => document.body.classList.contains('mode-preview'));
      await press(app, chord);
      await app.waitFor(done);
      assert.deepEqual(await mode(), [['mode-split'], 'split'], chord);
    }

    // Undo and redo in the search field belong to the field; the document keeps its text.
    await typeText(app, 'abc');
    await app.waitFor(() => document.activeElement.value === 'abc');
    await press(app, 'ctrl+z');
    await app.waitFor(() => document.activeElement.value === '');
    await press(app, 'ctrl+shift+z');
    await app.waitFor(() => document.activeElement.value === 'abc');
    assert.equal(await app.exec(() => window.__vlmt.editor().text()), '****');
    await press(app, 'Escape');

    // A control with data-cmd inside the rendered document is only content. (The renderer keeps no such
    // attribute, so the control is put there directly.)
    await rendered(app);
    await app.exec(() => {
      const button = document.createElement('button');
      button.dataset.cmd = 'theme';
      button.textContent = 'тема';
      button.id = 'e2e-in-preview';
      document.getElementById('app-preview').append(button);
    });
    let count = await commandCount(app);
    await click(app, '#e2e-in-preview');
    await sleep(400);
    assert.equal(await commandCount(app), count);
    assert.equal(await app.exec(() => window.__vlmt.ui.settings.theme), 'auto');

    // A command that throws: an error toast for 4 s, and it still counts.
    await app.exec(() => {
      window.__vlmt.editor().wrap = () => { throw new Error('сбой форматирования'); };
    });
    count = await commandCount(app);
    await press(app, 'ctrl+i');
    await commandsAfter(app, count);
    assert.equal(await commandCount(app), count + 1);
    const failed = await app.waitFor(() => window.__e2eToasts.find((t) => t.outAt));
    assert.deepEqual([failed.text, failed.error], ['сбой форматирования', true]);
    assert.ok(Math.abs(failed.outAt - failed.shownAt - 4000) < 250, `${failed.outAt - failed.shownAt} ms`);
    assert.equal((await toastsSeen(app)).length, 1);
    assert.equal(await app.exec(() => window.__vlmt.editor().text()), '****');
  }));
