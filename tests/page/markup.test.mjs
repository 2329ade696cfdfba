import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { SHORTCUTS } from "../../ui/logic.js";

const html = readFileSync(new URL("../../ui/index.html", import.meta.url), "utf8");
const all = (re) => [...html.matchAll(re)].map((m) => m[1]);

test("ids are unique and prefixed, icons resolve, commands are known", () => {
  const ids = all(/\sid="([^"]+)"/g);
  assert.equal(new Set(ids).size, ids.length, "duplicate id");
  for (const id of ids) assert.match(id, /^(app|i)-/, id);

  const symbols = all(/<symbol id="(i-[^"]+)"/g);
  assert.equal(symbols.length, 26);
  assert.equal(all(/<symbol id="i-[^"]+" viewBox="([^"]+)"/g).filter((v) => v === "0 0 20 20").length, 26);
  for (const ref of all(/<use href="#([^"]+)"/g)) assert.ok(symbols.includes(ref), `no symbol ${ref}`);

  // Commands without a shortcut of their own, beside those of the shortcut table.
  const known = new Set([...Object.keys(SHORTCUTS), "image", "hr", "sync-scroll", "select-all", "export"]);
  for (const cmd of all(/data-cmd="([^"]+)"/g)) assert.ok(known.has(cmd), `unknown command ${cmd}`);
  for (const cmd of all(/data-kbd="([^"]+)"/g)) assert.ok(cmd in SHORTCUTS, `no shortcut for ${cmd}`);
});

test("no inline script or event handler, so the page runs under script-src 'self'", () => {
  for (const tag of html.match(/<script\b[^>]*>[\s\S]*?<\/script>/g) ?? []) {
    assert.match(tag, /^<script type="module" src="[^"]+"><\/script>$/, tag);
  }
  assert.doesNotMatch(html, /\son[a-z]+=/i);
  assert.doesNotMatch(html, /javascript:/i);
});
