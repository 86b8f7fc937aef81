// The Open in steps' reading of the fake opener's log: the folder's digest
// as the opener writes it, and a line that names the folder or link in the
// clear refused.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const steps = loadPageScripts(['selftest-openin.js']).get('VornaSelftestOpenIn');

test('the digest is 64-bit FNV-1a over UTF-8, in 16 hex digits', () => {
  const cases = [
    ['', 'cbf29ce484222325'], ['a', 'af63dc4c8601ec8c'], ['foobar', '85944171f73967e8'],
    ['/home/you/Café projects/storefront', '04f15e81bc8f2f4b'],
  ];
  for (const [text, digest] of cases) assert.equal(steps.fnv1a64(text), digest, JSON.stringify(text));
});

test('a log line passes only with a digest and without the folder, plain or encoded', () => {
  const root = '/home/you/Café projects/storefront';
  const cases = [
    [{ app: 'finder', opener: 'open_in', folder_fnv64: '04f15e81bc8f2f4b' }, true],
    [{ app: 'claude-code', opener: 'open_in', url_fnv64: '0123456789abcdef', form: 'claude://code/new', bytes: 80 }, true],
    [{ app: 'finder', opener: 'open_in' }, false],
    [{ app: 'finder', opener: 'open_in', folder_fnv64: '04f15e81' }, false],
    [{ app: 'finder', opener: 'open_in', folder_fnv64: '04f15e81bc8f2f4b', folder: root }, false],
    [{ app: 'claude-code', opener: 'open_in', url_fnv64: '0123456789abcdef', form: `claude://code/new?folder=${encodeURIComponent(root)}` }, false],
  ];
  for (const [line, held] of cases) assert.equal(steps.digestOnly(line, root), held, JSON.stringify(line));
});
