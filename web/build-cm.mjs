// Builds the editor bundle: web/cm-entry.js -> <out>/entry.js plus one chunk-XXXXXXXX.js per shared
// piece and per lazily loaded grammar. The output depends only on the locked packages, so two
// builds give the same bytes (the page's script hashes are taken from them).
//
//   node build-cm.mjs <output folder>
import { build } from "esbuild";
import { mkdirSync, readdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const out = process.argv[2];
if (!out) {
  console.error("usage: node build-cm.mjs <output folder>");
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));

// Chunks of an earlier build would otherwise be embedded as well.
mkdirSync(out, { recursive: true });
for (const f of readdirSync(out)) if (f.endsWith(".js")) rmSync(join(out, f));

await build({
  absWorkingDir: here,
  entryPoints: { entry: "cm-entry.js" },
  bundle: true,
  splitting: true,
  format: "esm",
  minify: true,
  chunkNames: "chunk-[hash]",
  entryNames: "[name]",
  outdir: out,
  target: "es2022",
  legalComments: "none",
  logLevel: "warning",
});
