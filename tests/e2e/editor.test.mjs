// The editor component inside the program: the page files come from the embedded table over the
// app scheme under the program's own policy (script hashes included).
import { test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./harness.mjs";
import { setup } from "../page/editor-page.mjs";
import { EDITOR_CASES } from "../page/editor-suite.mjs";

test("the editor component in the program", async (t) => {
  const app = await launch(t);
  const page = { run: (fn, ...args) => app.exec(fn, ...args) };
  await page.run(setup);
  // A failed subtest does not reject t.test(): mark the window for its screenshot from inside the subtest.
  for (const [name, body] of EDITOR_CASES) {
    await t.test(name, async () => {
      try {
        await body(page);
      } catch (e) {
        app.failed = true;
        throw e;
      }
    });
  }
});
