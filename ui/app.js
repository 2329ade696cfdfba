// The page's controller: view state, interface utilities, settings, the command table, the document
// workflow, rendering and synchronised scrolling, the status bar, the folder list and drops.
import * as L from "./logic.js";
import { Editor } from "./editor.js";
import { Preview, Reveal } from "./preview.js";

const shell = window.__shell;
const appWindow = shell?.window;

const UNTITLED = Object.freeze({ path: null, name: "Без названия", dir: "", eol: "lf", mixed: false, bom: false, hash: null });

const ui = {
  settings: null,
  mac: true,
  open: false,
  file: { ...UNTITLED },
  savedDoc: null,
  diskText: null,
  diskGone: false,
  dirty: false,
  renderedDoc: null,
  driver: "editor",
  syncPause: 0,
  outline: [],
};

let editor = null;
let preview = null;
const renderQueue = new L.Latest();
const checkQueue = new L.Latest();
let renderTimer = 0, draftTimer = 0, statsTimer = 0, settingsTimer = 0, markTimer = 0;
let renderWaiters = [];
let modalChain = Promise.resolve();
let syncFrame = 0, outlineFrame = 0;
let filesRequest = 0;

// The text of an editor document value, made once per value: renders, drafts and statistics of the same
// value share it (on a large document each copy costs tens of milliseconds).
const texts = new WeakMap();
function textOf(doc) {
  let text = texts.get(doc);
  if (text === undefined) {
    text = doc.toString();
    texts.set(doc, text);
  }
  return text;
}

// --- Utilities ----------------------------------------------------------------------------------

const $ = (name) => document.getElementById("app-" + name);

const SVG = "http://www.w3.org/2000/svg";

function icon(name) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "i");
  const use = document.createElementNS(SVG, "use");
  use.setAttribute("href", "#i-" + name);
  svg.append(use);
  return svg;
}

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) if (child !== null && child !== undefined && child !== "") node.append(child);
  return node;
}

function errText(error) {
  if (typeof error === "string") return error;
  if (error && error.message) return error.message;
  return String(error);
}

function toast(text, kind = "", duration = 2600) {
  const node = el("div", { class: kind ? "toast " + kind : "toast" },
    [icon(kind === "error" ? "x" : "check"), el("span", { text })]);
  $("toasts").append(node);
  setTimeout(() => {
    node.classList.add("out");
    setTimeout(() => node.remove(), 300);
  }, duration);
}

const modalOpen = () => !$("modal").hidden;

// One dialog at a time: a dialog asked for while another shows waits for its answer.
// `options` may be a function, asked when the dialog's turn comes: answering null shows nothing and
// resolves with null (the question has gone away while an earlier dialog was showing).
function modal(options) {
  const turn = modalChain.then(() => {
    const now = typeof options === "function" ? options() : options;
    return now ? showModal(now) : null;
  });
  modalChain = turn.catch(() => {});
  return turn;
}

function showModal({ title, text = "", buttons, cancel = "cancel" }) {
  return new Promise((resolve) => {
    const back = $("modal");
    const row = $("modal-actions");
    $("modal-title").textContent = title;
    $("modal-text").textContent = text;
    row.replaceChildren();
    // The focus goes back where it was (the editor, mostly): a hidden button would swallow the typing.
    const before = document.activeElement;
    let answered = false;
    const answer = (id) => {
      if (answered) return;
      answered = true;
      back.hidden = true;
      document.removeEventListener("keydown", onKey, true);
      const now = document.activeElement;
      if (before?.isConnected && before !== document.body && !back.contains(before) &&
          (!now || now === document.body || back.contains(now))) {
        before.focus({ preventScroll: true });
      }
      resolve(id);
    };
    const ids = new Map();
    for (const b of buttons) {
      if (b.spacer) {
        row.append(el("span", { class: "spacer" }));
        continue;
      }
      const button = el("button", { class: b.kind ? "btn " + b.kind : "btn", type: "button", "data-id": b.id, text: b.label,
        onclick: () => answer(b.id) });
      ids.set(button, b);
      row.append(button);
    }
    const all = [...ids.keys()];
    const primary = all.find((button) => ids.get(button).kind === "primary");
    function onKey(e) {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        answer(cancel);
      } else if (e.key === "Enter" && !e.isComposing && e.keyCode !== 229) {
        e.preventDefault();
        e.stopPropagation();
        const focused = ids.has(document.activeElement) ? document.activeElement : null;
        const chosen = focused ?? primary;
        answer(chosen ? ids.get(chosen).id : cancel);
      }
    }
    document.addEventListener("keydown", onKey, true);
    back.hidden = false;
    (primary ?? all[0])?.focus();
  });
}

function dropBanner(id) {
  for (const node of $("banners").querySelectorAll(".banner")) if (node.dataset.banner === id) node.remove();
}

function banner(id, { text, kind = "", actions = [] }) {
  dropBanner(id);
  const buttons = actions.map((a) => el("button", {
    class: a.primary ? "btn primary" : "btn",
    type: "button",
    text: a.label,
    onclick: () => Promise.resolve().then(a.run).catch((e) => console.error(id, e)),
  }));
  $("banners").append(el("div", { class: kind ? "banner " + kind : "banner", "data-banner": id },
    [el("span", { class: "banner-text", text }), ...buttons]));
}

const call = (cmd, args) => shell.invoke(cmd, args);

// Window requests whose failure changes nothing for the user.
function quietly(request) {
  try {
    Promise.resolve(request()).catch(() => {});
  } catch {}
}

// --- Settings -----------------------------------------------------------------------------------

function saveSettings() {
  clearTimeout(settingsTimer);
  settingsTimer = setTimeout(() => {
    call("save_settings", { settings: ui.settings }).catch(() => {});
  }, 300);
}

const THEME_NAMES = { auto: "как в системе", light: "светлая", dark: "тёмная" };
const THEME_ICONS = { dark: "moon", light: "sun" };

function applyTheme() {
  const { theme } = ui.settings;
  const fixed = theme === "light" || theme === "dark";
  if (fixed) document.documentElement.setAttribute("data-theme", theme);
  else document.documentElement.removeAttribute("data-theme");
  const button = $("btn-theme");
  button.replaceChildren(icon(THEME_ICONS[theme] ?? "auto"));
  button.title = "Тема: " + (THEME_NAMES[fixed ? theme : "auto"]) + " (" + L.chordLabel("theme", ui.mac) + ")";
  quietly(() => appWindow.setTheme(fixed ? theme : null));
}

const dropMap = () => { if (preview) preview.map = null; };
const remeasure = () => editor?.view.requestMeasure();

function applyZoom() {
  const size = ui.settings.fontSize;
  const root = document.documentElement.style;
  root.setProperty("--editor-font", size + "px");
  root.setProperty("--preview-font", size + 1 + "px");
  remeasure();
  dropMap();
}

function applySplit() {
  document.documentElement.style.setProperty("--split", ui.settings.split * 100 + "%");
}

function currentLine() {
  if (!editor || !ui.open) return null;
  return ui.settings.mode === "preview" ? preview.topLine() : editor.topLine();
}

function setMode(mode, save = true) {
  const line = currentLine();
  const body = document.body.classList;
  body.remove("mode-edit", "mode-split", "mode-preview");
  body.add("mode-" + mode);
  for (const b of $("modes").querySelectorAll("[data-mode]")) b.classList.toggle("on", b.dataset.mode === mode);
  ui.settings.mode = mode;
  if (editor) {
    remeasure();
    dropMap();
    requestAnimationFrame(() => {
      if (line === null || !ui.open) return;
      pauseSync(120);
      if (mode !== "preview") editor.scrollToLine(line);
      if (mode !== "edit") preview.scroller.scrollTop = preview.scrollTopForLine(line);
    });
  }
  if (save) saveSettings();
}

function setSidebar(shown, save = true) {
  document.body.classList.toggle("sidebar-hidden", !shown);
  $("btn-sidebar").classList.toggle("on", shown);
  ui.settings.sidebar = shown;
  setTimeout(() => {
    remeasure();
    dropMap();
  }, 250);
  if (save) saveSettings();
}

function setSideTab(tab, save = true) {
  ui.settings.sidebarTab = tab;
  for (const b of document.querySelectorAll(".side-tabs [data-tab]")) b.classList.toggle("on", b.dataset.tab === tab);
  $("outline").hidden = tab !== "outline";
  $("files").hidden = tab !== "files";
  if (tab === "files") refreshFiles();
  if (save) saveSettings();
}

function setSync(on) {
  ui.settings.syncScroll = on;
  $("st-sync").classList.toggle("on", on);
  saveSettings();
  if (on) requestAnimationFrame(() => syncFrom("editor"));
}

function zoom(step) {
  const size = step === 0 ? 15 : ui.settings.fontSize + step;
  ui.settings.fontSize = Math.min(26, Math.max(11, size));
  applyZoom();
  saveSettings();
}

// --- Commands -----------------------------------------------------------------------------------

// Commands that work on the text need the editor: nothing without a document, and preview mode
// gives way to the split view first.
function needEditor() {
  if (!ui.open) return false;
  if (ui.settings.mode === "preview") setMode("split");
  return true;
}

const withEditor = (action) => () => {
  if (needEditor()) return action();
};

// A focused field of the page (the editor's search fields included), not the editor's text.
function plainInput() {
  const active = document.activeElement;
  if (!active || (active.tagName !== "INPUT" && active.tagName !== "TEXTAREA")) return null;
  return active.closest(".cm-content") ? null : active;
}

function selectAllHere() {
  const input = plainInput();
  if (input) {
    input.select();
    return;
  }
  if (!ui.open) return;
  const selection = document.getSelection();
  const article = preview.article;
  const inPreview = selection.rangeCount > 0 && article.contains(selection.getRangeAt(0).startContainer);
  if (ui.settings.mode === "preview" || (inPreview && !editor.view.hasFocus)) {
    const range = document.createRange();
    range.selectNodeContents(article);
    selection.removeAllRanges();
    selection.addRange(range);
    return;
  }
  editor.selectAll();
  editor.focus();
}

const THEMES = ["auto", "light", "dark"];

const COMMANDS = {
  "new": () => newDocument(),
  "open": () => openDialog(),
  "save": () => save(),
  "save-as": () => saveAs(),
  "export": () => exportHtml(),
  "print": () => print(),
  "close": () => call("close_window"),
  "quit": () => requestQuit(),
  "undo": () => {
    if (plainInput()) document.execCommand("undo");
    else if (ui.open) editor.undo();
  },
  "redo": () => {
    if (plainInput()) document.execCommand("redo");
    else if (ui.open) editor.redo();
  },
  "select-all": () => selectAllHere(),
  "find": withEditor(() => editor.find()),
  "replace": withEditor(() => editor.find(true)),
  "find-next": withEditor(() => editor.findNext()),
  "find-prev": withEditor(() => editor.findPrev()),
  "bold": withEditor(() => editor.wrap("**")),
  "italic": withEditor(() => editor.wrap("*")),
  "strike": withEditor(() => editor.wrap("~~")),
  "code": withEditor(() => editor.wrap("`")),
  "link": withEditor(() => editor.link()),
  "codeblock": withEditor(() => editor.codeBlock()),
  "table": withEditor(() => editor.table()),
  "hr": withEditor(() => editor.hr()),
  "image": () => insertImage(),
  "sidebar": () => setSidebar(!ui.settings.sidebar),
  "sync-scroll": () => setSync(!ui.settings.syncScroll),
  "theme": () => {
    const i = THEMES.indexOf(ui.settings.theme);
    ui.settings.theme = i < 0 ? "auto" : THEMES[(i + 1) % THEMES.length];
    applyTheme();
    saveSettings();
  },
  "zoom-in": () => zoom(1),
  "zoom-out": () => zoom(-1),
  "zoom-reset": () => zoom(0),
};
for (const kind of ["h1", "h2", "h3", "paragraph", "ul", "ol", "task", "quote"]) {
  COMMANDS[kind] = withEditor(() => editor.lines(kind));
}
for (const mode of ["edit", "split", "preview"]) {
  COMMANDS["mode-" + mode] = () => {
    if (ui.open) setMode(mode);
  };
}

const WHILE_MODAL = new Set(["undo", "redo", "select-all"]);

// Chords that only the native menu carries (the editor gives them up to it): off macOS the menu shows them
// without binding them, so the page runs them itself.
const MENU_CHORDS = { "Mod+KeyA": "select-all" };

async function run(id) {
  if (typeof id !== "string" || !Object.hasOwn(COMMANDS, id)) return;
  if (modalOpen() && !WHILE_MODAL.has(id)) return;
  try {
    await COMMANDS[id]();
  } catch (e) {
    console.error(id, e);
    toast(errText(e), "error", 4000);
  }
  window.__vlmtCommands = (window.__vlmtCommands || 0) + 1;
}

// --- Wiring -------------------------------------------------------------------------------------

function wireUi() {
  // These buttons must not take the focus (and the selection) away from the editor.
  document.addEventListener("mousedown", (e) => {
    if (e.target.closest?.("#app-format-bar button, .titlebar button, #app-st-sync")) e.preventDefault();
  });
  document.addEventListener("click", (e) => {
    const target = e.target.closest?.("[data-cmd]");
    if (target && !preview.article.contains(target)) run(target.dataset.cmd);
  });
  for (const tab of document.querySelectorAll(".side-tabs [data-tab]")) {
    tab.addEventListener("click", () => setSideTab(tab.dataset.tab));
  }

  const theme = $("btn-theme");
  for (const node of document.querySelectorAll("[data-cmd][title]")) {
    if (node === theme) continue;
    const label = L.chordLabel(node.dataset.cmd, ui.mac);
    if (label) node.title += " (" + label + ")";
  }
  for (const kbd of document.querySelectorAll("kbd[data-kbd]")) kbd.textContent = L.chordLabel(kbd.dataset.kbd, ui.mac);
  for (const b of $("modes").querySelectorAll("[data-mode]")) b.title = L.chordLabel(b.dataset.cmd, ui.mac);

  for (const [pane, name] of [[$("editor-pane"), "editor"], [$("preview-pane"), "preview"]]) {
    for (const type of ["wheel", "pointerdown", "keydown", "touchstart"]) {
      pane.addEventListener(type, () => { ui.driver = name; }, { capture: true, passive: true });
    }
  }

  preview.scroller.addEventListener("scroll", () => onScroll("preview"), { passive: true });
  preview.article.addEventListener("click", onPreviewClick);
  preview.article.addEventListener("auxclick", (e) => {
    if (e.target.closest?.("a")) e.preventDefault();
  });

  wireDivider();

  if (!ui.mac) {
    document.addEventListener("keydown", (e) => {
      const id = L.commandFor(e, ui.mac) ?? MENU_CHORDS[L.chordOf(e, ui.mac)];
      if (!id) return;
      // Undo and redo are not left to a focused field: this web view has no key binding for them, and
      // the commands themselves undo inside the field (plainInput) rather than in the document.
      e.preventDefault();
      e.stopPropagation();
      run(id);
    }, true);
  }

  window.addEventListener("resize", dropMap);
}

function wireDivider() {
  const divider = $("divider");
  divider.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    divider.setPointerCapture(e.pointerId);
    divider.classList.add("drag");
    document.body.classList.add("resizing");
    const box = $("workspace").getBoundingClientRect();
    const side = ui.settings.sidebar ? $("sidebar").getBoundingClientRect().width : 0;
    const move = (ev) => {
      const split = (ev.clientX - box.left - side) / (box.width - side);
      if (!Number.isFinite(split)) return;
      ui.settings.split = Math.min(0.8, Math.max(0.2, split));
      applySplit();
    };
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      divider.removeEventListener("pointermove", move);
      divider.removeEventListener("pointerup", end);
      divider.removeEventListener("pointercancel", end);
      divider.removeEventListener("lostpointercapture", end);
      divider.classList.remove("drag");
      document.body.classList.remove("resizing");
      remeasure();
      dropMap();
      saveSettings();
    };
    divider.addEventListener("pointermove", move);
    divider.addEventListener("pointerup", end);
    divider.addEventListener("pointercancel", end);
    divider.addEventListener("lostpointercapture", end);
  });
  divider.addEventListener("dblclick", () => {
    ui.settings.split = 0.5;
    applySplit();
    saveSettings();
  });
}

// --- Document state -----------------------------------------------------------------------------

function updateTitle() {
  const name = $("doc-name");
  name.textContent = ui.open ? ui.file.name : "Vellumetra";
  name.classList.toggle("untitled", ui.open && !ui.file.path);
  name.title = ui.open ? ui.file.path ?? "" : "";
  $("dirty").hidden = !ui.dirty;
  const title = ui.open ? ui.file.name + (ui.dirty ? " — изменён" : "") : "Vellumetra";
  document.title = title;
  quietly(() => appWindow.setTitle(title));
}

function updateDirty() {
  const dirty = ui.open && (ui.diskGone || ui.savedDoc === null || !editor.doc.eq(ui.savedDoc));
  if (dirty !== ui.dirty) {
    ui.dirty = dirty;
    call("set_dirty", { dirty }).catch(() => {});
    updateTitle();
  }
  clearTimeout(draftTimer);
  // A failed draft is not the user's to act on (the next change tries again); its text is kept for the drills.
  if (ui.dirty) draftTimer = setTimeout(() => writeDraft().catch((e) => { ui.draftError = errText(e); }), 1000);
}

async function writeDraft() {
  if (!ui.dirty) return;
  const { path, eol, bom, hash } = ui.file;
  await call("update_draft", {
    draft: { path, text: textOf(editor.doc), eol, bom, diskHash: path ? hash : null, savedAt: 0 },
  });
}

function showDocument(shown) {
  ui.open = shown;
  document.body.classList.toggle("no-doc", !shown);
  if (!shown) renderRecent();
  updateTitle();
  if (shown) requestAnimationFrame(remeasure);
}

function pushRecent(path) {
  ui.settings.recent = [path, ...ui.settings.recent.filter((p) => p !== path)].slice(0, 12);
}

function forgetRecent(path) {
  ui.settings.recent = ui.settings.recent.filter((p) => p !== path);
  call("forget_recent", { path }).catch(() => {});
  renderRecent();
}

function loadText(text, fields = {}) {
  ui.file = { ...UNTITLED, ...fields };
  editor.load(text);
  ui.savedDoc = editor.doc;
  ui.diskText = fields.path ? text : null;
  ui.diskGone = false;
  dropBanner("disk");
  preview.clear();
  preview.scroller.scrollTop = 0;
  ui.renderedDoc = null;
  showDocument(true);
  updateDirty();
  updateTitle();
  updateStatus();
  renderNow();
  refreshFiles();
  if (ui.settings.mode !== "preview") editor.focus();
}

async function confirmDiscard() {
  if (!ui.dirty) return true;
  const choice = await modal(() => (!ui.dirty ? null : {
    title: "Сохранить изменения в «" + ui.file.name + "»?",
    text: ui.diskGone ? "Файла на диске больше нет — без сохранения текст пропадёт." : "Если не сохранить, изменения пропадут.",
    buttons: [
      { id: "discard", label: "Не сохранять", kind: "danger" },
      { spacer: true },
      { id: "cancel", label: "Отмена" },
      { id: "save", label: "Сохранить", kind: "primary" },
    ],
  }));
  if (choice === null) return true;
  if (choice === "save") return save();
  return choice === "discard";
}

async function newDocument() {
  if (!(await confirmDiscard())) return;
  call("unwatch").catch(() => {});
  loadText("");
}

async function openPath(path, fragment) {
  if (ui.open && ui.file.path === path) {
    if (fragment) scrollToAnchor(fragment);
    return;
  }
  if (!(await confirmDiscard())) return;
  let answer;
  try {
    answer = await call("open_file", { path });
  } catch (e) {
    const error = errText(e);
    toast("Не удалось открыть «" + L.basename(path) + "»: " + error, "error", 4500);
    if (ui.settings.recent.includes(path) && error.includes("не найден")) forgetRecent(path);
    return;
  }
  loadFile(answer);
  if (fragment) {
    // The anchor exists only once the preview shows the new document, and a long one takes longer to
    // render than any fixed pause; the pause is counted from then. Typing before that cancels the jump.
    const loaded = editor.doc;
    const whenShown = () => {
      if (ui.renderedDoc === loaded) setTimeout(() => scrollToAnchor(fragment), 150);
      else if (editor.doc === loaded) renderWaiters.push(whenShown);
    };
    renderWaiters.push(whenShown);
  }
}

// Opens from a control of the page rather than through `run`: a failure still reaches the user.
function openFrom(path, fragment) {
  openPath(path, fragment).catch((e) => {
    console.error("open", e);
    toast(errText(e), "error", 4000);
  });
}

function loadFile(answer) {
  const { path, name, dir, eol, mixed, bom, hash } = answer;
  loadText(answer.text, { path, name, dir, eol, mixed, bom, hash });
  pushRecent(path);
  if (mixed) toast("В файле разные концы строк — при сохранении станут " + (eol === "crlf" ? "CRLF" : "LF"), "", 4000);
}

async function openDialog() {
  const path = await call("open_dialog", { dir: ui.file.dir || null });
  if (path) await openPath(path);
}

async function save() {
  if (!ui.open) return false;
  if (!ui.file.path) return saveAs();
  return writeTo(ui.file.path);
}

// Characters that file systems refuse, with the blanks around them, become one blank.
const UNSAFE_NAME = /\s*[\\/:*?"<>|][\\/:*?"<>|\s]*/g;

function suggestedName() {
  if (ui.file.path) return ui.file.name;
  const entry = ui.outline.find((e) => e.level === 1) ?? ui.outline[0];
  const name = (entry ? entry.text : "").replace(UNSAFE_NAME, " ").trim().slice(0, 80);
  return (name || "Без названия") + ".md";
}

async function saveAs() {
  if (!ui.open) return false;
  const path = await call("save_dialog", { name: suggestedName(), dir: ui.file.dir || null, export: false });
  if (!path) return false;
  return writeTo(path);
}

async function writeTo(path) {
  // What is typed while the save is on its way stays unsaved.
  const snapshot = editor.doc;
  const text = textOf(snapshot);
  const file = ui.file;
  let answer;
  try {
    answer = await call("save_file", { path, text, eol: file.eol, bom: file.bom });
  } catch (e) {
    const choice = await modal({
      title: "Не удалось сохранить",
      text: L.basename(path) + ": " + errText(e),
      buttons: [{ id: "cancel", label: "Закрыть" }, { id: "as", label: "Сохранить как…", kind: "primary" }],
    });
    return choice === "as" ? saveAs() : false;
  }
  // Another document was made current while the save was on its way: the answer is not about it.
  if (ui.file !== file) return true;
  const moved = answer.dir !== ui.file.dir;
  Object.assign(ui.file, { path: answer.path, name: answer.name, dir: answer.dir, hash: answer.hash, mixed: false });
  ui.savedDoc = snapshot;
  ui.diskText = text;
  ui.diskGone = false;
  dropBanner("disk");
  pushRecent(answer.path);
  updateDirty();
  updateTitle();
  updateStatus();
  toast("Сохранено");
  if (moved) {
    // Relative image paths now resolve against the new folder.
    renderNow();
    refreshFiles();
  }
  return true;
}

async function exportHtml() {
  if (!ui.open) return;
  const name = suggestedName().replace(/\.[^.]*$/, "") + ".html";
  const dir = ui.file.dir || null;
  const path = await call("save_dialog", { name, dir, export: true });
  if (!path) return;
  try {
    await call("export_html", { path, text: editor.text(), title: name.slice(0, -".html".length), dir });
    toast("HTML сохранён: " + L.basename(path));
  } catch (e) {
    toast("Не удалось экспортировать: " + errText(e), "error", 4500);
  }
}

async function print() {
  if (!ui.open) return;
  clearTimeout(renderTimer);
  await renderNow();
  // The printout holds the whole document, also the blocks still waiting to be parsed or laid out.
  preview.settle();
  try {
    await call("print");
  } catch (e) {
    toast("Печать недоступна: " + errText(e), "error");
  }
}

// --- Outside changes ----------------------------------------------------------------------------

function onFileChanged(path) {
  if (!ui.open || ui.file.path !== path) return;
  checkQueue.run(
    () => call("read_file", { path }).then((ok) => ({ ok }), (e) => ({ error: errText(e) })),
    (outcome) => applyCheck(path, outcome),
  );
}

function applyCheck(path, outcome) {
  if (!ui.open || ui.file.path !== path) return;
  const dirty = ui.dirty;
  const wasGone = ui.diskGone;
  if ("error" in outcome) {
    if (!outcome.error.includes("не найден") || wasGone) return;
    ui.diskGone = true;
    updateDirty();
    banner("disk", {
      text: "Файл «" + ui.file.name + "» удалён или перемещён. Текст остался в редакторе — сохраните его, чтобы не потерять.",
      actions: [{ label: "Сохранить", primary: true, run: save }],
    });
    return;
  }
  const disk = outcome.ok;
  ui.diskGone = false;
  if (disk.text === ui.diskText) {
    // A conflict banner would offer to load a disk text that is no longer there.
    dropBanner("disk");
    updateDirty();
    return;
  }
  if (!dirty || editor.text() === disk.text) {
    reloadFrom(disk);
    if (!wasGone) toast("Файл обновлён с диска");
    return;
  }
  banner("disk", {
    text: "Файл «" + ui.file.name + "» изменён на диске, а у вас есть несохранённые правки.",
    actions: [
      {
        label: "Оставить мою версию",
        run: () => {
          ui.diskText = disk.text;
          ui.file.hash = disk.hash;
          dropBanner("disk");
          updateDirty();
        },
      },
      { label: "Загрузить с диска", primary: true, run: () => reloadFrom(disk) },
    ],
  });
}

function reloadFrom(disk) {
  dropBanner("disk");
  if (editor.text() !== disk.text) editor.replaceAll(disk.text);
  ui.savedDoc = editor.doc;
  ui.diskText = disk.text;
  Object.assign(ui.file, { eol: disk.eol, bom: disk.bom, mixed: disk.mixed, hash: disk.hash });
  updateDirty();
  updateStatus();
  scheduleRender();
}

// --- Welcome screen, handed-over documents, drafts, quitting ---------------------------------

function renderRecent() {
  const list = $("recent");
  list.replaceChildren();
  const recent = ui.settings.recent;
  $("recent-wrap").hidden = recent.length === 0;
  for (const path of recent.slice(0, 8)) {
    const remove = el("button", {
      class: "icon-btn r-x",
      type: "button",
      title: "Убрать из списка",
      onclick: (e) => {
        e.stopPropagation();
        forgetRecent(path);
      },
    }, [icon("x")]);
    list.append(el("li", { title: path, onclick: () => openFrom(path) }, [
      icon("doc"),
      el("span", { class: "r-name", text: L.basename(path) }),
      el("span", { class: "r-dir", text: "\u200e" + L.dirname(path) + "\u200e" }),
      remove,
    ]));
  }
}

async function takePending() {
  const paths = await call("take_pending");
  const documents = paths.filter((p) => !L.IMAGE_EXT.test(p));
  if (documents.length) await openPath(documents[documents.length - 1]);
}

const WHEN = new Intl.DateTimeFormat("ru-RU", { day: "numeric", month: "long", hour: "2-digit", minute: "2-digit" });

function offerRecovery(offered) {
  const id = "recovery-" + offered.id;
  const { draft } = offered;
  const what = draft.path ? "в «" + L.basename(draft.path) + "»" : "в безымянном документе";
  let text = "Найдены несохранённые изменения " + what + " (" + WHEN.format(new Date(draft.savedAt * 1000)) + ").";
  if (offered.diskChanged && draft.path) text += " Файл на диске с тех пор изменился.";
  banner(id, {
    kind: "info",
    text,
    actions: [
      {
        label: "Отбросить",
        run: () => {
          dropBanner(id);
          call("discard_draft", { id: offered.id }).catch(() => {});
        },
      },
      { label: "Восстановить", primary: true, run: () => restore(offered, id) },
    ],
  });
}

// Restores run one after another: each ends by writing its text as the current draft, which must not
// happen over a document that another restore has made current meanwhile.
let restoring = Promise.resolve();
function restore(offered, bannerId) {
  const turn = restoring.then(() => restoreNow(offered, bannerId));
  restoring = turn.catch(() => {});
  return turn;
}

async function restoreNow(offered, bannerId) {
  if (!(await confirmDiscard())) return;
  dropBanner(bannerId);
  const { draft } = offered;
  if (draft.path) {
    try {
      loadFile(await call("open_file", { path: draft.path }));
    } catch {
      loadText("", {
        path: draft.path, name: L.basename(draft.path), dir: L.dirname(draft.path), eol: draft.eol, bom: draft.bom,
      });
      ui.savedDoc = editor.doc;
      ui.diskGone = true;
    }
  } else {
    loadText("");
  }
  ui.file.eol = draft.eol;
  ui.file.bom = draft.bom;
  // One undoable edit: undo goes back to the text on disk.
  editor.replaceAll(draft.text);
  updateDirty();
  updateStatus();
  scheduleRender();
  toast("Изменения восстановлены — не забудьте сохранить");
  // The native side keeps a draft only while it knows the document is dirty, and the offered file
  // goes only once the restored text is safe as the current draft.
  try {
    await call("set_dirty", { dirty: ui.dirty });
    clearTimeout(draftTimer);
    await writeDraft();
    await call("discard_draft", { id: offered.id });
  } catch (e) {
    console.warn("restore", e);
  }
}

async function requestQuit() {
  if (await confirmDiscard()) await call("quit");
}

// --- Rendering ----------------------------------------------------------------------------------

function scheduleRender() {
  clearTimeout(renderTimer);
  renderTimer = setTimeout(renderNow, L.renderDelay(editor.doc.length));
}

function renderNow() {
  clearTimeout(renderTimer);
  const snapshot = editor.doc;
  const dir = ui.file.dir || null;
  const { remoteImages } = ui.settings;
  const applied = new Promise((resolve) => renderWaiters.push(resolve));
  // The text is taken only when the request runs: a request replaced while waiting costs nothing.
  renderQueue.run(() => call("render", { req: { text: textOf(snapshot), dir, remoteImages } }), function (html, error) {
    try {
      if (arguments.length > 1) console.error("render", error);
      else {
        preview.update(html);
        ui.renderedDoc = snapshot;
        afterRender();
      }
    } catch (e) {
      console.error("render", e);
    } finally {
      const waiting = renderWaiters;
      renderWaiters = [];
      for (const resolve of waiting) resolve();
    }
  });
  return applied;
}

function afterRender() {
  buildOutline();
  const { settings } = ui;
  if (settings.syncScroll && settings.mode === "split" && ui.driver === "editor") syncFrom("editor");
}

function decorate(node) {
  const blocks = node.tagName === "PRE" ? [node] : node.querySelectorAll("pre");
  for (const pre of blocks) addCopyButton(pre);
  for (const box of node.querySelectorAll(".task-list-item-checkbox")) {
    box.disabled = false;
    box.title = "Отметить";
  }
  const images = node.tagName === "IMG" ? [node] : node.querySelectorAll("img");
  for (const img of images) img.addEventListener("error", () => img.classList.add("broken"), { once: true });
}

function addCopyButton(pre) {
  const code = pre.querySelector("code");
  // Taken before the button joins the block, so its label is never part of the copied text.
  const text = code ? null : pre.textContent;
  const label = el("span", { text: "Копировать" });
  const button = el("button", { class: "copy-btn", type: "button", title: "Копировать код" }, [icon("copy"), label]);
  button.addEventListener("click", async (e) => {
    e.stopPropagation();
    const copied = await copyText(code ? code.textContent : text);
    button.classList.toggle("done", copied);
    label.textContent = copied ? "Скопировано" : "Не удалось";
    setTimeout(() => {
      button.classList.remove("done");
      label.textContent = "Копировать";
    }, 1500);
  });
  pre.append(button);
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {}
  const area = el("textarea");
  area.style.cssText = "position:fixed;left:0;top:0;opacity:0";
  area.value = text;
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch {}
  area.remove();
  return copied;
}

// What an outline button shows, so that a rebuild keeps the buttons that would come out the same: a
// large list costs far more to lay out again than to compare.
const outlineShown = new WeakMap();
// Rows of a long outline are laid out a few at a time, as the preview's blocks are.
let outlineReveal = null;

// Rows made per step: a long outline is made a part at a time, between which the window answers.
const OUTLINE_STEP = 10000;
let outlineJob = 0;

function buildOutline() {
  clearTimeout(outlineJob);
  outlineJob = 0;
  ui.outline = preview.outline();
  const list = $("outline");
  // The document's own blocks are shown first: the two would otherwise take turns, and each turn
  // costs the window a frame.
  outlineReveal ??= new Reveal(list, { after: preview.reveal });
  if (!ui.outline.length) {
    outlineReveal.drop();
    list.replaceChildren(el("div", { class: "side-empty", text: "Заголовков пока нет. Строка, начинающаяся с «# », станет первым." }));
  } else {
    const min = ui.outline.reduce((m, e) => Math.min(m, e.level), 6);
    const want = ui.outline.map((entry) => ["side-item lvl-" + (entry.level - min + 1), entry.text]);
    const have = [...list.children];
    const same = (button, [cls, text]) => {
      const shown = outlineShown.get(button);
      return shown !== undefined && shown[0] === cls && shown[1] === text;
    };
    const max = Math.min(have.length, want.length);
    let head = 0;
    while (head < max && same(have[head], want[head])) head++;
    let tail = 0;
    while (tail < max - head && same(have[have.length - 1 - tail], want[want.length - 1 - tail])) tail++;
    for (let i = head; i < have.length - tail; i++) have[i].remove();
    const before = tail > 0 ? have[have.length - tail] : null;
    addOutlineRows(list, want, head, want.length - tail, before);
  }
  markOutline();
}

// Makes the rows of want[from, to) before `before`, the first OUTLINE_STEP now and the rest in later
// steps. A rebuild meanwhile cancels the rest: the rows made so far are what it compares with.
function addOutlineRows(list, want, from, to, before) {
  const end = Math.min(to, from + OUTLINE_STEP);
  const batch = document.createDocumentFragment();
  for (let i = from; i < end; i++) {
    const [cls, text] = want[i];
    const button = el("button", {
      class: cls,
      type: "button",
      title: text,
      // The entry is looked up when clicked: kept buttons outlive the entries they were made for.
      onclick: () => {
        const entry = ui.outline[Number(button.dataset.i)];
        if (entry) jumpToLine(entry.line, entry.el);
      },
    }, [el("span", { text })]);
    outlineShown.set(button, want[i]);
    batch.appendChild(button);
  }
  // Rows of a later step come after rows that still wait to be shown: they wait too.
  outlineReveal.hold(batch.children, outlineReveal.pending ? 0 : undefined);
  list.insertBefore(batch, before);
  const buttons = list.children;
  for (let i = from; i < buttons.length; i++) buttons[i].dataset.i = i;
  if (end < to) {
    outlineJob = setTimeout(() => {
      outlineJob = 0;
      addOutlineRows(list, want, end, to, before);
      if (!outlineJob) markOutline();
    }, 0);
  }
}

function markOutline() {
  const line = currentLine();
  let active = -1;
  if (line !== null) ui.outline.forEach((e, i) => { if (e.line <= line + 0.5) active = i; });
  const list = $("outline");
  const items = list.querySelectorAll(".side-item");
  items.forEach((item, i) => item.classList.toggle("on", i === active));
  if (active < 0) return;
  // Geometry is read in the next frame, whose layout runs anyway: read now, after a render, it would
  // lay the whole preview out at once. The list is scrolled by hand: the engine's own scrollIntoView
  // takes far longer in a large page than the two boxes it needs.
  const item = items[active];
  // Its row may not be made yet.
  if (!item) return;
  outlineReveal?.through(item);
  cancelAnimationFrame(outlineFrame);
  outlineFrame = requestAnimationFrame(() => {
    if (!item.isConnected) return;
    const view = list.getBoundingClientRect();
    const box = item.getBoundingClientRect();
    const top = view.top + list.clientTop;
    const bottom = top + list.clientHeight;
    if (box.top < top) list.scrollTop -= top - box.top;
    else if (box.bottom > bottom) list.scrollTop += Math.min(box.bottom - bottom, box.top - top);
  });
}

function jumpToLine(line, target) {
  pauseSync(700);
  const { mode } = ui.settings;
  if (mode !== "preview") {
    editor.gotoLine(line, false);
    editor.scrollToLine(line, true);
  }
  if (mode !== "edit") {
    const scroller = preview.scroller;
    if (target) preview.reveal.through(target);
    const top = target
      ? target.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop - 16
      : preview.scrollTopForLine(line);
    scroller.scrollTo({ top, behavior: "smooth" });
  }
  setTimeout(markOutline, 450);
}

function scrollToAnchor(id) {
  if (!id) {
    jumpToLine(1);
    return;
  }
  const target = document.getElementById(L.ID_PREFIX + id);
  if (!target || !preview.article.contains(target)) return;
  const holder = target.closest("[data-sourcepos]");
  const pos = holder && preview.article.contains(holder) ? L.parseSourcepos(holder.getAttribute("data-sourcepos")) : null;
  if (ui.settings.mode === "edit" && pos) {
    editor.gotoLine(pos.start);
    return;
  }
  jumpToLine(pos ? pos.start : 1, target);
}

// --- Synchronised scrolling ---------------------------------------------------------------------

function pauseSync(ms = 120) {
  ui.syncPause = performance.now() + ms;
  // A frame asked for before the pause would still move the other pane.
  cancelAnimationFrame(syncFrame);
  syncFrame = 0;
}

function syncFrom(pane) {
  if (!ui.open || !ui.settings.syncScroll || ui.settings.mode !== "split" || performance.now() < ui.syncPause) return;
  cancelAnimationFrame(syncFrame);
  syncFrame = requestAnimationFrame(() => {
    syncFrame = 0;
    const scroller = preview.scroller;
    if (pane === "editor") {
      const target = editor.atBottom() ? scroller.scrollHeight : preview.scrollTopForLine(editor.topLine());
      if (Math.abs(target - scroller.scrollTop) > 1) scroller.scrollTop = target;
      return;
    }
    if (preview.atBottom()) {
      const s = editor.view.scrollDOM;
      s.scrollTop = s.scrollHeight;
      return;
    }
    const line = preview.topLine();
    if (Math.abs(line - editor.topLine()) > 0.05) editor.scrollToLine(line);
  });
}

function onScroll(pane) {
  if (ui.driver === pane) syncFrom(pane);
  clearTimeout(markTimer);
  markTimer = setTimeout(markOutline, 80);
}

function openExternal(target) {
  call("open_external", { target }).catch((e) => toast(errText(e), "error"));
}

function onPreviewClick(e) {
  const target = e.target;
  const box = target.closest?.(".task-list-item-checkbox");
  if (box) {
    e.preventDefault();
    // Source positions are only valid for the very text the preview was built from.
    if (ui.renderedDoc !== editor.doc) {
      renderNow();
      return;
    }
    const item = box.closest("li[data-sourcepos]");
    const pos = item && L.parseSourcepos(item.getAttribute("data-sourcepos"));
    if (!pos || pos.start > editor.doc.lines) return;
    const next = L.toggleTask(editor.doc.line(pos.start).text);
    if (next !== null) editor.replaceLine(pos.start, next);
    return;
  }
  const link = target.closest?.("a[href]");
  if (!link || !preview.article.contains(link)) return;
  e.preventDefault();
  const route = L.routeLink(link.getAttribute("href"), ui.file.dir || null);
  if (route.kind === "anchor") scrollToAnchor(route.id);
  else if (route.kind === "external") openExternal(route.url);
  else if (route.kind === "doc") openFrom(route.path, route.fragment);
  else if (route.kind === "file") openExternal(route.path);
}

// --- Status bar, folder list, images, drops -------------------------------------------------

const NUMBER = new Intl.NumberFormat("ru-RU");
let statsDoc = null;

function updateStatus() {
  if (!ui.open) return;
  const c = editor.cursorInfo();
  let pos = "Стр " + c.line + ", стлб " + c.col;
  if (c.selected > 0) pos += " · выделено " + c.selected;
  if (c.ranges > 1) pos += " · курсоров " + c.ranges;
  $("st-pos").textContent = pos;

  clearTimeout(statsTimer);
  statsTimer = setTimeout(() => {
    // A caret move leaves the text as it was: its counts are still the ones shown.
    if (statsDoc === editor.doc) return;
    statsDoc = editor.doc;
    const { words, chars, minutes } = L.stats(textOf(statsDoc));
    $("st-words").textContent =
      NUMBER.format(words) + " " + L.plural(words, "слово", "слова", "слов") + " · " +
      NUMBER.format(chars) + " " + L.plural(chars, "символ", "символа", "символов") + " · " +
      minutes + " мин чтения";
  }, editor.doc.length > 300_000 ? 600 : 120);

  const eol = ui.file.eol === "crlf" ? "CRLF" : "LF";
  const eolField = $("st-eol");
  eolField.textContent = eol;
  eolField.title = ui.file.mixed ? "В файле были разные концы строк — при сохранении станут " + eol : "Концы строк при сохранении";
  $("st-enc").textContent = ui.file.bom ? "UTF-8 с BOM" : "UTF-8";
}

async function refreshFiles() {
  const list = $("files");
  if (list.hidden) return;
  const request = ++filesRequest;
  const dir = ui.open ? ui.file.dir : "";
  if (!dir) {
    list.replaceChildren(el("div", { class: "side-empty", text: "Сохраните документ — здесь появятся Markdown-файлы его папки." }));
    return;
  }
  let entries;
  try {
    entries = await call("list_folder", { dir });
  } catch (e) {
    if (request === filesRequest) list.replaceChildren(el("div", { class: "side-empty", text: "Папка недоступна: " + errText(e) }));
    return;
  }
  // A slower answer for an earlier folder never replaces a newer one.
  if (request !== filesRequest) return;
  const items = [el("div", { class: "recent-title", text: L.basename(dir) })];
  if (!entries.length) items.push(el("div", { class: "side-empty", text: "В папке нет Markdown-файлов" }));
  for (const entry of entries) {
    items.push(el("button", {
      class: entry.path === ui.file.path ? "side-item on" : "side-item",
      type: "button",
      title: entry.path,
      onclick: () => openFrom(entry.path),
    }, [icon("doc"), el("span", { text: entry.name })]));
  }
  list.replaceChildren();
  for (const item of items) list.append(item);
}

async function insertImage() {
  if (!needEditor()) return;
  const path = await call("pick_image", { dir: ui.file.dir || null });
  if (path) insertImages([path]);
}

function insertImages(paths, pos) {
  const { dir } = ui.file;
  const links = paths.map((path) => {
    const dest = dir ? L.relativePath(dir, path) : path;
    const alt = L.basename(path).replace(/\.[^.]*$/, "");
    return "![" + alt + "](" + L.markdownDest(dest) + ")";
  });
  editor.insertAt(links.join("\n"), pos);
}

function onDrag({ payload }) {
  const overlay = $("drop");
  switch (payload.state) {
    case "enter":
      $("drop-text").textContent = ui.open ? "Отпустите: .md — открыть, картинку — вставить" : "Отпустите, чтобы открыть";
      overlay.hidden = false;
      return;
    case "leave":
      overlay.hidden = true;
      return;
    case "drop":
      overlay.hidden = true;
      onDrop(payload);
      return;
  }
}

function onDrop({ paths, x, y }) {
  const documents = paths.filter((p) => L.isMarkdownPath(p));
  const images = paths.filter((p) => L.IMAGE_EXT.test(p));
  if (images.length && ui.open && ui.settings.mode !== "preview") {
    const box = $("editor-pane").getBoundingClientRect();
    const inside = x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
    insertImages(images, (inside ? editor.posAt(x, y) : null) ?? undefined);
  } else if (documents.length) {
    openFrom(documents[0]);
  } else if (images.length) {
    toast(ui.open ? "Чтобы вставить картинку, откройте редактор" : "Сначала создайте или откройте документ", "error");
  } else {
    toast("Это не Markdown-файл", "error");
  }
}

// --- Start --------------------------------------------------------------------------------------

async function start() {
  const { settings, recovery, platform } = await call("startup");
  ui.settings = settings;
  ui.mac = platform === "macos";
  document.body.classList.toggle("platform-other", !ui.mac);

  editor = new Editor($("editor"), {
    onChange: () => {
      if (ui.driver === "preview" && document.activeElement?.closest(".cm-editor")) ui.driver = "editor";
      updateDirty();
      updateStatus();
      scheduleRender();
    },
    onSelection: () => updateStatus(),
    onScroll: () => onScroll("editor"),
  });
  // A large document's preview arrives in steps; its outline is built again once all of it is in.
  preview = new Preview($("preview-scroll"), $("preview"), { onDecorate: decorate, onGrown: buildOutline });

  applyTheme();
  applyZoom();
  applySplit();
  setMode(settings.mode, false);
  setSidebar(settings.sidebar, false);
  setSideTab(settings.sidebarTab, false);
  $("st-sync").classList.toggle("on", settings.syncScroll);

  wireUi();
  showDocument(false);

  await shell.listen("menu", (e) => run(e.payload));
  await shell.listen("drag", (e) => onDrag(e));
  await shell.listen("file-changed", (e) => onFileChanged(e.payload));
  await shell.listen("confirm-quit", () => {
    if (!modalOpen()) requestQuit().catch((e) => console.error("quit", e));
  });
  await shell.listen("open-pending", () => takePending().catch((e) => console.error("open-pending", e)));

  quietly(() => appWindow.onResized(async () => {
    let fullscreen = false;
    try {
      fullscreen = (await appWindow.isFullscreen()) === true;
    } catch {}
    document.body.classList.toggle("fullscreen", fullscreen);
  }));

  for (const offered of recovery) offerRecovery(offered);
  await takePending();

  window.__vlmt = { ui, editor: () => editor, preview: () => preview, run, openPath, save, L };
  document.body.dataset.ready = "1";
}

start().catch((e) => {
  console.error("start", e);
  document.body.replaceChildren(document.createTextNode("Не удалось запустить: " + errText(e)));
});
