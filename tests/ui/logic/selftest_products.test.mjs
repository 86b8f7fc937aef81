// What the products step counts as wrong on an invented computer: a product
// it does not have named, "other account" with one Claude account, and with
// nothing found a product not named, also in the guide's run-together words.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const products = loadPageScripts(['selftest-products.js']).get('VornaSelftestProducts');
const wrong = (row, text, runTogether) => JSON.parse(JSON.stringify(products.wrongWords(row, text, runTogether)));

test('a place is wrong for each product it names that the computer lacks', () => {
  const cases = [
    ['claude', 'Your Claude Code sessions', false, []],
    ['claude', 'Claude Code and Codex sessions', false, ['codex named']],
    ['codex', 'Open in Antigravity IDE', false, []],
    ['codex', 'Open in Antigravity', false, ['antigravity named']],
    ['both', 'Switch to the other account', false, ['"other account" with one account']],
    ['both2', 'Switch to the other account', false, []],
    ['none', 'Claude Code, Codex, and Antigravity', false, []],
    ['none', 'Claude Code and Codex', false, ['antigravity not named']],
    // The guide's words run together: a name glued to its neighbours
    // still counts, either way.
    ['claude', 'What it foundClaude Codenot foundCodexnot found', true, ['codex named']],
    ['none', 'foundClaude Codenot foundCodexnot foundAntigravitynot', true, []],
    ['claude', 'foundClaude Codenot foundCodexnot found', false, []],
  ];
  for (const [row, text, runTogether, want] of cases) assert.deepEqual(wrong(row, text, runTogether), want, `${row}: ${text}`);
});
