// The page's own files as the program serves them: markup, style sheets, icon and sprite.
import { test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./harness.mjs";

test("the page's markup, style sheets and icon load from the program under its policy", async (t) => {
  const app = await launch(t);
  const out = await app.exec(async () => {
    const logo = document.querySelector(".welcome-logo");
    if (!logo.complete) await new Promise((r) => logo.addEventListener("load", r, { once: true }));
    // The page's own sheet files; the editor adds a sheet of its own without a file once it is built.
    const sheets = [...document.styleSheets].filter((s) => s.href).map((s) => [new URL(s.href).pathname, s.cssRules.length > 50]);
    const css = (el, prop) => getComputedStyle(el).getPropertyValue(prop);
    const probe = document.body.appendChild(document.createElement("div"));
    probe.style.color = "var(--md-link)";             // an inline style attribute, with a document variable
    const r = {
      origin: location.origin,
      sheets,
      logo: [logo.naturalWidth, logo.naturalHeight],
      titlebar: css(document.querySelector(".titlebar"), "height"),
      welcome: css(document.getElementById("app-welcome"), "display"),
      workspace: css(document.getElementById("app-workspace"), "display"),
      inline: getComputedStyle(probe).color,
      // Every icon a control shows resolves to a symbol of the sprite, and draws something.
      icons: [...document.querySelectorAll("use")].filter((u) => !document.querySelector(u.getAttribute("href"))).length,
      drawn: [...document.querySelectorAll(".welcome-actions svg.i")].map((s) => s.getBoundingClientRect().width),
    };
    probe.remove();
    return r;
  });
  assert.equal(out.origin, "app://localhost");
  assert.deepEqual(out.sheets, [["/app.css", true], ["/markdown.css", true]]);
  assert.deepEqual(out.logo, [256, 256]);
  assert.deepEqual([out.titlebar, out.welcome, out.workspace], ["48px", "flex", "none"]);
  assert.equal(out.inline, "rgb(59, 91, 219)");
  assert.equal(out.icons, 0);
  assert.deepEqual(out.drawn, [18, 18]);
});
