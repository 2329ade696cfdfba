// Line comment with TODO
/* Block
   comment */
import { readFile } from 'node:fs/promises';
export default class Editor extends Base {
  #secret = 42;
  static count = 0;
  constructor(options = {}) {
    super(options);
    this.name = `editor-${options.id ?? 'x'} ${1 + 2}`;
  }
  async load(path) {
    const text = await readFile(path, 'utf8');
    return text.split(/\r?\n/g).map((line, i) => ({ i, line }));
  }
  get size() { return this.#secret * 2 ** 3; }
}
const re = /^[a-z]+(?:\d{2,})?$/iu, n = 0x1F + 1_000n;
label: for (let i = 0; i < 10; i++) { if (i % 2) continue label; }
function* gen() { yield* [1, 2]; }
const obj = { a: 1, 'b-c': [2, 3], [key]: null, fn() {}, arrow: async (x) => x?.y };
console.log(typeof obj === "object" && !(obj instanceof Array));
