// The page's logic library: no document tree, no shell, so everything here runs under node as well. Pure
// functions first, grouped by concern (render pause, shortcuts, formatting edits, source positions and the
// scroll map, paths, links of the preview, status bar); the one stateful piece, the render and re-read queue
// `Latest`, stands apart at the end.

// --- Render pause -------------------------------------------------------------------------------

// How long after an edit the preview is rendered: longer for long texts, whose renders cost more.
export function renderDelay(length) {
  if (length > 2_000_000) return 1000;
  if (length > 300_000) return 300;
  return 80;
}

// --- Shortcuts ----------------------------------------------------------------------------------

// Order matters: commandFor takes the first id whose chord matches.
export const SHORTCUTS = Object.freeze({
  "new": "Mod+KeyN",
  "open": "Mod+KeyO",
  "save": "Mod+KeyS",
  "save-as": "Mod+Shift+KeyS",
  "export": "Mod+Shift+KeyE",
  "print": "Mod+KeyP",
  "close": "Mod+KeyW",
  "quit": "Mod+KeyQ",
  "undo": "Mod+KeyZ",
  "redo": "Mod+Shift+KeyZ",
  "find": "Mod+KeyF",
  "replace": "Mod+Alt+KeyF",
  "find-next": "Mod+KeyG",
  "find-prev": "Mod+Shift+KeyG",
  "bold": "Mod+KeyB",
  "italic": "Mod+KeyI",
  "strike": "Mod+Shift+KeyX",
  "code": "Mod+KeyE",
  "link": "Mod+KeyK",
  "h1": "Mod+Alt+Digit1",
  "h2": "Mod+Alt+Digit2",
  "h3": "Mod+Alt+Digit3",
  "paragraph": "Mod+Alt+Digit0",
  "ul": "Mod+Shift+Digit8",
  "ol": "Mod+Shift+Digit7",
  "task": "Mod+Shift+Digit9",
  "quote": "Mod+Shift+Period",
  "codeblock": "Mod+Alt+KeyC",
  "table": "Mod+Alt+KeyT",
  "mode-edit": "Mod+Digit1",
  "mode-split": "Mod+Digit2",
  "mode-preview": "Mod+Digit3",
  "sidebar": "Mod+Backslash",
  "theme": "Mod+Shift+KeyL",
  "zoom-in": "Mod+Equal",
  "zoom-out": "Mod+Minus",
  "zoom-reset": "Mod+Digit0",
});

// The chord of a key event, built from the physical key code so that it does not depend on the
// keyboard layout (a Russian layout still gives KeyS for the S key).
export function chordOf(event, mac) {
  if (event.isComposing || event.keyCode === 229) return null;
  const mod = mac ? event.metaKey : event.ctrlKey;
  if (!mod) return null;
  if (mac && event.ctrlKey) return null;
  return "Mod+" + (event.altKey ? "Alt+" : "") + (event.shiftKey ? "Shift+" : "") + event.code;
}

export function commandFor(event, mac) {
  const chord = chordOf(event, mac);
  if (chord === null) return null;
  for (const [id, c] of Object.entries(SHORTCUTS)) if (c === chord) return id;
  // The plus sign needs Shift on many keyboards.
  if (chord === "Mod+Shift+Equal") return "zoom-in";
  return null;
}

const KEY_NAMES = { Backslash: "\\", Period: ".", Equal: "+", Minus: "\u2212" };
const MAC_SYMBOLS = { Alt: "\u2325", Shift: "\u21e7", Mod: "\u2318" };

export function chordLabel(id, mac) {
  const chord = Object.hasOwn(SHORTCUTS, id) ? SHORTCUTS[id] : null;
  if (!chord) return "";
  const parts = chord.split("+");
  let key = parts.pop().replace(/^(Key|Digit)/, "");
  key = KEY_NAMES[key] ?? key;
  if (mac) {
    const held = ["Alt", "Shift", "Mod"].filter((m) => parts.includes(m));
    return held.map((m) => MAC_SYMBOLS[m]).join("") + key;
  }
  return [...parts.map((m) => (m === "Mod" ? "Ctrl" : m)), key].join("+");
}

// --- Formatting edits ---------------------------------------------------------------------------

function runOf(text, pos, c, step) {
  let k = 0;
  if (step < 0) while (pos - k - 1 >= 0 && text[pos - k - 1] === c) k++;
  else while (pos + k < text.length && text[pos + k] === c) k++;
  return k;
}

export function toggleWrap(text, from, to, mark) {
  const m = mark.length;
  const c = mark[0];
  // A single asterisk is italic only on an odd run: ** is bold, *** is both.
  const present = (k) => (mark === "*" ? k % 2 === 1 : k >= m);
  const inner = text.slice(from, to);

  const before = runOf(text, from, c, -1);
  const after = runOf(text, to, c, 1);
  if (present(Math.min(before, after))) {
    return { from: from - m, to: to + m, insert: inner, anchor: from - m, head: to - m };
  }

  const lead = runOf(inner, 0, c, 1);
  const trail = runOf(inner, inner.length, c, -1);
  if (inner.length >= 2 * m + 1 && lead < inner.length && present(Math.min(lead, trail))) {
    const stripped = inner.slice(m, inner.length - m);
    return { from, to, insert: stripped, anchor: from, head: from + stripped.length };
  }

  return { from, to, insert: mark + inner + mark, anchor: from + m, head: from + m + inner.length };
}

export function makeLink(text, from, to) {
  const sel = text.slice(from, to);
  if (/^(https?:\/\/|mailto:)\S+$/i.test(sel)) {
    return { from, to, insert: "[](" + sel + ")", anchor: from + 1, head: from + 1 };
  }
  const insert = "[" + sel + "](url)";
  const url = from + sel.length + 3;
  return { from, to, insert, anchor: url, head: url + 3 };
}

const LIST_MARKER = /^(\s*)(?:[-+*]\s+\[[ xX]\]\s+|[-+*]\s+|\d+[.)]\s+)/;
const HEADING_MARKER = /^(\s{0,3})#{1,6}(?:\s+|$)/;

function hasKind(line, kind) {
  const h = /^h([1-6])$/.exec(kind);
  if (h) return new RegExp("^\\s{0,3}#{" + h[1] + "}(?:\\s|$)").test(line);
  switch (kind) {
    case "ul": return /^\s*[-+*]\s/.test(line) && !/^\s*[-+*]\s+\[[ xX]\]\s/.test(line);
    case "ol": return /^\s*\d+[.)]\s/.test(line);
    case "task": return /^\s*[-+*]\s+\[[ xX]\]\s/.test(line);
    case "quote": return /^\s*>/.test(line);
    default: return false;
  }
}

export function toggleLines(lines, kind) {
  const changing = lines.map((l) => lines.length === 1 || l.trim() !== "");
  const remove = lines.every((l, i) => !changing[i] || hasKind(l, kind));
  let number = 0;
  return lines.map((line, i) => {
    if (!changing[i]) return line;
    if (kind === "quote") {
      return remove ? line.replace(/^(\s*)>\s?/, "$1") : "> " + line;
    }
    if (kind === "paragraph" || /^h[1-6]$/.test(kind)) {
      const bare = line.replace(HEADING_MARKER, "$1");
      if (remove || kind === "paragraph") return bare;
      const indent = /^\s{0,3}/.exec(bare)[0];
      return indent + "#".repeat(Number(kind[1])) + " " + bare.slice(indent.length);
    }
    const m = LIST_MARKER.exec(line);
    const indent = m ? m[1] : /^\s*/.exec(line)[0];
    const rest = line.slice(m ? m[0].length : indent.length);
    if (remove) return indent + rest;
    const marker = kind === "ul" ? "- " : kind === "ol" ? ++number + ". " : "- [ ] ";
    return indent + marker + rest;
  });
}

export function toggleTask(line) {
  const m = /^(\s*(?:>\s*)*(?:[-+*]|\d+[.)])\s+\[)([ xX])(\])/.exec(line);
  if (!m) return null;
  return m[1] + (m[2] === " " ? "x" : " ") + m[3] + line.slice(m[0].length);
}

export const TABLE_TEMPLATE =
  "| Столбец 1 | Столбец 2 | Столбец 3 |\n" +
  "| --- | --- | --- |\n" +
  "|  |  |  |\n" +
  "|  |  |  |\n";

// --- Source positions and the scroll map ----------------------------------------------------------

export function parseSourcepos(text) {
  const m = /^(\d+):(\d+)-(\d+):(\d+)$/.exec(text ?? "");
  return m ? { start: Number(m[1]), end: Number(m[3]) } : null;
}

// The longest run of points whose y does not go back (patience method), so blocks drawn out of
// source order (footnotes at the end) do not bend the scroll map.
export function anchors(points) {
  const sorted = [...points].sort((a, b) => a.line - b.line || a.y - b.y);
  const unique = sorted.filter((p, i) => i === 0 || p.line !== sorted[i - 1].line);
  const tails = [];
  const prev = new Map();
  for (const p of unique) {
    let lo = 0, hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tails[mid].y > p.y) hi = mid;
      else lo = mid + 1;
    }
    prev.set(p, lo > 0 ? tails[lo - 1] : null);
    tails[lo] = p;
  }
  const out = [];
  for (let p = tails[tails.length - 1] ?? null; p; p = prev.get(p)) out.push(p);
  return out.reverse();
}

export function interpolate(points, x, key, val) {
  if (!points.length) return null;
  if (x <= points[0][key]) return points[0][val];
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1], b = points[i];
    if (x <= b[key]) {
      const span = b[key] - a[key];
      const f = span === 0 ? 0 : (x - a[key]) / span;
      return a[val] + f * (b[val] - a[val]);
    }
  }
  return points[points.length - 1][val];
}

// --- Paths --------------------------------------------------------------------------------------

export function basename(path) {
  const pieces = path.split(/[/\\]/).filter((p) => p !== "");
  return pieces.length ? pieces[pieces.length - 1] : path;
}

export function dirname(path) {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (i < 0) return "";
  return i === 0 ? path[0] : path.slice(0, i);
}

const DRIVE = /^[A-Za-z]:/;

// Works on "/" paths; ".." never climbs above the root of an absolute or drive path.
function normalize(path) {
  const drive = DRIVE.test(path) ? path.slice(0, 2) : "";
  const rest = path.slice(drive.length);
  const rooted = drive !== "" || rest.startsWith("/");
  const out = [];
  for (const seg of rest.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") {
      if (out.length && out[out.length - 1] !== "..") out.pop();
      else if (!rooted) out.push(seg);
      continue;
    }
    out.push(seg);
  }
  return drive + (rooted ? "/" : "") + out.join("/");
}

const segments = (p) => normalize(p.replace(/\\/g, "/")).split("/").filter((s) => s !== "");

export function relativePath(dir, target) {
  const from = segments(dir);
  const to = segments(target);
  if (DRIVE.test(from[0] ?? "") && (to[0] ?? "").toLowerCase() !== from[0].toLowerCase()) return target;
  let common = 0;
  while (common < from.length && common < to.length - 1 && from[common] === to[common]) common++;
  return [...from.slice(common).map(() => ".."), ...to.slice(common)].join("/");
}

export function markdownDest(path) {
  const enc = path.replace(/[%#?]/g, (c) => ({ "%": "%25", "#": "%23", "?": "%3F" })[c]);
  if (/[\s()<>]/.test(enc)) return "<" + enc.replace(/</g, "%3C").replace(/>/g, "%3E") + ">";
  return enc;
}

export const IMAGE_EXT = /\.(?:png|jpg|jpeg|gif|webp|svg|bmp|ico|avif)$/i;
const MD_EXT = /\.(?:md|markdown|mdown|mkd|mkdn|mdx|txt)$/i;

export function isMarkdownPath(path) {
  return MD_EXT.test(path);
}

// --- Links of the preview -----------------------------------------------------------------------

export const ID_PREFIX = "u-";

function decode(s) {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

export function routeLink(href, dir) {
  if (!href) return { kind: "none" };
  if (href.startsWith("#")) {
    let id = decode(href.slice(1));
    if (id.startsWith(ID_PREFIX)) id = id.slice(ID_PREFIX.length);
    return { kind: "anchor", id };
  }
  if (/^(?:https?|mailto):/i.test(href)) return { kind: "external", url: href };

  let path;
  if (/^file:\/\//i.test(href)) path = href.slice(7).replace(/^localhost/i, "");
  else if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(href) && !/^[A-Za-z]:[/\\]/.test(href)) return { kind: "none" };
  else path = href;

  const hash = path.indexOf("#");
  let fragment = "";
  if (hash >= 0) {
    fragment = path.slice(hash + 1);
    path = path.slice(0, hash);
  }
  const query = path.indexOf("?");
  if (query >= 0) path = path.slice(0, query);
  path = decode(path);

  if (path === "") {
    const id = decode(fragment);
    return id ? { kind: "anchor", id } : { kind: "none" };
  }
  if (!path.startsWith("/") && !DRIVE.test(path)) {
    if (!dir) return { kind: "none" };
    path = normalize(dir.replace(/\\/g, "/") + "/" + path);
  }
  fragment = decode(fragment);
  return isMarkdownPath(path) ? { kind: "doc", path, fragment } : { kind: "file", path };
}

// --- Status bar -----------------------------------------------------------------------------------

const WORD = /[\p{L}\p{N}][\p{L}\p{N}'\u2019_-]*/gu;

export function stats(text) {
  let words = 0;
  for (const _ of text.matchAll(WORD)) words++;
  return { words, chars: text.length, minutes: Math.max(1, Math.floor(words / 200 + 0.5)) };
}

export function plural(n, one, few, many) {
  const d = n % 10, h = n % 100;
  if (d === 1 && h !== 11) return one;
  if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return few;
  return many;
}

// ===== The one stateful piece =====================================================================

// --- Render and re-read queue -------------------------------------------------------------------

// Runs one job at a time; while it runs only the newest job queued meanwhile waits, and a result
// older than one already applied is never applied.
export class Latest {
  constructor() {
    this.seq = 0;
    this.applied = 0;
    this.running = false;
    this.next = null;
  }

  run(job, apply) {
    const n = ++this.seq;
    this.next = { n, job, apply };
    if (!this.running) this.#pump();
    return n;
  }

  async #pump() {
    while (this.next) {
      const { n, job, apply } = this.next;
      this.next = null;
      this.running = true;
      let result, error, failed = false;
      try {
        result = await job();
      } catch (e) {
        failed = true;
        error = e;
      }
      this.running = false;
      if (n <= this.applied) continue;
      this.applied = n;
      try {
        if (failed) apply(undefined, error);
        else apply(result);
      } catch (e) {
        // Reported by the event loop, but the queue goes on.
        setTimeout(() => { throw e; });
      }
    }
  }
}
