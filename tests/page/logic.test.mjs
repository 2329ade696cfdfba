import { test } from "node:test";
import assert from "node:assert/strict";
import * as L from "../../ui/logic.js";

const tick = () => new Promise((r) => setTimeout(r, 0));

function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

test("Latest runs one job at a time and applies only the newest result", async () => {
  const q = new L.Latest();
  const started = [];
  const applied = [];
  const gates = {};
  const job = (n) => () => { started.push(n); gates[n] = deferred(); return gates[n].promise; };
  const apply = (n) => (r, e) => applied.push([n, r, e]);

  q.run(job(1), apply(1));
  q.run(job(2), apply(2));
  q.run(job(3), apply(3));
  assert.deepEqual(started, [1]);
  gates[1].resolve("a");
  await tick();
  assert.deepEqual(started, [1, 3]);
  gates[3].reject("boom");
  await tick();
  assert.deepEqual(applied, [[1, "a", undefined], [3, undefined, "boom"]]);
  assert.equal(q.running, false);
});

test("Latest keeps going when apply throws, and never applies an older result", async () => {
  const q = new L.Latest();
  const applied = [];
  const thrown = [];
  // The queue re-throws a failed apply on a later turn; catch it there.
  const realTimeout = globalThis.setTimeout;
  globalThis.setTimeout = (fn, ms) => realTimeout(() => {
    try { fn(); } catch (e) { thrown.push(e.message); }
  }, ms);
  try {
    const g1 = deferred();
    q.run(() => g1.promise, () => { throw new Error("apply failed"); });
    q.run(() => Promise.resolve(2), (r) => applied.push(r));
    g1.resolve(1);
    await tick();
    await tick();
    assert.deepEqual(applied, [2]);
    assert.deepEqual(thrown, ["apply failed"]);

    // An apply that queues again starts the next job at once; still one job at a time.
    let running = 0, most = 0;
    const counted = (v) => async () => { most = Math.max(most, ++running); await tick(); running--; return v; };
    const out = [];
    q.run(counted("x"), (r) => { out.push(r); if (r === "x") q.run(counted("y"), (s) => out.push(s)); });
    for (let i = 0; i < 5; i++) await tick();
    assert.deepEqual(out, ["x", "y"]);
    assert.equal(most, 1);
  } finally {
    globalThis.setTimeout = realTimeout;
  }
});

test("renderDelay by text length", () => {
  for (const [len, ms] of [[0, 80], [300_000, 80], [300_001, 300], [2_000_000, 300], [2_000_001, 1000]]) {
    assert.equal(L.renderDelay(len), ms, `length ${len}`);
  }
});

const key = (code, mods = {}) => ({ code, keyCode: 0, isComposing: false, metaKey: false, ctrlKey: false,
  altKey: false, shiftKey: false, ...mods });

test("chordOf and commandFor", () => {
  const cases = [
    // event, mac, chord, command
    [key("KeyS", { metaKey: true, shiftKey: true }), true, "Mod+Shift+KeyS", "save-as"],
    [key("KeyS", { metaKey: true, ctrlKey: true }), true, null, null],
    [key("KeyS", { metaKey: true }), false, null, null],
    [key("KeyS", { ctrlKey: true }), false, "Mod+KeyS", "save"],
    [key("KeyS", { ctrlKey: true, isComposing: true }), false, null, null],
    [key("KeyS", { ctrlKey: true, keyCode: 229 }), false, null, null],
    [key("Equal", { ctrlKey: true, shiftKey: true }), false, "Mod+Shift+Equal", "zoom-in"],
    [key("Digit0", { ctrlKey: true }), false, "Mod+Digit0", "zoom-reset"],
    [key("Digit0", { ctrlKey: true, altKey: true }), false, "Mod+Alt+Digit0", "paragraph"],
    [key("KeyF", { ctrlKey: true, altKey: true, shiftKey: true }), false, "Mod+Alt+Shift+KeyF", null],
    [key("KeyA", { ctrlKey: true }), false, "Mod+KeyA", null],
  ];
  for (const [ev, mac, chord, cmd] of cases) {
    assert.equal(L.chordOf(ev, mac), chord, JSON.stringify(ev));
    assert.equal(L.commandFor(ev, mac), cmd, JSON.stringify(ev));
  }
});

test("chordLabel on macOS and elsewhere", () => {
  const cases = [
    ["save-as", "⇧⌘S", "Ctrl+Shift+S"],
    ["zoom-out", "⌘\u2212", "Ctrl+\u2212"],
    ["zoom-in", "⌘+", "Ctrl++"],
    ["sidebar", "⌘\\", "Ctrl+\\"],
    ["replace", "⌥⌘F", "Ctrl+Alt+F"],
    ["h2", "⌥⌘2", "Ctrl+Alt+2"],
    ["quote", "⇧⌘.", "Ctrl+Shift+."],
    ["select-all", "", ""],
    ["toString", "", ""],
  ];
  for (const [id, mac, other] of cases) {
    assert.equal(L.chordLabel(id, true), mac, id);
    assert.equal(L.chordLabel(id, false), other, id);
  }
});

// Applies a text edit and marks the selection with [ and ] (a caret as |).
function show(text, edit) {
  const out = text.slice(0, edit.from) + edit.insert + text.slice(edit.to);
  const a = Math.min(edit.anchor, edit.head), b = Math.max(edit.anchor, edit.head);
  if (a === b) return out.slice(0, a) + "|" + out.slice(a);
  return out.slice(0, a) + "[" + out.slice(a, b) + "]" + out.slice(b);
}

// Input written with the same marks: [x] is a selection, | a caret.
function parse(marked) {
  const caret = marked.indexOf("|");
  if (caret >= 0) return { text: marked.replace("|", ""), from: caret, to: caret };
  const from = marked.indexOf("[");
  const to = marked.indexOf("]") - 1;
  return { text: marked.replace("[", "").replace("]", ""), from, to };
}

test("toggleWrap", () => {
  const cases = [
    ["a [x] b", "**", "a **[x]** b"],
    ["a **[x]** b", "**", "a [x] b"],
    ["**[x]**", "*", "***[x]***"],
    ["***[x]***", "*", "**[x]**"],
    ["*[x]*", "*", "[x]"],
    ["**|**", "**", "|"],
    ["a | b", "`", "a `|` b"],
    ["[**x**]", "**", "[x]"],
    ["[***x***]", "*", "[**x**]"],
    ["[**x**]", "*", "*[**x**]*"],
    ["[~~x~~]", "~~", "[x]"],
    ["[****]", "**", "**[****]**"],
    ["~[x]~", "~~", "~~~[x]~~~"],
  ];
  for (const [input, mark, want] of cases) {
    const { text, from, to } = parse(input);
    assert.equal(show(text, L.toggleWrap(text, from, to, mark)), want, `${input} ${mark}`);
  }
});

test("makeLink", () => {
  // input, text after the edit, selected text (an empty text: a caret) and where it starts
  const cases = [
    ["see [https://example.org/a]", "see [](https://example.org/a)", "", 5],
    ["[MAILTO:me@x.org]", "[](MAILTO:me@x.org)", "", 1],
    ["[Docs]", "[Docs](url)", "url", 7],
    ["|", "[](url)", "url", 3],
    ["[https://a b]", "[https://a b](url)", "url", 14],
  ];
  for (const [input, out, sel, at] of cases) {
    const { text, from, to } = parse(input);
    const edit = L.makeLink(text, from, to);
    const result = text.slice(0, edit.from) + edit.insert + text.slice(edit.to);
    assert.equal(result, out, input);
    assert.equal(edit.anchor, at, input);
    assert.equal(result.slice(edit.anchor, edit.head), sel, input);
  }
});

test("toggleLines", () => {
  const cases = [
    [["a", "", "b"], "ol", ["1. a", "", "2. b"]],
    [["1. a", "", "2. b"], "ol", ["a", "", "b"]],
    [["### x"], "h2", ["## x"]],
    [["### x"], "h3", ["x"]],
    [["   ## x"], "h1", ["   # x"]],
    [["#x"], "h1", ["# #x"]],
    [["## x", "y"], "h2", ["## x", "## y"]],
    [["## x", "## y"], "paragraph", ["x", "y"]],
    [[""], "h1", ["# "]],
    [["", ""], "ul", ["", ""]],
    [["- a", "  * b"], "ul", ["a", "  b"]],
    [["- [ ] a", "b"], "ul", ["- a", "- b"]],
    [["- [x] a"], "ul", ["- a"]],
    [["- a", "3) b"], "task", ["- [ ] a", "- [ ] b"]],
    [["- [ ] a", "- [X] b"], "task", ["a", "b"]],
    [["  - a", "b"], "ol", ["  1. a", "2. b"]],
    [["> a", "b"], "quote", ["> > a", "> b"]],
    [["> a", "  >b"], "quote", ["a", "  b"]],
  ];
  for (const [lines, kind, want] of cases) {
    assert.deepEqual(L.toggleLines(lines, kind), want, `${JSON.stringify(lines)} ${kind}`);
  }
});

test("toggleTask", () => {
  const cases = [
    ["> 1. [ ] x", "> 1. [x] x"],
    ["- [x] done", "- [ ] done"],
    ["  * [X] y", "  * [ ] y"],
    ["> > 2) [ ] z", "> > 2) [x] z"],
    ["- x", null],
    ["-[ ] x", null],
  ];
  for (const [line, want] of cases) assert.equal(L.toggleTask(line), want, line);
});

test("TABLE_TEMPLATE is a three-column table ending with a line break", () => {
  const lines = L.TABLE_TEMPLATE.split("\n");
  assert.deepEqual(lines, ["| Столбец 1 | Столбец 2 | Столбец 3 |", "| --- | --- | --- |", "|  |  |  |", "|  |  |  |", ""]);
});

test("parseSourcepos", () => {
  const cases = [["3:1-7:4", { start: 3, end: 7 }], ["12:5-12:9", { start: 12, end: 12 }], ["3:1-7", null],
    [" 3:1-7:4", null], ["", null], [undefined, null], [null, null], ["a:1-2:3", null]];
  for (const [text, want] of cases) assert.deepEqual(L.parseSourcepos(text), want, String(text));
});

test("anchors keep the longest run in step", () => {
  const p = (line, y) => ({ line, y });
  const cases = [
    [[p(1, 0), p(2, 50), p(3, 40), p(4, 60)], [p(1, 0), p(3, 40), p(4, 60)]],
    [[p(5, 70), p(5, 65), p(1, 0)], [p(1, 0), p(5, 65)]],
    [[p(1, 0), p(2, 100), p(3, 110), p(9, 20)], [p(1, 0), p(2, 100), p(3, 110)]],
    [[p(2, 10), p(1, 10)], [p(1, 10), p(2, 10)]],
    [[], []],
  ];
  for (const [points, want] of cases) assert.deepEqual(L.anchors(points), want);
});

test("interpolate", () => {
  const pts = [{ line: 1, y: 0 }, { line: 3, y: 100 }, { line: 3, y: 150 }, { line: 5, y: 250 }];
  const cases = [[0, 0], [1, 0], [2, 50], [3, 100], [4, 200], [9, 250]];
  for (const [x, want] of cases) assert.equal(L.interpolate(pts, x, "line", "y"), want, `x ${x}`);
  assert.equal(L.interpolate(pts, 125, "y", "line"), 3);
  assert.equal(L.interpolate([], 1, "line", "y"), null);
});

test("basename and dirname", () => {
  const cases = [
    ["/a/b/c.md", "c.md", "/a/b"],
    ["C:\\docs\\x.md", "x.md", "C:\\docs"],
    ["/a/b/", "b", "/a/b"],
    ["x.md", "x.md", ""],
    ["/x.md", "x.md", "/"],
    ["/", "/", "/"],
    ["", "", ""],
  ];
  for (const [path, base, dir] of cases) {
    assert.equal(L.basename(path), base, path);
    assert.equal(L.dirname(path), dir, path);
  }
});

test("relativePath", () => {
  const cases = [
    ["/a/b", "/a/b/img/x.png", "img/x.png"],
    ["/a/b", "/a/c.png", "../c.png"],
    ["/a/b/", "/a/b/./x.png", "x.png"],
    ["/a/b", "/a/b/../../z/x.png", "../../z/x.png"],
    ["/x/y", "/x", "../../x"],
    ["C:\\docs", "D:\\pics\\x.png", "D:\\pics\\x.png"],
    ["C:\\docs", "C:\\docs\\img\\x.png", "img/x.png"],
  ];
  for (const [dir, target, want] of cases) assert.equal(L.relativePath(dir, target), want, `${dir} ${target}`);
});

test("markdownDest", () => {
  const cases = [
    ["img/a.png", "img/a.png"],
    ["my pic.png", "<my pic.png>"],
    ["a#1.png", "a%231.png"],
    ["100%?.png", "100%25%3F.png"],
    ["a(1).png", "<a(1).png>"],
    ["a <b>.png", "<a %3Cb%3E.png>"],
  ];
  for (const [path, want] of cases) assert.equal(L.markdownDest(path), want, path);
});

test("file name tests", () => {
  for (const name of ["a.png", "B.JPEG", "x.avif", "y.Svg"]) assert.ok(L.IMAGE_EXT.test(name), name);
  for (const name of ["a.pngx", "png", "a.md"]) assert.ok(!L.IMAGE_EXT.test(name), name);
  for (const name of ["a.md", "b.MARKDOWN", "c.txt", "d.mdx"]) assert.ok(L.isMarkdownPath(name), name);
  for (const name of ["a.mdd", "md", "a.png"]) assert.ok(!L.isMarkdownPath(name), name);
});

test("routeLink", () => {
  const cases = [
    [undefined, "/d", { kind: "none" }],
    ["#u-intro", "/d", { kind: "anchor", id: "intro" }],
    ["#%D0%B0", "", { kind: "anchor", id: "а" }],
    ["#%E0", "", { kind: "anchor", id: "%E0" }],
    ["https://x.org/a#b", "/d", { kind: "external", url: "https://x.org/a#b" }],
    ["MAILTO:a@b", "", { kind: "external", url: "MAILTO:a@b" }],
    ["notes.md#part", "/d", { kind: "doc", path: "/d/notes.md", fragment: "part" }],
    ["../up/My%20Notes.md?x=1", "/d/e", { kind: "doc", path: "/d/up/My Notes.md", fragment: "" }],
    ["img.png", "", { kind: "none" }],
    ["img.png", "/d", { kind: "file", path: "/d/img.png" }],
    ["ftp://x", "/d", { kind: "none" }],
    ["javascript:alert(1)", "/d", { kind: "none" }],
    ["C:\\x\\a.md", "", { kind: "doc", path: "C:\\x\\a.md", fragment: "" }],
    ["file:///home/a.md#h", "", { kind: "doc", path: "/home/a.md", fragment: "h" }],
    ["FILE://LOCALHOST/home/b.png", "", { kind: "file", path: "/home/b.png" }],
    ["?q#top", "/d", { kind: "anchor", id: "top" }],
    ["?q#", "/d", { kind: "none" }],
    ["sub/x.md", "C:\\docs", { kind: "doc", path: "C:/docs/sub/x.md", fragment: "" }],
  ];
  for (const [href, dir, want] of cases) assert.deepEqual(L.routeLink(href, dir), want, `${href} in ${dir}`);
});

test("stats and plural", () => {
  const cases = [
    ["two words", { words: 2, chars: 9, minutes: 1 }],
    ["", { words: 0, chars: 0, minutes: 1 }],
    ["don't re-use snake_case — ёж 42", { words: 5, chars: 31, minutes: 1 }],
    ["l’été ... -x _y", { words: 3, chars: 15, minutes: 1 }],
    ["😀a", { words: 1, chars: 3, minutes: 1 }],
    [Array(300).fill("w").join(" "), { words: 300, chars: 599, minutes: 2 }],
    [Array(299).fill("w").join(" "), { words: 299, chars: 597, minutes: 1 }],
  ];
  for (const [text, want] of cases) assert.deepEqual(L.stats(text), want, text.slice(0, 40));

  const forms = [[1, "one"], [21, "one"], [11, "many"], [12, "many"], [22, "few"], [4, "few"], [14, "many"],
    [111, "many"], [0, "many"], [5, "many"], [101, "one"], [112, "many"], [1004, "few"]];
  for (const [n, want] of forms) assert.equal(L.plural(n, "one", "few", "many"), want, `n ${n}`);
});
