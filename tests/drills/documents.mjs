// Documents the drills write, read and compare.
import fs from 'node:fs';

export const LIMIT = 20 * 1024 * 1024;

// A document of about `bytes` bytes whose preview costs little: a heading, a paragraph, then link reference
// definitions, which render to nothing. The kill drills are about the bytes on disk, and a preview of 20 MiB of
// prose would hold the window for minutes (the hostile-document drill measures that one).
export function cheapDocument(bytes, title = 'Drill') {
  const parts = [`# ${title}\n\nA paragraph before the references.\n\n`];
  let length = parts[0].length;
  for (let n = 0; ; n++) {
    const line = `[r${n}]: /x${n}\n`;
    if (length + line.length > bytes) break;
    parts.push(line);
    length += line.length;
  }
  return parts.join('');
}

// Plain prose of about `bytes` bytes: paragraphs with some emphasis and a heading now and then.
export function prose(bytes) {
  const block = '## Section\n\nLorem ipsum dolor sit amet, *consectetur* adipiscing elit, sed do eiusmod tempor '
    + 'incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis **nostrud** exercitation.\n\n';
  return block.repeat(Math.max(1, Math.floor(bytes / block.length)));
}

// The first `n` bytes of a file as text, or null when it cannot be read.
export function head(file, n = 400) {
  try {
    const fd = fs.openSync(file, 'r');
    try {
      const buf = Buffer.alloc(n);
      const got = fs.readSync(fd, buf, 0, n, 0);
      return buf.subarray(0, got).toString('utf8');
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return null;
  }
}

// A draft or settings file read whole: { state: 'absent' | 'whole' | 'broken', value }.
export function readJson(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return { state: 'absent' };
    return { state: 'broken', error: e.message };
  }
  try {
    return { state: 'whole', value: JSON.parse(text) };
  } catch (e) {
    return { state: 'broken', error: `${e.message} (${text.length} bytes)` };
  }
}
