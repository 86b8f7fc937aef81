// The icon picker's search in node: how ids, the set's words, the extra
// words and the groups' titles rank icons.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const page = loadPageScripts(['vorna.js.d/00-base.js', 'm4.js.d/67-icon-picker.js']);

const LIST = [
  { id: 'rocket', words: ['rocket', 'launch', 'ship'] },
  { id: 'rocket-launch', words: ['rocket', 'launch'] },
  { id: 'git-branch', words: ['git', 'branch', 'version', 'control'] },
  { id: 'git-branch-plus', words: ['git', 'branch', 'plus'] },
  { id: 'git-commit', words: ['git', 'commit'] },
  { id: 'branch-tree', words: ['branch', 'tree'] },
  { id: 'database', words: ['database', 'storage', 'sql'] },
  { id: 'table', words: ['table', 'grid'] },
  { id: 'server', words: ['server', 'host'] },
  { id: 'palette', words: ['palette', 'colour', 'paint'] },
  { id: 'brush', words: ['brush', 'paint'] },
  { id: 'cupcake', words: ['cake', 'food'] },
];
const GROUPS = [{ id: 'design', title: 'Design & media', rail: 'palette', icons: ['palette', 'brush'] }];
const SYN = { data: ['database', 'table'], backend: ['server', 'database'] };

const search = (text, list = LIST) => {
  return JSON.parse(JSON.stringify(page.get('VornaIconPicker').search(text, list, GROUPS, SYN)));
};

test('searches rank ids, then parts, the set\'s words, extra words, group titles and inner text', () => {
  const cases = [
    ['rocket', ['rocket', 'rocket-launch']],
    ['git bra', ['git-branch', 'git-branch-plus']],
    ['branch', ['branch-tree', 'git-branch', 'git-branch-plus']],
    ['data', ['database', 'table']],
    ['back', ['server', 'database']],
    ['design', ['palette', 'brush']],
    ['PAINT', ['brush', 'palette']],
    ['cake', ['cupcake']],
    ['  ', []],
    ['zebra', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(search(text), want, text);
});

test('while the words load only the ids count', () => {
  const bare = LIST.map(({ id }) => ({ id, words: [] }));
  assert.deepEqual(search('launch', bare), ['rocket-launch']);
  assert.deepEqual(search('ship', bare), []);
});
