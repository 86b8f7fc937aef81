// The writes of the page state each page script makes, read from its text:
// an assignment, a compound assignment or a step of `st.NAME`, `DS`,
// `HISTORY`, `INDEX` or `M4`, or of something inside them. A change made in
// place (a Set's add) or under a computed key is not a write here.

import fs from 'node:fs';
import path from 'node:path';

import { UI } from './page_names.mjs';

const WRITE = /(?<![\w.])(st\.\w+|DS|HISTORY|INDEX|M4)((?:\.\w+|\[[^\]]*\])*)\s*(?:[-+*/|&]?=(?!=)|\+\+|--)/g;

// Each write in a file: { member, deeper, line }, comment lines left out.
export function stateWrites(file) {
  const writes = [];
  fs.readFileSync(path.join(UI, file), 'utf8').split('\n').forEach((text, i) => {
    if (/^\s*\/\//.test(text)) return;
    for (const [, member, deeper] of text.matchAll(WRITE)) writes.push({ member, deeper, line: i + 1 });
  });
  return writes;
}
