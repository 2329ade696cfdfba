// The preview pane: the rendered document, replaced block by block so that unchanged blocks (and
// their images) stay in place, the lazily built scroll map and the outline.
import { parseSourcepos, anchors, interpolate } from "./logic.js";

// A source-position attribute as the renderer writes it.
const POS = / data-sourcepos="[^"]*"/g;
export const BLOCKS = "p,h1,h2,h3,h4,h5,h6,pre,blockquote,li,table,tr,hr,div.markdown-alert";

// Keys live as long as their nodes. A key is taken before a node is inserted, so the buttons that
// decoration adds later never make a kept block look changed.
const keys = new WeakMap();

function keyOf(node) {
  let key = keys.get(node);
  if (key === undefined) {
    key = node.nodeType === Node.ELEMENT_NODE
      ? node.outerHTML.replace(POS, "")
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

export class Preview {
  constructor(scroller, article, { onDecorate } = {}) {
    this.scroller = scroller;
    this.article = article;
    this.onDecorate = onDecorate;
    this.map = null;
    // Capture phase: load events do not bubble, and images are what moves the blocks.
    article.addEventListener("load", () => { this.map = null; }, true);
    new ResizeObserver(() => { this.map = null; }).observe(article);
  }

  update(html) {
    const template = document.createElement("template");
    template.innerHTML = html;
    const fresh = [...template.content.childNodes];
    const old = [...this.article.childNodes];
    const max = Math.min(fresh.length, old.length);
    let head = 0;
    while (head < max && keyOf(fresh[head]) === keyOf(old[head])) head++;
    let tail = 0;
    while (tail < max - head && keyOf(fresh[fresh.length - 1 - tail]) === keyOf(old[old.length - 1 - tail])) tail++;

    for (let i = 0; i < head; i++) copyPositions(fresh[i], old[i]);
    for (let i = 1; i <= tail; i++) copyPositions(fresh[fresh.length - i], old[old.length - i]);
    for (let i = head; i < old.length - tail; i++) old[i].remove();

    const inserted = fresh.slice(head, fresh.length - tail);
    for (const node of inserted) keyOf(node);
    const before = tail > 0 ? old[old.length - tail] : null;
    const batch = document.createDocumentFragment();
    // One call per node: a spread of a large document's blocks would pass the engine's argument limit.
    for (const node of inserted) batch.appendChild(node);
    this.article.insertBefore(batch, before);
    for (const node of inserted) if (node.nodeType === Node.ELEMENT_NODE) this.onDecorate?.(node);
    this.map = null;
    return { kept: head + tail, added: inserted.length };
  }

  clear() {
    this.article.replaceChildren();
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
