// The ledger scenes' invented history: the `dense` project four months deep,
// as the catalog's light index and rows by key. It reads the same at every
// moment of a day, follows the day rule, and its index is consistent with
// its rows.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const DAY = 86_400_000;
// The page's values come from another realm: compared as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));
const NOW = Date.UTC(2026, 11, 28, 15, 40);
const MIDNIGHT = Date.UTC(2026, 11, 28);

function history(now = NOW) {
  const scenes = loadPageScripts(['standin.js', 'scenes.js'], { globals: { st: { os: new Set(), ds: { SBY: {} } } } }).get('VornaScenes');
  const { index, rows } = scenes.ledgerHistory(now);
  return { index: plain(index), rows: new Map(Object.entries(plain(Object.fromEntries(rows)))) };
}

// The sessions of the index as plain records, in index order.
function sessions({ index, rows }) {
  return index.ids.map((id, i) => {
    const key = `${index.tools[index.tl[i]]}:${id}`;
    return { i, key, id, row: rows.get(key), start: index.s[i] * 1000, end: index.t[i] * 1000, f: index.f[i] };
  });
}
const daysBack = (x) => Math.ceil((MIDNIGHT - x.start) / DAY);

test('the history reads the same at every moment of a day', () => {
  const a = history(NOW);
  const b = history(MIDNIGHT + 60_000);
  assert.deepEqual(a.index, b.index);
  assert.deepEqual([...a.rows.entries()], [...b.rows.entries()]);
  assert.notDeepEqual(history(NOW + DAY).index.s, a.index.s);
});

test('each day holds the sessions of its rule, the deep day fourteen and two sub-agents', () => {
  const all = sessions(history());
  const onDay = (d) => all.filter((x) => daysBack(x) === d);
  // day → [sessions, first start in hours after midnight, minutes long]
  const cases = [
    [1, 0], [2, 0], [3, 2, 10, 25 + 13], [4, 3, 10, 25 + 65], [31, 16, 13, 9], [121, 1, 9.5, 25], [122, 0],
  ];
  for (const [d, count, startH, minutes] of cases) {
    const day = onDay(d);
    assert.equal(day.length, count, `day ${d}`);
    if (!count) continue;
    const first = day.reduce((a, b) => (a.start <= b.start ? a : b));
    assert.equal(first.start, MIDNIGHT - d * DAY + startH * 3_600_000, `day ${d} start`);
    assert.equal((first.end - first.start) / 60_000, minutes, `day ${d} length`);
  }
  assert.equal(new Set(all.map((x) => daysBack(x))).size, 76);
  const kids = all.filter((x) => x.row.parent);
  assert.deepEqual(kids.map((x) => [x.row.title, (x.end - x.start) / 60_000]), [['Check every story renders', 6], ['Find unused tokens', 5]]);
  const parent = all.find((x) => x.id === kids[0].row.parent);
  assert.equal(daysBack(parent), 31);
  assert.equal(parent.start, MIDNIGHT - 31 * DAY + (13 + 0.2 * 13) * 3_600_000);
});

test('tools, folders, ids and titles follow the counter and the day', () => {
  const { index, rows } = history();
  const all = sessions({ index, rows });
  const root = '/Users/example/code/design-system';
  for (const x of all) {
    assert.equal(x.row.key, x.key);
    assert.equal(x.row.root, root);
    assert.equal(x.f, x.key.startsWith('codex:') ? 4 : 0);
  }
  assert.deepEqual(all.slice(0, 3).map((x) => [x.id, x.row.title]),
    [['10000000-0000-4000-8000-000000000001', 'Select component'], ['10000000-0000-4000-8000-000000000002', 'Table sorting'],
      ['10000000-0000-4000-8000-000000000003', 'Card radius']]);
  // Day 4 has three sessions; only j = 1 makes (d + j) mod 4 = 1.
  const day4 = all.filter((x) => daysBack(x) === 4).sort((a, b) => a.start - b.start);
  assert.deepEqual(day4.map((x) => x.key.split(':')[0]), ['claude', 'codex', 'claude']);
  const folders = new Set(all.map((x) => x.row.cwd));
  assert.deepEqual([...folders].sort(), [root, '/Users/example/code/design-system-wt-docs', `${root}/tokens`]);
  for (const x of all.filter((y) => daysBack(y) % 9 === 0)) assert.equal(x.row.cwd, '/Users/example/code/design-system-wt-docs');
  assert.deepEqual([index.rev, index.accounts, index.roots], ['standin-ledger', ['personal'], [root]]);
  assert.deepEqual(index.sub, [[index.ids.indexOf(index.par[0][1]), 2]]);
  assert.equal(new Set(index.ids).size, index.ids.length);
});
