// Tokenizes every sample with our engine (through the dump tool) and with the reference tokenizer,
// vscode-textmate over vscode-oniguruma, both with exactly the grammars packed into the program, and
// compares them token by token: text and full scope stack.
//
//   node check.mjs <dump_tokens> <node_modules> <samples folder> [--all]
//
// With --all, every packed grammar also tokenizes all the samples joined into one text.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

const [dump, modules, samples, all] = process.argv.slice(2);
const require = createRequire(path.resolve(modules, 'x.js'));
const textmate = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

// Sample file → root scope of its language.
const SAMPLES = {
  'json.json': 'source.json',
  'javascript.js': 'source.js',
  'typescript.ts': 'source.ts',
  'python.py': 'source.python',
  'cpp.cpp': 'source.cpp',
  'rust.rs': 'source.rust',
  'go.go': 'source.go',
  'bash.sh': 'source.shell',
  'html.html': 'text.html.basic',
  'yaml.yaml': 'source.yaml',
  'markdown.md': 'text.html.markdown',
  'diff.diff': 'source.diff',
  'css.css': 'source.css',
  'edge.txt': 'source.edge',
};

// Grammars of our own that pin down the engine's corner cases (anchors, back-references, while
// rules, injections, re-tokenized captures, loops that do not advance), given to both engines.
const extraDir = path.join(samples, '..', 'grammars');
const extra = fs.readdirSync(extraDir).filter((f) => f.endsWith('.json')).map((f) => path.join(extraDir, f));
const extraByScope = new Map(extra.map((f) => [JSON.parse(fs.readFileSync(f, 'utf8')).scopeName, f]));
const extraArgs = extra.flatMap((f) => ['--grammar', f]);

const packed = execFileSync(dump, ['--list'], { encoding: 'utf8' })
  .trim().split('\n').map((l) => l.split('\t'));
const byScope = new Map(packed.map(([id, scope]) => [scope, id]));
const injectInto = new Map();
for (const [, scope, targets] of packed)
  for (const t of (targets || '').split(',').filter(Boolean)) injectInto.set(t, [...(injectInto.get(t) || []), scope]);

const wasm = fs.readFileSync(path.join(modules, 'vscode-oniguruma', 'release', 'onig.wasm')).buffer;
await oniguruma.loadWASM(wasm);
const registry = new textmate.Registry({
  onigLib: Promise.resolve({
    createOnigScanner: (sources) => new oniguruma.OnigScanner(sources),
    createOnigString: (s) => new oniguruma.OnigString(s),
  }),
  loadGrammar: async (scope) => {
    if (extraByScope.has(scope)) return textmate.parseRawGrammar(fs.readFileSync(extraByScope.get(scope), 'utf8'), extraByScope.get(scope));
    const id = byScope.get(scope);
    if (!id) return null;
    const file = path.join(modules, 'tm-grammars', 'grammars', `${id}.json`);
    return textmate.parseRawGrammar(fs.readFileSync(file, 'utf8'), file);
  },
  getInjections: (scope) => injectInto.get(scope),
});

async function reference(scope, text) {
  const grammar = await registry.loadGrammar(scope);
  let state = textmate.INITIAL;
  const out = [];
  text.split('\n').forEach((raw, i) => {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const r = grammar.tokenizeLine(line, state);
    for (const t of r.tokens) {
      const piece = line.substring(t.startIndex, Math.min(t.endIndex, line.length));
      out.push(`${i + 1}\t${JSON.stringify(piece)}\t${t.scopes.join(' ')}`);
    }
    state = r.ruleStack;
  });
  return out;
}

const runs = Object.entries(SAMPLES).map(([file, scope]) => [path.join(samples, file), scope]);
if (all === '--all') {
  const joined = path.join(fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'tokens-')), 'all.txt');
  fs.writeFileSync(joined, Object.keys(SAMPLES).map((f) => fs.readFileSync(path.join(samples, f), 'utf8')).join('\n'));
  for (const [, scope] of packed) runs.push([joined, scope]);
}

let failed = 0;
for (const [full, scope] of runs) {
  const file = path.basename(full);
  if (!fs.existsSync(full)) {
    // A sample that is not there compared nothing: that is a fault of the check, never a match.
    console.log(`FAIL ${file} (${scope}): the sample is missing`);
    failed++;
    continue;
  }
  let ours;
  try {
    ours = execFileSync(dump, [...extraArgs, scope, full], { encoding: 'utf8', maxBuffer: 1 << 28 }).split('\n').filter(Boolean);
  } catch (e) {
    ours = [`error: ${String(e.stderr).trim()}`];
  }
  let theirs;
  try {
    theirs = await reference(scope, fs.readFileSync(full, 'utf8'));
  } catch (e) {
    theirs = [`error: ${e.message}`];
  }
  const n = Math.max(ours.length, theirs.length);
  let first = -1;
  for (let i = 0; i < n && first < 0; i++) if (ours[i] !== theirs[i]) first = i;
  if (first < 0) {
    console.log(`ok   ${file} (${scope}): ${theirs.length} tokens`);
  } else {
    failed++;
    console.log(`FAIL ${file} (${scope}): first difference at token ${first + 1}`);
    console.log(`  ours:      ${ours[first]}`);
    console.log(`  reference: ${theirs[first]}`);
  }
}
console.log(`${runs.length - failed} of ${runs.length} match`);
process.exit(failed ? 1 : 0);
