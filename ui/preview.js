// The preview pane: the rendered document, replaced block by block so that unchanged blocks (and
// their images) stay in place, the lazily built scroll map and the outline.
import { parseSourcepos, anchors, interpolate } from "./logic.js";

// A source-position attribute as a serialised tag holds it, and the tags (and comments, skipped) of a
// serialised element: text and comments may hold the same characters, and a change to them must
// still show. Serialised attribute names hold no space, "/" or ">" (and "=" only first), and every
// value is in double quotes with its own quotes escaped.
const POS = / data-sourcepos="[^"]*"/g;
const TAG = /<!--[\s\S]*?-->|<[A-Za-z][^\s/>]*(?:\s+(?:=[^\s/>=]*|[^\s/>=]+)(?:="[^"]*")?)*>/g;
const unpositioned = (tag) => (tag.startsWith("<!") ? tag : tag.replace(POS, ""));
export const BLOCKS = "p,h1,h2,h3,h4,h5,h6,pre,blockquote,li,table,tr,hr,div.markdown-alert";

// Keys live as long as their nodes. A key is taken before a node is inserted, so the buttons that
// decoration adds later never make a kept block look changed.
const keys = new WeakMap();

function keyOf(node) {
  let key = keys.get(node);
  if (key === undefined) {
    key = node.nodeType === Node.ELEMENT_NODE
      ? node.outerHTML.replace(TAG, unpositioned)
      : node.nodeType + ":" + node.textContent;
    keys.set(node, key);
  }
  return key;
}

function positioned(node) {
  if (node.nodeType !== Node.ELEMENT_NODE) return [];
  const list = [...node.querySelectorAll("[data-sourcepos]")];
  if (node.hasAttribute("data-sourcepos")) list.unshift(node);
  return list;
}

// A kept block gets the positions of its fresh twin: a line typed above it shifts them.
function copyPositions(fresh, kept) {
  const from = positioned(fresh);
  const to = positioned(kept);
  if (from.length !== to.length) return;
  for (let i = 0; i < from.length; i++) to[i].setAttribute("data-sourcepos", from[i].getAttribute("data-sourcepos"));
}

// --- Top-level pieces of an HTML string, for the well-nested subset the renderer writes -----------
// Answers the pieces of s[from, to) as parallel arrays (start, end, tag: a tag name, "#text" or
// "#comment"), or null for anything whose parse could depend on what comes before or after it.
const VOID = new Set(["area", "br", "col", "embed", "hr", "img", "input", "source", "track", "wbr", "param"]);
const RAW = new Set(["script", "style", "xmp", "iframe", "noembed", "textarea", "title"]);
const REFUSE = new Set(["svg", "math", "noscript", "plaintext", "html", "head", "body", "frameset", "frame",
  "template", "image", "base", "basefont", "bgsound", "link", "meta", "noframes", "keygen", "select", "form"]);
const TOP_REFUSE = new Set(["caption", "colgroup", "tbody", "tfoot", "thead", "col", "tr", "td", "th"]);
const isAlpha = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const isSpace = (c) => c === 32 || c === 9 || c === 10 || c === 12 || c === 13;
// A tag from i (at "<"): [name, index after ">", selfClosing] or null.
function readTag(s, i, to, end) {
  let j = i + (end ? 2 : 1);
  const nameStart = j;
  while (j < to && !isSpace(s.charCodeAt(j)) && s[j] !== "/" && s[j] !== ">") j++;
  const name = s.slice(nameStart, j).toLowerCase();
  let self = false;
  for (;;) {
    while (j < to && isSpace(s.charCodeAt(j))) j++;
    if (j >= to) return null;
    const c = s[j];
    if (c === ">") return [name, j + 1, self];
    if (c === "/") {
      j++;
      if (s[j] === ">") { self = true; continue; }
      continue;
    }
    if (c === "=" || c === '"' || c === "'" || c === "<") return null;
    while (j < to && !isSpace(s.charCodeAt(j)) && s[j] !== "/" && s[j] !== ">" && s[j] !== "=") {
      if (s[j] === '"' || s[j] === "'" || s[j] === "<") return null;
      j++;
    }
    while (j < to && isSpace(s.charCodeAt(j))) j++;
    if (s[j] === "=") {
      j++;
      while (j < to && isSpace(s.charCodeAt(j))) j++;
      const q = s[j];
      if (q === '"' || q === "'") {
        const close = s.indexOf(q, j + 1);
        if (close < 0 || close >= to) return null;
        j = close + 1;
      } else {
        if (q === ">") return null;
        while (j < to && !isSpace(s.charCodeAt(j)) && s[j] !== ">") {
          if (s[j] === '"' || s[j] === "'" || s[j] === "<" || s[j] === "=" || s[j] === "`") return null;
          j++;
        }
      }
    }
  }
}
function pieces(s, from, to) {
  const starts = [], ends = [], tags = [];
  const stack = [];
  let i = from, pieceStart = from, textStart = -1;
  const close = (tag, at) => { starts.push(pieceStart); ends.push(at); tags.push(tag); };
  while (i < to) {
    const lt = s.indexOf("<", i);
    const next = lt < 0 || lt >= to ? to : lt;
    if (next > i && stack.length === 0 && textStart < 0) { textStart = i; pieceStart = i; }
    if (next >= to) break;
    i = next;
    const c1 = s.charCodeAt(i + 1);
    if (s.startsWith("<!--", i)) {
      const endc = s.indexOf("-->", i + 4);
      if (endc < 0 || endc + 3 > to) return null;
      const body = s.slice(i + 4, endc);
      if (body.startsWith(">") || body.startsWith("->") || body.includes("--!>") || body.includes("<!--")) return null;
      if (stack.length === 0) {
        if (textStart >= 0) { close("#text", i); textStart = -1; }
        pieceStart = i;
        close("#comment", endc + 3);
      }
      i = endc + 3;
      continue;
    }
    if (c1 === 47 /* / */) {
      if (!isAlpha(s.charCodeAt(i + 2))) return null;
      const tag = readTag(s, i, to, true);
      if (!tag || stack.length === 0 || stack[stack.length - 1] !== tag[0]) return null;
      stack.pop();
      i = tag[1];
      if (stack.length === 0) close(tag[0], i);
      continue;
    }
    if (!isAlpha(c1)) {
      if (c1 === 33 || c1 === 63) return null;  // <! and <? open bogus comments or doctypes
      if (stack.length === 0 && textStart < 0) { textStart = i; pieceStart = i; }
      i++;
      continue;
    }
    const tag = readTag(s, i, to, false);
    if (!tag) return null;
    const [name, after] = tag;
    if (REFUSE.has(name) || (stack.length === 0 && TOP_REFUSE.has(name))) return null;
    if (stack.length === 0) {
      if (textStart >= 0) { close("#text", i); textStart = -1; }
      pieceStart = i;
    }
    i = after;
    if (VOID.has(name)) {
      if (stack.length === 0) close(name, i);
      continue;
    }
    if (RAW.has(name)) {
      // Raw text runs to the first matching end tag.
      const re = new RegExp("</" + name + "[\\t\\n\\f\\r />]", "ig");
      re.lastIndex = i;
      const m = re.exec(s);
      if (!m || m.index >= to) return null;
      const endTag = readTag(s, m.index, to, true);
      if (!endTag) return null;
      i = endTag[1];
      if (stack.length === 0) close(name, i);
      continue;
    }
    stack.push(name);
  }
  if (stack.length) return null;
  if (textStart >= 0) close("#text", to);
  return { starts, ends, tags };
}
// True when the parsed nodes are exactly the pieces, in order.
function matches(s, p, nodes, offset = 0) {
  if (p.tags.length !== nodes.length - offset) return false;
  for (let i = 0; i < p.tags.length; i++) {
    const node = nodes[i + offset], tag = p.tags[i];
    if (tag === "#text") {
      if (node.nodeType !== Node.TEXT_NODE) return false;
      const text = s.slice(p.starts[i], p.ends[i]);
      if (node.data !== text || text.includes("&") || text.includes("\r") || text.includes("\0")) return false;
    } else if (tag === "#comment") {
      if (node.nodeType !== Node.COMMENT_NODE) return false;
    } else if (node.nodeType !== Node.ELEMENT_NODE || node.localName !== tag) return false;
  }
  return true;
}
function commonPrefix(a, b) {
  const n = Math.min(a.length, b.length);
  const CH = 8192;
  let i = 0;
  while (i + CH <= n && a.startsWith(b.slice(i, i + CH), i)) i += CH;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  return i;
}
function commonSuffix(a, b, limit) {
  const CH = 8192;
  let i = 0;
  while (i + CH <= limit && a.endsWith(b.slice(b.length - i - CH, b.length - i), a.length - i)) i += CH;
  while (i < limit && a.charCodeAt(a.length - 1 - i) === b.charCodeAt(b.length - 1 - i)) i++;
  return i;
}
const SENTINEL = "<span></span>";
// The first index below n at which the (monotone) test holds, n when it never does.
function firstIndex(n, test) {
  let lo = 0, hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (test(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}
// nodes[from, to) in a fragment. One call per node: a spread of a large document's blocks would pass
// the engine's argument limit.
function fragment(nodes, from, to) {
  const batch = document.createDocumentFragment();
  for (let i = from; i < to; i++) batch.appendChild(nodes[i]);
  return batch;
}

// A template parses a first script or style element with other rules than the same element later on,
// so a string that begins with one is never split.
function reusable(src) {
  const first = src.tags.find((t) => t !== "#text" && t !== "#comment");
  return first === "script" || first === "style" ? null : src;
}

// Elements laid out a few at a time. WebKit lays out some ten thousand paragraphs or outline rows a
// second, so a document of 100,000 blocks inserted at once would hold the window for many seconds.
// Beyond the first `first` elements of a large insertion each waits hidden (display none: no style,
// no layout, an empty box) and is shown in steps of about `budget` ms of the page's time, between
// which the window answers. The hidden attribute is ours only while an element waits: one that came
// hidden is left as it came.
// Parses s[from, to) alone, as it would parse inside the whole string, and answers its top-level nodes,
// or null when it might not: the first element decides how a template parses what follows it, so a
// leading empty span stands in for elements before the middle (`lead`), and a trailing one shows that
// the parser ends the middle with nothing left open (an open element would swallow it). `p` holds the
// pieces of the middle at their places in s.
function parseAlone(s, from, to, p, lead) {
  const middle = s.slice(from, to);
  const template = document.createElement("template");
  template.innerHTML = (lead ? SENTINEL : "") + middle + SENTINEL;
  const all = [...template.content.childNodes];
  const last = all[all.length - 1];
  if (!last || last.nodeName !== "SPAN" || last.firstChild || last.attributes.length) return null;
  if (lead && (all[0].nodeName !== "SPAN" || all[0].firstChild)) return null;
  const mid = all.slice(lead ? 1 : 0, -1);
  const rel = { starts: p.starts.map((x) => x - from), ends: p.ends.map((x) => x - from), tags: p.tags };
  return matches(middle, rel, mid) ? mid : null;
}

export class Reveal {
  #waiting = [];
  #timer = 0;
  // About how many elements are shown: the first ones of each insertion and every step's.
  #shown = 0;

  // `after`: another Reveal whose elements go first; this one waits while that one has any.
  constructor(container, { first = 1000, budget = 16, after = null } = {}) {
    this.container = container;
    this.first = first;
    this.budget = budget;
    this.after = after;
  }

  // Called with the nodes about to be inserted, before they are: hides those beyond the first ones.
  hold(nodes, first = this.first) {
    let shown = 0;
    for (const node of nodes) {
      if (node.nodeType !== Node.ELEMENT_NODE || node.hidden) continue;
      if (shown < first) { shown++; this.#shown++; continue; }
      node.hidden = true;
      this.#waiting.push(node);
    }
    if (this.#waiting.length && !this.#timer) this.#timer = setTimeout(() => this.#step(), 0);
  }

  get pending() {
    return this.#waiting.length;
  }

  // Shows everything now (for a printout, which must hold the whole document).
  all() {
    clearTimeout(this.#timer);
    this.#timer = 0;
    for (const node of this.#waiting) node.hidden = false;
    this.#waiting = [];
  }

  // Shows now every waiting element up to the one holding `node`, so that a jump to it finds its box.
  through(node) {
    const top = this.#waiting.find((w) => w.contains(node));
    if (!top) return;
    const before = (w) => w === top || (w.compareDocumentPosition(top) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    for (const w of this.#waiting) if (before(w)) w.hidden = false;
    this.#waiting = this.#waiting.filter((w) => w.hidden);
  }

  // Forgets the waiting elements without showing them: they are being thrown away.
  drop() {
    clearTimeout(this.#timer);
    this.#timer = 0;
    this.#waiting = [];
    this.#shown = 0;
  }

  #step() {
    this.#timer = 0;
    if (this.after?.pending) {
      this.#timer = setTimeout(() => this.#step(), 50);
      return;
    }
    const start = performance.now();
    // Each step also lays out again, in part, what is already shown, so steps grow with it: a fixed
    // batch would make the whole take time growing with the square of the document.
    let batch = Math.max(64, this.#shown >> 5), next = 0;
    const queue = this.#waiting;
    while (next < queue.length) {
      const end = Math.min(queue.length, next + batch);
      for (; next < end; next++) queue[next].hidden = false;
      this.#shown += batch;
      // Reading a size lays out what was just shown, so the step can keep to its budget.
      void this.container.offsetHeight;
      const spent = performance.now() - start;
      if (spent >= this.budget) break;
      if (spent < this.budget / 4) batch *= 2;
    }
    // Removed elements are shown too, harmlessly: they are no longer in the page.
    this.#waiting = queue.slice(next);
    if (this.#waiting.length) this.#timer = setTimeout(() => this.#step(), 0);
  }
}

// A first render larger than this is parsed a step at a time: the first steps take about STEP_MS,
// later ones grow with what is in.
const GROW_FROM = 4 << 20;
const STEP_MS = 30;

// A document of very many top-level nodes keeps them in groups of about `size` nodes, elements of a
// name no rendered document can hold (the sanitiser lets no unknown element through). The engine's
// style, layout, painting and hit testing each walk every child of an element they enter, so with
// 200,000 blocks side by side any change costs a second or more, and with 200 groups of 1,000 a few
// milliseconds. A group draws nothing (a plain block: the blocks' margins collapse through it as
// before); markdown.css carries its rules over the group boundaries. A group holds at least one
// element, so that the first and last elements of the document stay first and last in their groups,
// and names in "data-after" the heading that ends the group before it when a rule about neighbouring
// headings could apply (a selector that looked back across groups would make the engine check the
// neighbours on every insertion).
export const GROUP_TAG = "vlmt-blocks";
const GROUPING = { size: 1000, from: 20000 };

export class Preview {
  // The string the article's top-level nodes were parsed from, with where each of them lies in it
  // (starts, ends, tags); null when unknown or when a part of it could parse differently on its own.
  #src = null;
  // A large document going into an empty article: its pieces (of the string) not yet parsed, from
  // `next` on; null when none wait.
  #rest = null;

  // True while the top-level nodes are kept in groups (see GROUP_TAG); decided whenever the article is
  // filled from empty.
  #grouped = false;

  constructor(scroller, article, { onDecorate, onGrown, grouping = GROUPING } = {}) {
    this.scroller = scroller;
    this.article = article;
    this.grouping = grouping;
    this.onDecorate = onDecorate;
    // Called once the last step of a document parsed in steps is in.
    this.onGrown = onGrown;
    this.map = null;
    this.reveal = new Reveal(article);
    // Capture phase: load events do not bubble, and images are what moves the blocks.
    article.addEventListener("load", () => { this.map = null; }, true);
    new ResizeObserver(() => { this.map = null; }).observe(article);
  }

  // Replaces the changed top-level blocks (see #full); the result is the same as a whole parse's.
  update(html) {
    this.#finish();
    return (this.#src && this.#fast(html)) || this.#grow(html) || this.#full(html);
  }

  // True while blocks of the last update wait to be parsed or laid out.
  get pending() {
    return this.#rest !== null || this.reveal.pending > 0;
  }

  // Parses what still waits and shows every block now: a printout holds the whole document.
  settle() {
    this.#finish();
    this.reveal.all();
  }

  // A large document into an empty article: when its string splits into pieces that parse on their
  // own, its first pieces go in now and the rest in steps between which the window answers. The
  // answer counts every block, those still to come included.
  #grow(html) {
    if (this.article.firstChild || html.length < GROW_FROM) return null;
    const p = pieces(html, 0, html.length);
    const src = p && reusable({ html, ...p });
    if (!src) return null;
    this.#group(p.tags.length);
    this.#rest = { src, next: 0, chars: 1 << 18, timer: 0 };
    if (!this.#step(STEP_MS)) {
      this.#abandon();
      return null;
    }
    return { kept: 0, added: p.tags.length };
  }

  // Parses pieces for about `ms` (all of them with Infinity) and inserts them at the end. False when a
  // part parsed alone gave other nodes than its pieces promise: the caller parses the whole string.
  #step(ms) {
    const rest = this.#rest;
    const { html, starts, ends, tags } = rest.src;
    const n = tags.length;
    const began = performance.now();
    while (rest.next < n) {
      const from = starts[rest.next];
      const limit = ms === Infinity ? html.length : from + rest.chars;
      let k = rest.next;
      while (k < n && (k === rest.next || ends[k] <= limit)) k++;
      const to = ends[k - 1];
      const part = { starts: starts.slice(rest.next, k), ends: ends.slice(rest.next, k), tags: tags.slice(rest.next, k) };
      const mid = parseAlone(html, from, to, part, this.#hasElement());
      if (!mid) return false;
      // After the first step everything new waits behind blocks that are still hidden.
      this.#insert(mid, null, rest.next === 0 ? undefined : 0);
      rest.next = k;
      const spent = performance.now() - began;
      if (ms !== Infinity) {
        if (spent < ms / 2 && rest.chars < 1 << 24) rest.chars *= 2;
        // Every step also costs a pass over all that is in, so steps grow with it (an eighth of it):
        // fixed steps would make the whole take time growing with the square of the document.
        rest.chars = Math.max(rest.chars, to >> 3);
        break;
      }
    }
    if (rest.next >= n) {
      this.#src = rest.src;
      this.#rest = null;
      this.onGrown?.();
    } else if (ms !== Infinity) {
      rest.timer = setTimeout(() => this.#later(), 0);
    }
    return true;
  }

  #later() {
    if (!this.#rest) return;
    this.#rest.timer = 0;
    if (!this.#step(STEP_MS)) this.#redo();
  }

  // Parses at once whatever still waits.
  #finish() {
    if (!this.#rest) return;
    clearTimeout(this.#rest.timer);
    if (!this.#step(Infinity)) this.#redo();
  }

  #abandon() {
    clearTimeout(this.#rest.timer);
    const html = this.#rest.src.html;
    this.#rest = null;
    this.reveal.drop();
    this.article.replaceChildren();
    this.#group(0);
    return html;
  }

  // A step's part parsed otherwise than the whole string would: everything again, at once.
  #redo() {
    this.#full(this.#abandon());
    this.onGrown?.();
  }

  #full(html) {
    const template = document.createElement("template");
    template.innerHTML = html;
    const fresh = [...template.content.childNodes];
    const p = pieces(html, 0, html.length);
    this.#src = p && matches(html, p, fresh) ? reusable({ html, ...p }) : null;
    const old = this.#top();
    const max = Math.min(fresh.length, old.length);
    let head = 0;
    while (head < max && keyOf(fresh[head]) === keyOf(old[head])) head++;
    let tail = 0;
    while (tail < max - head && keyOf(fresh[fresh.length - 1 - tail]) === keyOf(old[old.length - 1 - tail])) tail++;

    for (let i = 0; i < head; i++) copyPositions(fresh[i], old[i]);
    for (let i = 1; i <= tail; i++) copyPositions(fresh[fresh.length - i], old[old.length - i]);
    const inserted = fresh.slice(head, fresh.length - tail);
    if (head + tail === 0) {
      // Nothing stays: the article is filled anew, and decides anew whether it groups.
      this.article.replaceChildren();
      this.#group(inserted.length);
      this.#insert(inserted, null);
    } else {
      const touched = this.#remove(old, head, old.length - tail);
      this.#insert(inserted, tail > 0 ? old[old.length - tail] : null, undefined, touched);
    }
    return { kept: head + tail, added: inserted.length };
  }

  // Parses only the middle of the HTML that differs from the string the article was built from: the
  // leading and trailing top-level pieces that lie wholly inside the common prefix and suffix of the
  // two strings parse to the very nodes the article holds. Answers null whenever the middle could
  // parse differently inside the whole string; the caller then parses everything.
  #fast(html) {
    const src = this.#src;
    const prev = src.html;
    const old = this.#top();
    const n = src.ends.length;
    if (old.length !== n) return null;
    const pre = commonPrefix(prev, html);
    const suf = commonSuffix(prev, html, Math.min(prev.length, html.length) - pre);
    // k: the leading pieces that end inside the common prefix, less a trailing text (it could go on).
    let k = firstIndex(n, (i) => src.ends[i] > pre);
    while (k > 0 && src.tags[k - 1] === "#text") k--;
    // j: the first trailing piece inside the common suffix that does not begin with text.
    const cut = prev.length - suf;
    let j = k + firstIndex(n - k, (i) => src.starts[k + i] >= cut);
    while (j < n && src.tags[j] === "#text") j++;
    const m = n - j;
    const delta = html.length - prev.length;
    const from = k > 0 ? src.ends[k - 1] : 0;
    const to = j < n ? src.starts[j] + delta : html.length;
    if (to < from) return null;
    const p = pieces(html, from, to);
    if (!p) return null;
    const lead = src.tags.slice(0, k).some((t) => t !== "#text" && t !== "#comment");
    const mid = parseAlone(html, from, to, p, lead);
    if (!mid) return null;

    // The fresh list is the kept prefix, the middle's nodes and the kept suffix; its head and tail
    // against the old list are counted as for a whole parse, the twins being equal by construction.
    const M = mid.length, F = k + M + m;
    const freshKey = (i) => (i < k ? keyOf(old[i]) : i < k + M ? keyOf(mid[i - k]) : keyOf(old[j + i - k - M]));
    const max = Math.min(F, n);
    let head = Math.min(k, max);
    while (head < max && freshKey(head) === keyOf(old[head])) head++;
    let tail = Math.min(m, max - head);
    while (tail < max - head && freshKey(F - 1 - tail) === keyOf(old[n - 1 - tail])) tail++;
    // A head or tail reaching across the middle into the other side's twins (an edit that only moved
    // blocks) would pair a twin with another old node: left to the whole parse.
    if (head > k + M || F - tail < k) return null;
    for (let i = k; i < head; i++) copyPositions(mid[i - k], old[i]);
    for (let t = m + 1; t <= tail; t++) copyPositions(mid[M - (t - m)], old[n - t]);
    const touched = this.#remove(old, head, n - tail);
    const inserted = mid.slice(head - k, M - (tail - m));
    this.#insert(inserted, tail > 0 ? old[n - tail] : null, undefined, touched);

    const starts = src.starts.slice(0, k), ends = src.ends.slice(0, k), tags = src.tags.slice(0, k);
    for (let i = 0; i < p.tags.length; i++) { starts.push(p.starts[i]); ends.push(p.ends[i]); tags.push(p.tags[i]); }
    for (let i = j; i < n; i++) { starts.push(src.starts[i] + delta); ends.push(src.ends[i] + delta); tags.push(src.tags[i]); }
    this.#src = reusable({ html, starts, ends, tags });
    return { kept: head + tail, added: inserted.length };
  }

  // Decides, for an empty article about to take `count` top-level nodes, whether they go in groups.
  #group(count) {
    this.#grouped = count >= this.grouping.from;
  }

  // True when an element is among the top-level nodes. Only a group that is the only one can lack one.
  #hasElement() {
    const first = this.article.firstElementChild;
    return first !== null && (!this.#grouped || first.firstElementChild !== null);
  }

  // The document's top-level nodes, in order.
  #top() {
    if (!this.#grouped) return [...this.article.childNodes];
    const nodes = [];
    for (const group of this.article.children) for (const node of group.childNodes) nodes.push(node);
    return nodes;
  }

  // Removes nodes[from, to) and answers the groups they left.
  #remove(nodes, from, to) {
    const touched = new Set();
    for (let i = from; i < to; i++) {
      if (this.#grouped) touched.add(nodes[i].parentNode);
      nodes[i].remove();
    }
    return touched;
  }

  // Inserts the nodes before `before` (a top-level node; null: at the end). `touched`: groups that
  // lost nodes just before, to be tidied with the ones this changes.
  #insert(inserted, before, shownFirst, touched = new Set()) {
    for (const node of inserted) keyOf(node);
    this.reveal.hold(inserted, shownFirst);
    if (this.#grouped) this.#insertGrouped(inserted, before, touched);
    else this.article.insertBefore(fragment(inserted, 0, inserted.length), before);
    for (const node of inserted) if (node.nodeType === Node.ELEMENT_NODE) this.onDecorate?.(node);
    this.map = null;
  }

  // Into the group that holds `before` (or the last group) while it stays below twice the size;
  // otherwise that group is cut at `before` and the nodes go into groups of their own between.
  #insertGrouped(nodes, before, touched) {
    const { size } = this.grouping;
    const group = before ? before.parentNode : this.article.lastElementChild;
    if (!nodes.length) {
      this.#tidy(touched);
      return;
    }
    if (group && group.childNodes.length + nodes.length <= 2 * size) {
      group.insertBefore(fragment(nodes, 0, nodes.length), before);
      touched.add(group);
    } else {
      let next = null;
      if (before) {
        next = group;
        if (before.previousSibling) {
          const rest = document.createElement(GROUP_TAG);
          const moved = [];
          for (let n = before; n; n = n.nextSibling) moved.push(n);
          rest.append(fragment(moved, 0, moved.length));
          group.after(rest);
          touched.add(group).add(rest);
          next = rest;
        }
      }
      for (let i = 0; i < nodes.length; i += size) {
        const fresh = document.createElement(GROUP_TAG);
        fresh.append(fragment(nodes, i, Math.min(nodes.length, i + size)));
        this.article.insertBefore(fresh, next);
        touched.add(fresh);
      }
    }
    this.#tidy(touched);
  }

  // Empty groups go; the nodes of a group without an element (text or comments left by an edit, or
  // the end of a long insertion) join a neighbour. Then the changed groups and those after them
  // name the heading before them anew.
  #tidy(groups) {
    const marks = new Set();
    for (const group of groups) {
      if (group.parentNode !== this.article) continue;
      const next = group.nextElementSibling, prev = group.previousElementSibling;
      if (next) marks.add(next);
      if (group.firstElementChild) {
        marks.add(group);
        continue;
      }
      if (next) next.prepend(fragment([...group.childNodes], 0, group.childNodes.length));
      else if (prev) prev.append(fragment([...group.childNodes], 0, group.childNodes.length));
      if (group.firstChild) marks.add(group);
      else group.remove();
    }
    for (const group of marks) {
      if (group.parentNode !== this.article) continue;
      const last = group.previousElementSibling?.lastElementChild;
      const after = last && (last.localName === "h1" || last.localName === "h2") ? last.localName : null;
      if (after === null) group.removeAttribute("data-after");
      else if (group.getAttribute("data-after") !== after) group.setAttribute("data-after", after);
    }
  }

  clear() {
    if (this.#rest) clearTimeout(this.#rest.timer);
    this.#rest = null;
    this.reveal.drop();
    this.article.replaceChildren();
    this.#group(0);
    this.#src = null;
    this.map = null;
  }

  #points() {
    if (this.map) return this.map;
    const base = this.scroller.getBoundingClientRect().top - this.scroller.scrollTop;
    const points = [{ line: 1, y: 0 }];
    for (const block of this.article.querySelectorAll(BLOCKS)) {
      const pos = parseSourcepos(block.getAttribute("data-sourcepos"));
      if (!pos) continue;
      // Footnotes are drawn at the end but referenced anywhere; a closed details has no height.
      if (block.closest("details:not([open])") || block.closest("section.footnotes")) continue;
      const box = block.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      points.push({ line: pos.start, y: box.top - base });
    }
    this.map = anchors(points);
    return this.map;
  }

  scrollTopForLine(line) {
    const y = interpolate(this.#points(), line, "line", "y") ?? 0;
    return Math.max(0, y - 12);
  }

  topLine() {
    const top = this.scroller.scrollTop;
    if (top <= 0) return 1;
    return interpolate(this.#points(), top + 12, "y", "line") ?? 1;
  }

  atBottom() {
    const s = this.scroller;
    return s.scrollTop + s.clientHeight >= s.scrollHeight - 2;
  }

  outline() {
    const entries = [];
    for (const h of this.article.querySelectorAll("h1,h2,h3,h4,h5,h6")) {
      const pos = parseSourcepos(h.getAttribute("data-sourcepos"));
      if (!pos || h.closest("details")) continue;
      const own = h.getAttribute("data-heading-content") ?? h.querySelector("a.anchor")?.getAttribute("data-heading-content");
      const text = (own ?? h.textContent).trim() || h.textContent.trim();
      entries.push({ level: Number(h.tagName[1]), text, line: pos.start, id: h.id, el: h });
    }
    return entries;
  }
}
