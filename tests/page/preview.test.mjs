import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openPage } from "./browser.mjs";

let page;
before(async () => {
  page = await openPage();
});
after(() => page?.close());

// Random edits of a document of the renderer's kinds of blocks, and of markup that parses differently
// on its own (misnested, implicitly closed, foster-parented, raw text, entities between blocks). After
// every update the article must be what a parse of the whole string gives, the answer must count the
// blocks a whole-list comparison keeps, and the kept blocks must be the very nodes that were there.
// The same holds when the blocks are kept in groups (tiny ones here, so that edits cut, fill and
// empty them): every group is then non-empty and holds an element.
for (const [name, grouping] of [["side by side", undefined], ["in groups", { size: 3, from: 1 }]]) {
test(`preview update: random edits give the whole parse's blocks and keep the rest in place (${name})`, async () => {
  const out = await page.run(async (grouping) => {
    const { Preview, GROUP_TAG } = await import("/preview.js");
    const BLOCKS = [
      '<h2 data-sourcepos="1:1-1:9"><a href="#u-x" aria-label="x" data-heading-content="x" id="u-x" class="anchor"></a>Раздел</h2>',
      '<p data-sourcepos="3:1-3:20">Текст с <strong>жирным</strong>, <code>кодом</code> и <a href="https://e.x/">ссылкой</a>.</p>',
      '<ul data-sourcepos="5:1-7:4">\n<li data-sourcepos="5:1-5:6">один</li>\n<li data-sourcepos="6:1-7:4">два\n<ul>\n<li data-sourcepos="7:3-7:8">три</li>\n</ul>\n</li>\n</ul>',
      '<pre data-sourcepos="9:1-11:3" lang="js"><code><span class="hl-keyword">let</span> a = 1 &lt; 2;\n</code></pre>',
      '<table data-sourcepos="13:1-15:9">\n<thead>\n<tr data-sourcepos="13:1-13:9">\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr data-sourcepos="15:1-15:9">\n<td>1</td>\n</tr>\n</tbody>\n</table>',
      '<blockquote data-sourcepos="17:1-17:9">\n<p data-sourcepos="17:3-17:9">цитата</p>\n</blockquote>',
      '<hr data-sourcepos="19:1-19:3" />',
      '<p data-sourcepos="21:1-21:9"><img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt="рисунок" /></p>',
      '<details><summary>ещё</summary>\n<p data-sourcepos="23:1-23:4">скрыто</p>\n</details>',
      '<!-- комментарий -->',
      '<div class="markdown-alert markdown-alert-note" data-sourcepos="25:1-26:8"><p class="markdown-alert-title">Note</p>\n<p data-sourcepos="26:3-26:8">заметка</p>\n</div>',
      // Markup whose nodes depend on their neighbours.
      '<p>открыт', '<b>жирный<p>абзац</b>', '<table><p>вынесен</p><tr><td>ячейка</td></tr></table>', '</div>', '<div>',
      '<tr><td>строка</td></tr>', 'текст &amp; сущность', '<pre>\nперевод</pre>', '<textarea>a</b></textarea>',
      '<style>p{}</style>', '<p a="1" b=2>атрибуты</p>', '<!-- открыт', '<li>пункт', '<svg><p>x</p></svg>',
    ];
    let seed = 20261219;
    const rnd = (n) => { // mulberry32
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return (((t ^ (t >>> 14)) >>> 0) / 4294967296 * n) | 0;
    };
    // Mostly well-formed blocks, as the renderer writes them; at most one of the others at a time, so
    // that the document is often one whose middle can be parsed alone.
    const WELL = 11;
    const odd = new Set(BLOCKS.slice(WELL));
    const block = (list) => {
      if (rnd(4)) return BLOCKS[rnd(WELL)];
      for (let i = list.length - 1; i >= 0; i--) if (odd.has(list[i])) list.splice(i, 1);
      return BLOCKS[WELL + rnd(BLOCKS.length - WELL)];
    };
    const shifted = (b) => b.replace(/data-sourcepos="(\d+)/g, (_, l) => `data-sourcepos="${Number(l) + 1}`);
    const scroller = document.createElement("div");
    const article = document.createElement("article");
    scroller.append(article);
    document.body.append(scroller);
    const preview = new Preview(scroller, article, grouping ? { grouping } : {});
    // The document's top-level nodes, and their serialisation, whether grouped or not.
    const top = () => (grouping ? [...article.children].flatMap((g) => [...g.childNodes]) : [...article.childNodes]);
    const serialised = () => {
      if (!grouping) return article.innerHTML;
      const t = document.createElement("template");
      for (const node of top()) t.content.appendChild(node.cloneNode(true));
      return inner.get.call(t);
    };
    const groupFault = () => (grouping && [...article.childNodes].find((g) => g.localName !== GROUP_TAG || !g.firstChild
      || (!g.firstElementChild && article.childNodes.length > 1)) ? article.innerHTML : null);

    // How long each string handed to a template parse was, to see the changed middle parsed alone.
    const parsed = [];
    const inner = Object.getOwnPropertyDescriptor(Element.prototype, "innerHTML");
    Object.defineProperty(HTMLTemplateElement.prototype, "innerHTML", {
      configurable: true,
      get() { return inner.get.call(this); },
      set(v) { parsed.push(v.length); inner.set.call(this, v); },
    });
    const wholeParse = (html) => {
      const t = document.createElement("template");
      inner.set.call(t, html);
      return t;
    };
    // A block is unchanged when it serialises the same without its source positions.
    const keyOf = (node) => {
      if (node.nodeType !== Node.ELEMENT_NODE) return node.nodeType + ":" + node.textContent;
      const copy = node.cloneNode(true);
      for (const e of [copy, ...copy.querySelectorAll("[data-sourcepos]")]) e.removeAttribute("data-sourcepos");
      return copy.outerHTML;
    };

    const faults = [];
    let blocks = Array.from({ length: 60 }, () => BLOCKS[rnd(11)]);
    let before = [];
    let small = 0, edits = 0;
    for (let round = 0; round < 600 && faults.length < 5; round++) {
      const at = rnd(blocks.length + 1);
      const next = [...blocks];
      switch (rnd(6)) {
        case 0: next.splice(at, 0, block(next)); break;
        case 1: next.splice(at, rnd(4) ? 1 : 2 + rnd(3)); break;
        case 2: next.splice(at, 1, block(next)); break;
        case 3: if (blocks[at]) next.splice(at, 0, blocks[at]); break;
        case 4: { // one character typed or deleted in a block's text (or anywhere, now and then)
          const anywhere = !rnd(8);
          if (anywhere) for (let i = next.length - 1; i >= 0; i--) if (odd.has(next[i])) next.splice(i, 1);
          const where = rnd(next.length);
          const b = next[where] ?? "";
          const texts = [...b.matchAll(/>([^<]+)</g)].map((m) => m.index + 1 + rnd(m[1].length));
          const i = anywhere || !texts.length ? rnd(b.length + 1) : texts[rnd(texts.length)];
          next[where] = rnd(2) ? b.slice(0, i) + "ж" + b.slice(i) : b.slice(0, i) + b.slice(i + 1);
          if (anywhere || !texts.length || odd.has(b)) odd.add(next[where]);
          break;
        }
        default: { // the same blocks, every source position shifted by a line typed above them
          next.splice(0, next.length, ...next.map(shifted));
          for (const b of [...odd]) odd.add(shifted(b));
        }
      }
      // The odd markup is soon put right again.
      if (!rnd(3)) for (let i = next.length - 1; i >= 0; i--) if (odd.has(next[i])) next.splice(i, 1);
      if (next.length === 0) next.push(BLOCKS[0]);
      blocks = next;
      const html = blocks.join("\n");
      parsed.length = 0;
      const answer = preview.update(html);
      const whole = wholeParse(html);
      const expected = [...whole.content.childNodes].map(keyOf);
      const previous = before.map(keyOf);
      let head = 0;
      const max = Math.min(expected.length, previous.length);
      while (head < max && expected[head] === previous[head]) head++;
      let tail = 0;
      while (tail < max - head && expected[expected.length - 1 - tail] === previous[previous.length - 1 - tail]) tail++;
      const now = top();
      const same = now.filter((node, i) => (i < head ? before[i] === node : i >= now.length - tail && before[before.length - now.length + i] === node)).length;
      edits++;
      if (parsed.length === 1 && parsed[0] < html.length / 4) small++;
      if (serialised() !== inner.get.call(whole)) faults.push({ round, html, got: serialised() });
      else if (groupFault()) faults.push({ round, html, groups: groupFault() });
      else if (answer.kept !== head + tail || answer.added !== expected.length - head - tail || same !== head + tail) {
        faults.push({ round, html, answer, head, tail, same });
      }
      before = now;
    }
    return { faults, small, edits };
  }, grouping);
  assert.deepEqual(out.faults, []);
  // Most edits change a block or two: while the document holds no odd markup, their updates parse the
  // changed middle alone.
  assert.ok(out.small > out.edits / 5, `${out.small} of ${out.edits} updates parsed only a small middle`);
});
}

// A large insertion is shown in steps: beyond the first thousand elements each waits hidden, then all
// are shown without any further call; a jump shows what it needs at once, a printout everything; an
// element that came hidden stays hidden, and edits meanwhile still give the whole parse's article.
test("preview update: a large insertion is laid out in steps and ends as the whole parse", async () => {
  const out = await page.run(async () => {
    const { Preview } = await import("/preview.js");
    const scroller = document.createElement("div");
    const article = document.createElement("article");
    scroller.append(article);
    document.body.append(scroller);
    const preview = new Preview(scroller, article);
    const doc = (n, edit = -1) => Array.from({ length: n }, (_, i) =>
      `<p data-sourcepos="${i + 1}:1-${i + 1}:9"${i === 3000 ? " hidden" : ""}>абзац ${i}${i === edit ? " правка" : ""}</p>`).join("\n");
    const hidden = () => [...article.children].map((e, i) => (e.hidden ? i : -1)).filter((i) => i >= 0);
    const whole = (html) => { const t = document.createElement("template"); t.innerHTML = html; return t.innerHTML; };
    const settle = async () => {
      for (const end = performance.now() + 20000; preview.reveal.pending && performance.now() < end;) await new Promise((r) => setTimeout(r, 5));
    };
    const faults = [];

    preview.update(doc(3500));
    const first = hidden();
    if (first.length !== 2500 || first[0] !== 1000) faults.push(["first shown", first.length, first[0]]);
    preview.reveal.through(article.children[2000].firstChild);
    if (article.children[2000].hidden || !article.children[2001].hidden) faults.push("through");
    // An edit among the waiting blocks, another among the shown ones.
    let html = doc(3500, 2500);
    let answer = preview.update(html);
    if (answer.added !== 1) faults.push(["edit", answer]);
    html = doc(3500, 10);
    preview.update(html);
    await settle();
    if (hidden().join() !== "3000") faults.push(["settled", hidden().slice(0, 5)]);
    if (article.innerHTML !== whole(html)) faults.push("article after steps");

    preview.clear();
    html = doc(5000);
    preview.update(html);
    preview.reveal.all();
    if (hidden().join() !== "3000" || article.innerHTML !== whole(html)) faults.push("all");
    preview.clear();
    preview.update(doc(5000));
    preview.clear();
    await new Promise((r) => setTimeout(r, 50));
    if (preview.reveal.pending) faults.push("clear keeps waiting blocks");
    return faults;
  });
  assert.deepEqual(out, []);
});

// A large first render goes in a step at a time: the answer counts every block at once, the rest
// follows without further calls and the end is the whole parse; an update meanwhile first takes in
// what still waits; settle takes in and shows everything at once. So many blocks are kept in groups.
test("preview update: a large first render arrives in steps and ends as the whole parse", async () => {
  // Three scripts, each within the driver's time for one: the steps of so many blocks take seconds.
  const first = await page.run(async () => {
    const { Preview, GROUP_TAG } = await import("/preview.js");
    const scroller = document.createElement("div");
    const article = document.createElement("article");
    scroller.append(article);
    document.body.append(scroller);
    const big = window.__big = { grown: 0 };
    big.preview = new Preview(scroller, article, { onGrown: () => big.grown++ });
    // Over four million characters of HTML, with a code block, a list and a comment between the paragraphs.
    big.doc = (n, edit = -1) => Array.from({ length: n }, (_, i) => (i % 500 === 7
      ? `<ul data-sourcepos="${i + 1}:1-${i + 1}:9">\n<li>пункт <code>${i}</code></li>\n</ul>\n<!-- ${i} -->\n<pre><code>код ${i} &lt;\n</code></pre>`
      : `<p data-sourcepos="${i + 1}:1-${i + 1}:80">абзац ${i}${i === edit ? " правка" : ""}: ${"слово ".repeat(12)}<em>конец</em></p>`)).join("\n");
    big.whole = (html) => { const t = document.createElement("template"); t.innerHTML = html; return t.innerHTML; };
    big.settle = async () => {
      for (const end = performance.now() + 25000; big.preview.pending && performance.now() < end;) await new Promise((r) => setTimeout(r, 5));
    };
    big.top = () => [...article.children].flatMap((g) => (g.localName === GROUP_TAG ? [...g.childNodes] : []));
    big.serialised = () => {
      if ([...article.childNodes].some((g) => g.localName !== GROUP_TAG)) return "not grouped";
      const t = document.createElement("template");
      for (const node of big.top()) t.content.appendChild(node.cloneNode(true));
      return t.innerHTML;
    };
    const faults = [];
    const html = big.doc(40000);
    if (html.length < 4 << 20) faults.push(["too small", html.length]);
    const total = (() => { const t = document.createElement("template"); t.innerHTML = html; return t.content.childNodes.length; })();
    const answer = big.preview.update(html);
    if (answer.added !== total || answer.kept !== 0) faults.push(["answer", answer, total]);
    if (!big.preview.pending || big.top().length >= total) faults.push(["first step", big.top().length]);
    await big.settle();
    if (big.preview.pending || big.grown !== 1 || big.serialised() !== big.whole(html)) faults.push(["grown", big.grown, big.top().length]);
    return faults;
  });
  assert.deepEqual(first, []);

  // An edit while the rest waits.
  const meanwhile = await page.run(async () => {
    const big = window.__big;
    big.preview.clear();
    big.preview.update(big.doc(40000));
    const html = big.doc(40000, 39990);
    const edited = big.preview.update(html);
    await big.settle();
    return edited.added !== 1 || big.serialised() !== big.whole(html) ? [edited] : [];
  });
  assert.deepEqual(meanwhile, []);

  const settled = await page.run(() => {
    const big = window.__big;
    big.preview.clear();
    const html = big.doc(40000, 5);
    big.preview.update(html);
    big.preview.settle();
    const faults = [];
    if (big.preview.pending || big.serialised() !== big.whole(html)) faults.push("settle");
    if (big.preview.article.querySelector("[hidden]")) faults.push("hidden after settle");
    return faults;
  });
  assert.deepEqual(settled, []);
});
