import { test, before, after } from "node:test";
import { setup } from "./editor-page.mjs";
import { EDITOR_CASES } from "./editor-suite.mjs";
import { openPage } from "./browser.mjs";

let page;
before(async () => {
  page = await openPage();
  await page.run(setup);
});
after(() => page?.close());

for (const [name, body] of EDITOR_CASES) test(name, () => body(page));
