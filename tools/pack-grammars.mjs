// Packs the permissively licensed TextMate grammars of the npm package tm-grammars into a C++ source
// (each grammar Brotli-compressed on its own, so a language decompresses only when first used) and
// writes the licence notices of exactly the grammars packed.
//
//   node pack-grammars.mjs <node_modules> <out.cpp> <notices.txt>
// Compression runs on libuv's pool; size it before the first task creates it.
process.env.UV_THREADPOOL_SIZE ||= '16';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { promisify } from 'node:util';
import { pathToFileURL } from 'node:url';

const [modules, outCpp, outNotices] = process.argv.slice(2);
if (!outNotices) {
  console.error('usage: pack-grammars.mjs <node_modules> <out.cpp> <notices.txt>');
  process.exit(2);
}
const pkg = path.join(modules, 'tm-grammars');
const { grammars, injections } = await import(pathToFileURL(path.join(pkg, 'index.js')).href);

const PERMISSIVE = new Set(['MIT', 'Apache-2.0', 'ISC', 'BSD-2-Clause', 'BSD-3-Clause', '0BSD', 'Zlib']);
// The bundles of the TextMate organisation carry no SPDX id in the package's index; their repositories
// grant this licence to every file that does not state its own.
const TEXTMATE_BUNDLE = /^https:\/\/github\.com\/textmate\/[^/]+\.tmbundle\//;
const TEXTMATE_LICENSE = `Permission to copy, use, modify, sell and distribute this
software is granted. This software is provided "as is" without
express or implied warranty, and with no claim as to its
suitability for any purpose.`;
// Large and rarely found in Markdown documents: left out to keep the program small.
const DROPPED = new Set(['emacs-lisp']);

function licenceOf(g) {
  if (g.license && PERMISSIVE.has(g.license)) return g.license;
  if (!g.license && TEXTMATE_BUNDLE.test(g.source || '')) return 'TextMate-bundle';
  return null;
}

const all = [...grammars.map((g) => ({ ...g, listed: true })), ...injections.map((g) => ({ ...g, listed: false }))];
const packed = all.filter((g) => licenceOf(g) && !DROPPED.has(g.name));
const left = all.filter((g) => !packed.includes(g));
const scopeOf = new Map(all.map((g) => [g.name, g.scopeName]));

// Info words a grammar answers to besides its name and aliases: the file types it declares, unless
// another grammar already answers to the word by name or alias.
const claimed = new Set(packed.flatMap((g) => [g.name, ...(g.aliases || [])]));

// What the highlighter needs to know of a grammar before parsing it: the other grammars it includes,
// and whether a rule below the top level brings a repository of its own. A rule reached both inside
// and outside such a repository is compiled against whichever reached it first, so the rules of such
// a grammar depend on the order of compiling; the others can be compiled whenever first needed.
function shapeOf(json) {
  const includes = new Set();  // scope or scope#name
  let nested = false;
  const walk = (v, top) => {
    if (Array.isArray(v)) {
      for (const x of v) walk(x, false);
    } else if (v && typeof v === 'object') {
      if (!top && v.repository && typeof v.repository === 'object' && !Array.isArray(v.repository)) nested = true;
      if (typeof v.include === 'string' && v.include && v.include[0] !== '#' && v.include[0] !== '$')
        includes.add(v.include);
      for (const x of Object.values(v)) walk(x, false);
    }
  };
  walk(json, true);
  return { includes: [...includes], nested };
}

// The names other grammars include from a grammar that its repository does not have: such an include
// compiles to nothing, which its includer must know when it is compiled.
function missingNames(entries) {
  const byScope = new Map();
  for (const e of entries) if (!byScope.has(e.g.scopeName)) byScope.set(e.g.scopeName, e);
  for (const e of entries) e.missing = new Set();
  for (const e of entries) {
    for (const inc of e.shape.includes) {
      const hash = inc.indexOf('#');
      if (hash < 0) continue;
      const target = byScope.get(inc.slice(0, hash));
      const name = inc.slice(hash + 1);
      if (target && !Object.hasOwn(target.repository, name)) target.missing.add(name);
    }
  }
}

const brotli = promisify(zlib.brotliCompress);
const entries = await Promise.all(packed.map(async (g) => {
  const text = fs.readFileSync(path.join(pkg, 'grammars', `${g.name}.json`), 'utf8');
  const json = JSON.parse(text);
  const words = [g.name, ...(g.aliases || [])];
  for (const t of json.fileTypes || []) {
    const w = String(t).replace(/^\./, '');
    if (w && !claimed.has(w) && !words.includes(w)) words.push(w);
  }
  // An injection grammar belongs to the languages it is embedded in: it joins a root only when that
  // root is one of them.
  const owners = new Set((g.embeddedIn || []).map((n) => scopeOf.get(n)).filter(Boolean));
  const injectTo = (json.injectTo || []).filter((s) => owners.has(s));
  const shape = shapeOf(json);
  const raw = Buffer.from(JSON.stringify(json), 'utf8');
  const data = await brotli(raw, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_LGWIN]: 24,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
    },
  });
  const repository = json.repository && typeof json.repository === 'object' ? json.repository : {};
  return { g, words, injectTo, shape, repository, raw, data };
}));
missingNames(entries);

// Notices: the package's own NOTICE sections for the packed files, then the TextMate bundles.
const notice = fs.readFileSync(path.join(pkg, 'NOTICE'), 'utf8');
const rule = /^={20,}$/m;
const [head, ...sections] = notice.split(rule);
const files = new Set(packed.map((g) => `${g.name}.json`));
const kept = sections.filter((s) => {
  const m = s.match(/^Files:\s*(.*)$/m);
  return m && m[1].split(',').some((f) => files.has(f.trim()));
});
const bundles = packed.filter((g) => licenceOf(g) === 'TextMate-bundle');
const line = '='.repeat(105);
let notices = `Syntax grammars used for code highlighting
These grammars come from the npm package tm-grammars and keep their original licences.
${head.trim()}
`;
for (const s of kept) notices += `\n${line}\n${s.trim()}\n`;
if (bundles.length) {
  notices += `\n${line}\nFiles:   ${bundles.map((g) => `${g.name}.json`).join(', ')}\n`;
  notices += `Sources: ${bundles.map((g) => g.source).join('\n         ')}\n${'-'.repeat(105)}\n${TEXTMATE_LICENSE}\n`;
}

const cString = (s) => JSON.stringify(s);
function cBytes(buf) {
  let out = '';
  for (let i = 0; i < buf.length; i += 64) {
    out += '\n    "';
    for (const b of buf.subarray(i, i + 64)) out += `\\x${b.toString(16).padStart(2, '0')}`;
    out += '"';
  }
  return out;
}

const noticeRaw = Buffer.from(notices, 'utf8');
const noticeData = zlib.brotliCompressSync(noticeRaw);
let cpp = `// Generated by tools/pack-grammars.mjs from tm-grammars. Do not edit.
#include "render/textmate/pack.h"

namespace render::textmate::pack {
namespace {
`;
entries.forEach((e, i) => {
  cpp += `const char data_${i}[] =${cBytes(e.data)};\n`;
});
cpp += `const char notices_data[] =${cBytes(noticeData)};\n}  // namespace\n\n`;
cpp += `const Entry entries[] = {\n`;
entries.forEach((e, i) => {
  cpp += `    {${cString(e.g.name)}, ${cString(e.g.displayName || e.g.name)}, ${cString(e.g.scopeName)}, `;
  cpp += `${cString(e.words.join('\n'))}, ${cString(e.injectTo.join('\n'))}, ${e.g.listed}, `;
  const scopes = [...new Set(e.shape.includes.map((inc) => inc.split('#')[0]))];
  cpp += `${cString(scopes.join('\n'))}, ${e.shape.nested}, ${cString([...e.missing].join('\n'))}, `;
  cpp += `{data_${i}, ${e.data.length}, ${e.raw.length}}},\n`;
});
cpp += `};\nconst size_t entry_count = ${entries.length};\n`;
cpp += `const Blob notices = {notices_data, ${noticeData.length}, ${noticeRaw.length}};\n\n}  // namespace render::textmate::pack\n`;

fs.mkdirSync(path.dirname(outCpp), { recursive: true });
fs.mkdirSync(path.dirname(outNotices), { recursive: true });
fs.writeFileSync(outCpp, cpp);
fs.writeFileSync(outNotices, notices);

const packedBytes = entries.reduce((n, e) => n + e.data.length, 0);
const rawBytes = entries.reduce((n, e) => n + e.raw.length, 0);
console.log(`pack-grammars: ${entries.length} grammars, ${rawBytes} bytes of JSON packed into ${packedBytes} bytes; ` +
  `left out: ${left.map((g) => g.name).join(', ')}`);
