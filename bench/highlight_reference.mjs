// The other highlighters' side of bench_highlight, run by it: the reference TextMate tokenizer
// (vscode-textmate over vscode-oniguruma, with exactly the grammars packed into the program) and
// highlight.js, on the same blocks. Prints one line per language:
//   <lang> <reference first-use ms> <reference MB/s> <highlight.js first-use ms> <highlight.js MB/s>
//
//   node highlight_reference.mjs <node_modules> <manifest.json>
// The manifest: { packed: [[scope, grammar file, injected into...]], blocks: [{lang, scope, hljs, small, block}] }
// where small and block are files: the first-use sample and the new block timed for speed.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';

const [modules, manifestFile] = process.argv.slice(2);
const require = createRequire(path.resolve(modules, 'x.js'));
const textmate = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');
const hljs = require('highlight.js');
const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));

const files = new Map(manifest.packed.map(([scope, file]) => [scope, file]));
const injections = new Map();
for (const [scope, , ...targets] of manifest.packed)
  for (const t of targets) injections.set(t, [...(injections.get(t) || []), scope]);

await oniguruma.loadWASM(fs.readFileSync(path.join(modules, 'vscode-oniguruma', 'release', 'onig.wasm')).buffer);
const registry = new textmate.Registry({
  onigLib: Promise.resolve({
    createOnigScanner: (sources) => new oniguruma.OnigScanner(sources),
    createOnigString: (s) => new oniguruma.OnigString(s),
  }),
  loadGrammar: async (scope) => {
    const file = files.get(scope);
    return file ? textmate.parseRawGrammar(fs.readFileSync(file, 'utf8'), file) : null;
  },
  getInjections: (scope) => injections.get(scope),
});

function tokenize(grammar, text) {
  let state = textmate.INITIAL;
  for (const line of text.split('\n')) state = grammar.tokenizeLine(line, state).ruleStack;
}

for (const b of manifest.blocks) {
  const small = fs.readFileSync(b.small, 'utf8');
  const block = fs.readFileSync(b.block, 'utf8');
  const mb = Buffer.byteLength(block) / 1e6;
  let t = performance.now();
  const grammar = await registry.loadGrammar(b.scope);
  tokenize(grammar, small);
  const refFirst = performance.now() - t;
  t = performance.now();
  tokenize(grammar, block);
  const refSpeed = mb / ((performance.now() - t) / 1e3);
  t = performance.now();
  hljs.highlight(small, { language: b.hljs, ignoreIllegals: true });
  const hlFirst = performance.now() - t;
  t = performance.now();
  hljs.highlight(block, { language: b.hljs, ignoreIllegals: true });
  const hlSpeed = mb / ((performance.now() - t) / 1e3);
  console.log([b.lang, refFirst.toFixed(1), refSpeed.toFixed(3), hlFirst.toFixed(1), hlSpeed.toFixed(3)].join(' '));
}
