import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage } from "./browser.mjs";

// Reads the palettes the way the page sees them: a chrome, a document, a code and an editor token
// colour as they resolve on an element, then the root's colour scheme.
async function palette(page, theme) {
  return page.run(async (theme) => {
    if (theme) document.documentElement.dataset.theme = theme;
    else delete document.documentElement.dataset.theme;
    const probe = document.body.appendChild(document.createElement("div"));
    const colour = (v) => {
      probe.style.color = `var(${v})`;
      return getComputedStyle(probe).color;
    };
    const out = ["--bg", "--md-bg", "--hl-keyword", "--tk-string"].map(colour);
    probe.remove();
    return [...out, getComputedStyle(document.documentElement).colorScheme];
  }, theme);
}

const LIGHT = ["rgb(244, 245, 247)", "rgb(255, 255, 255)", "rgb(207, 46, 117)", "rgb(26, 127, 55)", "light"];
const DARK = ["rgb(16, 17, 20)", "rgb(23, 24, 28)", "rgb(255, 122, 178)", "rgb(139, 212, 156)", "dark"];

test("themes: the system's preference without data-theme, forced otherwise", async () => {
  for (const dark of [false, true]) {
    const page = await openPage({ dark });
    try {
      assert.deepEqual(await palette(page, null), dark ? DARK : LIGHT, `auto, system ${dark ? "dark" : "light"}`);
      assert.deepEqual(await palette(page, "light"), LIGHT, `forced light, system ${dark ? "dark" : "light"}`);
      assert.deepEqual(await palette(page, "dark"), DARK, `forced dark, system ${dark ? "dark" : "light"}`);
    } finally {
      await page.close();
    }
    // An exported page carries markdown.css alone and follows the browser's preference.
    const exported = await openPage({ path: "/export.html", dark });
    try {
      const colours = await exported.run(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.querySelector("p")).color]);
      assert.deepEqual(colours, dark ? ["rgb(23, 24, 28)", "rgb(213, 217, 224)"] : ["rgb(255, 255, 255)", "rgb(31, 35, 41)"], `export, system ${dark ? "dark" : "light"}`);
    } finally {
      await exported.close();
    }
  }
});

test("layout: panes by mode, the editor's text column, narrow previews", async () => {
  const page = await openPage({ path: "/index.html" });
  try {
    const out = await page.run(async () => {
      // The end states are checked, not the transitions to them.
      const still = document.createElement("style");
      still.textContent = "*, *::before, *::after { transition: none !important; animation: none !important; }";
      document.head.append(still);
      const { Editor } = await import("/editor.js");
      const ed = new Editor(document.getElementById("app-editor"), {});
      ed.load("Строка текста");
      const body = document.body;
      const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const width = (id) => Math.round(document.getElementById(id).getBoundingClientRect().width);
      const shown = (id) => getComputedStyle(document.getElementById(id)).display !== "none";
      const r = {};
      r.welcome = [shown("app-welcome"), shown("app-workspace"), shown("app-status"),
        getComputedStyle(document.getElementById("app-modes")).visibility];
      body.className = "mode-split platform-other";
      document.documentElement.style.setProperty("--split", "30%");
      await frame();
      const column = () => Math.round(ed.view.contentDOM.getBoundingClientRect().width);
      const space = width("app-workspace") - width("app-sidebar");
      r.split = [width("app-editor-pane") === Math.round(space * 0.3), column() === width("app-editor-pane"),
        shown("app-preview-pane"), shown("app-st-sync")];
      body.className = "mode-edit platform-other sidebar-hidden";
      await frame();
      r.edit = [width("app-editor-pane") === width("app-workspace"), column(), shown("app-preview-pane"),
        shown("app-divider"), shown("app-st-sync")];
      body.className = "mode-preview platform-other";
      document.getElementById("app-preview").innerHTML = "<h1>Заголовок</h1><p>Текст</p>";
      await frame();
      const h1 = () => Math.round(parseFloat(getComputedStyle(document.querySelector("#app-preview h1")).fontSize) * 10) / 10;
      const pad = () => getComputedStyle(document.getElementById("app-preview")).paddingLeft;
      r.preview = [shown("app-editor-pane"), shown("app-divider"), getComputedStyle(document.getElementById("app-preview")).paddingTop, pad(), h1()];
      document.getElementById("app-preview-pane").style.flex = "0 0 600px";
      await frame();
      r.narrow = [pad(), h1()];
      return r;
    });
    assert.deepEqual(out.welcome, [true, false, false, "hidden"]);
    assert.deepEqual(out.split, [true, true, true, true]);
    assert.deepEqual(out.edit, [true, 860, false, false, false]);
    assert.deepEqual(out.preview, [false, false, "56px", "44px", 16 * 2.05]);
    assert.deepEqual(out.narrow, ["28px", 16 * 1.7]);
  } finally {
    await page.close();
  }
});

// A very large document's blocks are kept in groups; the groups must not move a block: margins
// collapse through them, the first and last blocks lose their outer margins, and neighbouring
// headings keep their closer spacing across a group boundary, also after edits bring them together.
test("layout: blocks kept in groups lie where they lie side by side", async () => {
  const page = await openPage({ path: "/index.html" });
  try {
    const out = await page.run(async () => {
      const { Preview, GROUP_TAG } = await import("/preview.js");
      const blocks = ['<h1 data-sourcepos="1:1-1:5">Один</h1>', '<h2 data-sourcepos="2:1-2:5">Два</h2>',
        '<h3 data-sourcepos="3:1-3:5">Три</h3>', '<p data-sourcepos="4:1-4:5">Абзац</p>',
        '<pre data-sourcepos="5:1-7:3"><code>код\n</code></pre>', '<h1 data-sourcepos="8:1-8:5">Ещё</h1>',
        '<p data-sourcepos="9:1-9:5">между</p>', '<h2 data-sourcepos="10:1-10:5">Дальше</h2>',
        '<ul data-sourcepos="11:1-12:3">\n<li>а</li>\n<li>б</li>\n</ul>', '<blockquote>\n<p>цитата</p>\n</blockquote>',
        '<hr />', '<p data-sourcepos="14:1-14:5">Конец</p>'];
      // The paragraph between the second h1 and h2 deleted, then the first block too.
      const docs = [blocks, blocks.filter((_, i) => i !== 6), blocks.filter((_, i) => i !== 6 && i !== 0)].map((b) => b.join("\n"));
      const scroller = document.createElement("div");
      scroller.style.cssText = "position: absolute; top: 0; left: 0; width: 660px";
      const article = document.createElement("article");
      article.className = "markdown-body";
      article.style.padding = "30px";
      scroller.append(article);
      document.body.append(scroller);
      const measure = () => [article.offsetHeight, ...[...article.querySelectorAll("h1,h2,h3,p,pre,ul,blockquote,hr")].map((e) => e.getBoundingClientRect().top)];
      const flat = docs.map((html) => { article.innerHTML = html; return measure(); });
      article.replaceChildren();
      const results = [];
      for (const size of [1, 2, 3, 4]) {
        const preview = new Preview(scroller, article, { grouping: { size, from: 1 } });
        for (const html of docs) {
          preview.update(html);
          results.push({ size, grouped: article.firstElementChild.localName === GROUP_TAG, at: measure() });
        }
        preview.clear();
      }
      scroller.remove();
      return { flat, results };
    });
    out.results.forEach((r, i) => assert.deepEqual(r, { size: r.size, grouped: true, at: out.flat[i % 3] }));
  } finally {
    await page.close();
  }
});
