// The page's classic scripts share one global scope: a name declared at the
// top of two of them (or of two parts of vorna.js) is one binding, and the
// later declaration silently replaces the earlier one's meaning.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

const ui = new URL('../../../ui/', import.meta.url).pathname;

function pageScripts() {
  const html = fs.readFileSync(path.join(ui, 'index.html'), 'utf8');
  const files = [];
  for (const [, src] of html.matchAll(/<script src="([^"]+)"><\/script>/g)) {
    const parts = path.join(ui, src + '.d');
    if (fs.existsSync(parts)) {
      for (const part of fs.readdirSync(parts).filter((f) => f.endsWith('.js')).sort())
        files.push(path.join(src + '.d', part));
    } else files.push(src);
  }
  return files;
}

test('no two page scripts declare the same top-level name', () => {
  const seen = new Map();
  const clashes = [];
  for (const file of pageScripts()) {
    const lines = fs.readFileSync(path.join(ui, file), 'utf8').split('\n');
    lines.forEach((line, i) => {
      const match = /^(?:async\s+)?function\s+(\w+)\s*\(|^(?:const|let|var|class)\s+(\w+)\b/.exec(line);
      if (!match) return;
      const name = match[1] || match[2];
      const where = `${file}:${i + 1}`;
      if (seen.has(name)) clashes.push(`${name}: ${seen.get(name)} and ${where}`);
      else seen.set(name, where);
    });
  }
  assert.deepEqual(clashes, []);
});
