// The editor component's behaviour, as cases that run in any page serving /editor.js: the page
// tests run them in MiniBrowser (editor.test.mjs), the end-to-end tests in the program itself.
import assert from "node:assert/strict";

export const EDITOR_CASES = [];
const case_ = (name, body) => EDITOR_CASES.push([name, body]);

const TABLE = "| ⟦Столбец 1⟧ | Столбец 2 | Столбец 3 |\n| --- | --- | --- |\n|  |  |  |\n|  |  |  |\n";

case_("every command is one undoable transaction with its user event", async (page) => {
  // start, method, arguments, result, user event
  const rows = [
    ["a ⟦x⟧ b", "wrap", ["**"], "a **⟦x⟧** b", "input.format"],
    ["⟦one⟧ ⟦two⟧", "wrap", ["*"], "*⟦one⟧* *⟦two⟧*", "input.format"],
    ["**‸**", "wrap", ["**"], "‸", "input.format"],
    ["***⟦x⟧***", "wrap", ["*"], "**⟦x⟧**", "input.format"],
    ["see ⟦https://x.org⟧", "link", [], "see [‸](https://x.org)", "input.format"],
    ["⟦Docs⟧ and ⟦more⟧", "link", [], "[Docs](⟦url⟧) and [more](⟦url⟧)", "input.format"],
    ["⟦a\nb\nc⟧", "lines", ["h2"], "## ⟦a\n## b\n## c⟧", "input.format"],
    ["### ‸x", "lines", ["h2"], "## ‸x", "input.format"],
    ["- [ ] ‸t", "lines", ["task"], "‸t", "input.format"],
    ["a‸b‸c", "lines", ["ul"], "- a‸b‸c", "input.format"],
    ["⟦a\nb⟧⟦b\nc⟧", "lines", ["h1"], "# ⟦a\n# b⟧⟦b\n# c⟧", "input.format"],
    ["‸", "codeBlock", [], "```‸\n\n```", "input.format"],
    ["a\n⟦b\nc⟧\nd", "codeBlock", [], "a\n```‸\nb\nc\n```\nd", "input.format"],
    ["‸", "hr", [], "---\n‸", "input.format"],
    ["a‸\nb", "hr", [], "a\n\n---\n‸\n\nb", "input.format"],
    ["a\n  ‸", "hr", [], "a\n\n---\n‸", "input.format"],
    ["‸", "table", [], TABLE, "input.format"],
    ["ab⟦x⟧cd", "insertAt", ["![](p.png)"], "ab![](p.png)‸cd", "input"],
    ["‸abcd", "insertAt", ["X", 2], "abX‸cd", "input"],
    ["- [ ] a\n- [ ] b‸", "replaceLine", [1, "- [x] a"], "- [x] a\n- [ ] b‸", "input.task"],
  ];
  const out = await page.run(async (rows) => {
    const t = window.__t;
    return rows.map(([start, method, args]) => {
      const { ed, events } = t.make(start);
      ed[method](...args);
      const after = t.show(ed);
      const changes = events.filter((e) => e.startsWith("change"));
      const undone = ed.undo();
      const restored = ed.text() === t.parse(start).text;
      return { after, events: changes, undone, restored, again: ed.undo() };
    });
  }, rows);
  rows.forEach(([start, method, args, want, event], i) => {
    const what = `${method}(${args.join(", ")}) on ${JSON.stringify(start)}`;
    assert.equal(out[i].after, want, what);
    assert.deepEqual(out[i].events, ["change:" + event], what);
    assert.deepEqual([out[i].undone, out[i].restored, out[i].again], [true, true, false], what + ": one undo step");
  });
});

case_("deeply nested quotes and lists keep the highlighting around them", async (page) => {
  const out = await page.run(async () => {
    const deep = [">".repeat(100000) + " deep", "- ".repeat(50000) + "deep"];
    const seen = [];
    for (const line of deep) {
      const { ed } = window.__t.make("*before*\n\n" + line + "\n");
      // A parse left for later may take a while to catch up; a highlighter that overflowed never does.
      const em = () => [...ed.view.contentDOM.querySelectorAll(".tk-em")].map((e) => e.textContent).join("");
      for (let i = 0; i < 100 && !em(); i++) await new Promise((resolve) => setTimeout(resolve, 50));
      seen.push(em());
    }
    return seen;
  });
  assert.deepEqual(out, ["*before*", "*before*"]);
});

case_("replaceLine leaves lines that do not exist alone", async (page) => {
  const out = await page.run(async () => {
    const { ed, events } = window.__t.make("a\nb");
    ed.replaceLine(0, "x");
    ed.replaceLine(3, "x");
    return [ed.text(), events.length];
  });
  assert.deepEqual(out, ["a\nb", 0]);
});

case_("Tab indents lists and line ranges, else types two spaces; Shift-Tab outdents", async (page) => {
  const rows = [
    ["a‸b", false, "a  ‸b"],
    ["- ‸item", false, "  - ‸item"],
    ["1) ‸x", false, "  1) ‸x"],
    ["⟦a\nb⟧", false, "  ⟦a\n  b⟧"],
    ["- ‸x\nplain‸", false, "-   ‸x\nplain  ‸"],
    ["    ‸a", true, "  ‸a"],
    ["‸a", true, "‸a"],
  ];
  const out = await page.run(async (rows) => {
    const t = window.__t;
    return rows.map(([start, shift]) => {
      const { ed } = t.make(start);
      ed.focus();
      const consumed = t.key(ed, "Tab", { code: "Tab", shift });
      return [t.show(ed), consumed];
    });
  }, rows);
  rows.forEach(([start, shift, want], i) => assert.deepEqual(out[i], [want, true], `${shift ? "Shift-" : ""}Tab on ${start}`));
});

case_("keys owned by the menu do nothing in the editor; Escape and Mod-d still work", async (page) => {
  const out = await page.run(async () => {
    const t = window.__t;
    const { ed } = t.make("foo bar foo\nfoo");
    ed.focus();
    t.select(ed, [[1, 1]]);
    ed.insertAt("x");                       // something to undo
    const before = t.show(ed);
    const owned = [
      ["a", { ctrl: true, code: "KeyA" }], ["f", { ctrl: true, code: "KeyF" }], ["g", { ctrl: true, code: "KeyG" }],
      ["G", { ctrl: true, shift: true, code: "KeyG" }], ["F3", { code: "F3" }], ["F3", { shift: true, code: "F3" }],
      ["L", { ctrl: true, shift: true, code: "KeyL" }], ["g", { ctrl: true, alt: true, code: "KeyG" }],
      ["z", { ctrl: true, code: "KeyZ" }], ["Z", { ctrl: true, shift: true, code: "KeyZ" }], ["y", { ctrl: true, code: "KeyY" }],
    ].map(([key, mods]) => [key, mods, t.key(ed, key, mods), t.show(ed) === before, t.panelOpen(ed), !!ed.view.dom.querySelector(".cm-dialog, .cm-gotoLine")]);
    t.select(ed, [[10, 10]]);
    t.key(ed, "d", { ctrl: true, code: "KeyD" });
    const word = t.show(ed);
    t.key(ed, "d", { ctrl: true, code: "KeyD" });
    const next = t.show(ed);
    ed.find();
    const opened = t.panelOpen(ed);
    t.key(ed, "Escape", { code: "Escape" });
    return { owned, word, next, opened, closed: !t.panelOpen(ed) };
  });
  for (const [key, mods, handled, unchanged, panel, dialog] of out.owned) {
    assert.deepEqual([handled, unchanged, panel, dialog], [false, true, false, false], `${JSON.stringify(mods)} ${key}`);
  }
  assert.equal(out.word, "fxoo bar ⟦foo⟧\nfoo");
  assert.equal(out.next, "fxoo bar ⟦foo⟧\n⟦foo⟧");
  assert.deepEqual([out.opened, out.closed], [true, true]);
});

case_("find opens the Russian search panel on the right field; findNext and findPrev follow the query", async (page) => {
  const out = await page.run(async () => {
    const t = window.__t;
    const { ed } = t.make("foo bar foo baz foo");
    ed.find(false);
    const field = document.activeElement;
    const first = [field.name, field.selectionStart, field.selectionEnd];
    field.value = "foo";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.dispatchEvent(new KeyboardEvent("keyup", { key: "o", bubbles: true }));
    ed.findNext();
    const next = t.show(ed);
    ed.findNext();
    const next2 = t.show(ed);
    ed.findPrev();
    const prev = t.show(ed);
    ed.find(true);
    const panel = ed.view.dom.querySelector(".cm-search");
    const texts = [...panel.querySelectorAll("input[placeholder]")].map((i) => i.placeholder)
      .concat([...panel.querySelectorAll("button, label")].map((b) => b.textContent.trim()));
    return { first, next, next2, prev, replaceField: document.activeElement.name, texts };
  });
  assert.deepEqual(out.first, ["search", 0, 0]);
  assert.equal(out.next, "⟦foo⟧ bar foo baz foo");
  assert.equal(out.next2, "foo bar ⟦foo⟧ baz foo");
  assert.equal(out.prev, "⟦foo⟧ bar foo baz foo");
  assert.equal(out.replaceField, "replace");
  for (const text of ["Найти", "Заменить", "далее", "назад", "все", "регистр", "слово целиком", "рег. выражение", "заменить", "заменить все"]) {
    assert.ok(out.texts.includes(text), `panel shows ${text}: ${out.texts.join(" | ")}`);
  }
});

const LONG = Array.from({ length: 400 }, (_, i) => (i % 7 === 3 ? `Строка ${i + 1} ` + "длинная ".repeat(40) : `Строка ${i + 1}`)).join("\n");

case_("load starts afresh; replaceAll is one undo step that keeps the caret and the scroll offset", async (page) => {
  const out = await page.run(async (long) => {
    const t = window.__t;
    const { ed, events } = t.make(long);
    ed.find();
    ed.insertAt("edit ");
    ed.view.scrollDOM.scrollTop = 3000;
    await t.frames();
    ed.load("fresh text");
    await t.frames();
    const loaded = [ed.undo(), ed.view.state.selection.main.head, t.panelOpen(ed), ed.view.scrollDOM.scrollTop];

    ed.load(long);
    await t.frames();
    ed.view.dispatch({ selection: { anchor: long.length } });
    ed.view.scrollDOM.scrollTop = 2500;
    await t.frames();
    const top = ed.view.scrollDOM.scrollTop;
    events.length = 0;
    const shorter = long.slice(0, long.length - 500);
    ed.replaceAll(shorter);
    await t.frames(4);
    const replaced = [ed.view.state.selection.main.head === shorter.length, Math.abs(ed.view.scrollDOM.scrollTop - top) <= 1 || [top, ed.view.scrollDOM.scrollTop], events.filter((e) => e.startsWith("change"))];
    const undone = [ed.undo(), ed.text() === long, ed.undo()];
    return { loaded, replaced, undone };
  }, LONG);
  assert.deepEqual(out.loaded, [false, 0, false, 0]);
  assert.deepEqual(out.replaced, [true, true, ["change:reload"]]);
  assert.deepEqual(out.undone, [true, true, false]);
});

case_("line-based scrolling: topLine, scrollToLine, atBottom and gotoLine", async (page) => {
  const out = await page.run(async (long) => {
    const t = window.__t;
    const { ed } = t.make(long);
    const s = ed.view.scrollDOM;
    // Leading as in the page: the text's top lies below the top of its line's box.
    s.style.lineHeight = "1.75";
    ed.view.requestMeasure();
    await t.frames();
    const r = {};
    r.top = [ed.topLine(), ed.atBottom()];
    ed.scrollToLine(200);
    await t.frames(4);
    r.at200 = ed.topLine();
    ed.scrollToLine(202);                // one row: the half leading is an eighth of it
    await t.frames(4);
    r.at202 = ed.topLine();
    ed.scrollToLine(151.5);              // line 151 wraps over several rows
    await t.frames(4);
    r.at151 = ed.topLine();
    ed.scrollToLine(1.0005);
    await t.frames();
    r.home = [s.scrollTop, ed.topLine()];
    // Just under the next line's top, topLine stays below the next integer.
    ed.scrollToLine(30);
    await t.frames(4);
    const line31 = ed.view.lineBlockAt(ed.view.state.doc.line(31).from).top;
    const pad = ed.view.documentTop - s.getBoundingClientRect().top + s.scrollTop;
    s.scrollTop = pad + line31 - 0.5;
    await t.frames();
    r.edge = ed.topLine();
    ed.scrollToLine(1e9);
    await t.frames(4);
    s.scrollTop = s.scrollHeight;
    await t.frames();
    r.bottom = ed.atBottom();
    ed.gotoLine(0);
    r.goto0 = ed.cursorInfo().line;
    ed.gotoLine(99999);
    r.gotoEnd = ed.cursorInfo().line;
    ed.gotoLine(250);
    await t.frames(4);
    r.goto250 = [ed.cursorInfo(), ed.topLine()];
    ed.gotoLine(10, false);
    await t.frames(2);
    r.gotoNoScroll = [ed.cursorInfo().line, Math.floor(ed.topLine())];
    // A scroll asked for in the same frame as an earlier one wins over that one's correction.
    ed.scrollToLine(100.5);
    ed.gotoLine(350);
    await t.frames(4);
    r.gotoAfterScroll = Math.floor(ed.topLine());
    ed.scrollToLine(300, true);
    // The smooth scroll takes a while; wait for it to land (or give up after a few seconds).
    for (let i = 0; i < 60 && Math.abs(ed.topLine() - 300) >= 0.2; i++) await t.sleep(100);
    await t.sleep(300);
    r.smooth = ed.topLine();
    return r;
  }, LONG);
  assert.deepEqual(out.top, [1, false]);
  assert.ok(out.at200 >= 200 && out.at200 < 200.05, `scrollToLine(200) -> ${out.at200}`);
  assert.ok(out.at202 >= 202 && out.at202 < 202.05, `scrollToLine(202) -> ${out.at202}`);
  assert.ok(Math.abs(out.at151 - 151.5) < 0.05, `scrollToLine(151.5) -> ${out.at151}`);
  assert.deepEqual(out.home, [0, 1]);
  assert.ok(out.edge > 30.9 && out.edge < 31, `just above line 31 -> ${out.edge}`);
  assert.equal(out.bottom, true);
  assert.deepEqual([out.goto0, out.gotoEnd], [1, 400]);
  assert.deepEqual(out.goto250[0], { line: 250, col: 1, selected: 0, ranges: 1 });
  assert.ok(out.goto250[1] > 249 && out.goto250[1] < 250, `gotoLine leaves a margin above the line: ${out.goto250[1]}`);
  assert.deepEqual(out.gotoNoScroll, [10, 249]);
  assert.equal(out.gotoAfterScroll, 349);
  assert.ok(Math.abs(out.smooth - 300) < 0.2, `smooth scroll -> ${out.smooth}`);
});

case_("cursorInfo and posAt", async (page) => {
  const out = await page.run(async () => {
    const t = window.__t;
    const { ed } = t.make("первая\nвторая 😀 строка\nтретья");
    t.select(ed, [[20, 11], [2, 2]]);
    const info = ed.cursorInfo();
    const c = ed.view.coordsAtPos(12);
    const hit = ed.posAt(c.left + 1, (c.top + c.bottom) / 2);
    const box = ed.view.dom.getBoundingClientRect();
    return { info, hit, outside: ed.posAt(box.right + 50, box.bottom + 50) };
  });
  assert.deepEqual(out.info, { line: 2, col: 5, selected: 9, ranges: 2 });
  assert.equal(out.hit, 12);
  assert.equal(out.outside, null);
});

case_("a fenced block's grammar is fetched only once such a block appears", async (page) => {
  const out = await page.run(async () => {
    const t = window.__t;
    // The language list is the editor's own module instance: a description gets its support once its
    // grammar module has been loaded, whatever scheme served it.
    const { languages } = await import("/vendor/cm/entry.js");
    const rust = languages.find((l) => l.name === "Rust");
    const { ed } = t.make("# Заголовок\n\nfn main() {}\n");
    await t.sleep(400);
    const before = rust.support !== undefined;
    const keyword = () => [...ed.view.contentDOM.querySelectorAll(".tk-keyword")].map((e) => e.textContent);
    const plain = keyword();
    ed.insertAt("\n```rust\nfn main() { let x = 1; }\n```\n", ed.doc.length);
    for (let i = 0; i < 100 && !keyword().length; i++) await t.sleep(50);
    return { before, plain, after: rust.support !== undefined, keywords: keyword() };
  });
  assert.deepEqual(out.plain, []);
  assert.equal(out.before, false, "the grammar was loaded before any block asked for it");
  assert.ok(out.keywords.includes("fn"), `highlighted: ${out.keywords}`);
  assert.equal(out.after, true);
});

case_("the editor runs under the page's policy and takes its looks from the style sheet", async (page) => {
  const out = await page.run(async () => {
    const t = window.__t;
    const { ed } = t.make("# Заголовок\n\n```js\nlet a = 1;\n```\n");
    await t.sleep(300);
    const css = (sel, prop) => getComputedStyle(ed.view.dom.querySelector(sel)).getPropertyValue(prop);
    return {
      violations: t.violations,
      padding: css(".cm-content", "padding"),
      font: css(".cm-scroller", "font-family"),
      heading: css(".tk-h1", "font-weight"),
      attrs: ["spellcheck", "autocorrect", "autocapitalize", "lang"].map((a) => ed.view.contentDOM.getAttribute(a)),
    };
  });
  assert.deepEqual(out.violations, []);
  assert.equal(out.padding, "28px 36px 0px");
  assert.match(out.font, /JetBrains Mono|monospace/);
  assert.equal(out.heading, "700");
  assert.deepEqual(out.attrs, ["true", "off", "off", "ru"]);
});
