// The conversation reader's paging rules in node: joining pages, placing
// cursor pages, dropping far ones, and the stand-in conversation.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/70-reader.js']);
// The page's answers come from another realm: cloned here, they compare as
// plain values.
const here = (ns) => Object.fromEntries(Object.entries(ns).map(([name, value]) =>
  [name, typeof value === 'function' ? (...args) => structuredClone(value(...args)) : value]));
const R = here(page.get('VornaHooks').get('VornaReader'));

const GEN = [7, 0];
const snap = (end, generation = GEN) => ({ generation, file_end: end, mtime_sec: 1, mtime_nsec: 0, ctime_sec: 1, ctime_nsec: 0, fingerprint: null, end });
const cursor = (boundary, dir, end, generation) => ({ snapshot: snap(end, generation), boundary, direction: dir, proof: [1, 2] });
const id = (pos, n = 0) => `00000007:00000000:${pos.toString(16)}:${n.toString(16)}`;
const turn = (pos, who = 'agent', extra = {}) => ({ kind: 'turn', id: id(pos), who, at_ms: 1000 + pos, text: 'at ' + pos, cut: false, ...extra });
const steps = (pos, n) => ({ kind: 'steps', id: id(pos), n, at_ms: 1000 + pos });
// A page of items between two record positions, its cursors made as the
// reader makes them.
const pageOf = (items, { older = null, newer = null, end = 0, generation = GEN, ...rest } = {}) => ({
  found: true, source: 'transcript', items, ask: null, last_activity_ms: null, earlier: older !== null,
  older_cursor: older === null ? null : cursor(older, 'Older', end, generation),
  newer_cursor: newer === null ? null : cursor(newer, 'Newer', end, generation), limited: false, ...rest,
});
const positions = (p) => p.items.map((item) => R.idPos(item.id));

test('an id carries its record position in hexadecimal; an invented turn is named by who, time and length', () => {
  assert.equal(R.idPos('00000007:00000000:1f4a:0'), 8010);
  assert.equal(R.idPos('no-position'), null);
  assert.equal(R.turnKey({ who: 'you', at_ms: 5, text: 'four' }), 'y5:4');
  assert.equal(R.turnKey({ id: 'a:1:2' }), 'a:1:2');
});

test('pages join oldest first, each item once, with the first page\'s older cursor and the last page\'s newer one', () => {
  const a = pageOf([turn(10), turn(20)], { older: 10, newer: 30, end: 30, limited: true });
  const b = pageOf([turn(20), turn(30)], { older: 20, newer: 40, end: 40, model: 'm2' });
  const joined = R.convMerge([a, b]);
  assert.deepEqual(positions(joined), [10, 20, 30]);
  assert.equal(joined.limited, true);
  assert.equal(joined.older_cursor.boundary, 10);
  assert.equal(joined.newer_cursor.boundary, 40);
  assert.equal(joined.earlier, true);
  assert.equal(joined.model, 'm2');
  assert.equal(R.convMerge([]), null);
});

test('a re-read newest page joins the held pages where they meet', () => {
  const held = [pageOf([turn(10), turn(20)], { older: 10, end: 30 }), pageOf([turn(30), turn(40), steps(50, 2)], { older: 30, end: 60 })];
  const prev = { state: 'ok', pages: held, data: R.convMerge(held) };
  // The new page starts at 50: the held run at 50 goes, the new page counts it.
  const fresh = pageOf([steps(50, 3), turn(60), turn(70)], { older: 50, end: 80 });
  const joined = R.followMerge(prev, fresh);
  assert.deepEqual(joined.map(positions), [[10, 20], [30, 40], [50, 60, 70]]);
  const steps50 = R.convMerge(joined).items.filter((item) => item.kind === 'steps');
  assert.deepEqual(steps50.map((item) => item.n), [3]);
});

test('a re-read newest page stands alone when it cannot join', () => {
  const held = [pageOf([turn(10), turn(20)], { older: 10, end: 30 })];
  const prev = { state: 'ok', pages: held, data: R.convMerge(held) };
  const cases = [
    ['a gap after the held end', pageOf([turn(40)], { older: 35, end: 50 }), prev],
    ['another file', pageOf([turn(30)], { older: 20, end: 40, generation: [8, 0] }), prev],
    ['a held item without a position', pageOf([turn(30)], { older: 20, end: 40 }),
      { state: 'ok', pages: [pageOf([{ kind: 'turn', id: 'x', who: 'you', at_ms: 1, text: '' }], { older: 0, end: 30 })] }],
    ['a held reader that is not at the end', pageOf([turn(30)], { older: 20, end: 40 }), { ...prev, data: { ...prev.data, newer_cursor: {} } }],
    ['a record that failed', pageOf([turn(30)], { older: 20, end: 40 }), { ...prev, state: 'error' }],
    ['nothing held before the boundary', pageOf([turn(10)], { older: 5, end: 40 }), prev],
  ];
  for (const [what, fresh, before] of cases) assert.equal(R.followMerge(before, fresh), null, what);
});

test('a join keeps at most eight pages, and a page of only tool steps joins its neighbour', () => {
  const held = [];
  for (let i = 0; i < 8; i++) held.push(pageOf([turn(i * 10)], { older: i * 10, end: i * 10 + 10 }));
  const joined = R.followMerge({ state: 'ok', pages: held, data: R.convMerge(held) }, pageOf([turn(80)], { older: 80, end: 90 }));
  assert.equal(joined.length, 8);
  assert.deepEqual(positions(joined[7]), [80]);
  assert.deepEqual(positions(joined[0]), [10]);

  const newest = [pageOf([turn(40)], { older: 40, end: 50 })];
  const onlySteps = pageOf([steps(30, 4)], { older: 30, end: 40 });
  assert.deepEqual(R.placePage(newest, onlySteps, 'older', 8).map(positions), [[30, 40]]);
  const older = pageOf([turn(20)], { older: 20, end: 30 });
  assert.deepEqual(R.placePage(newest, older, 'older', 8).map(positions), [[20], [40]]);
  assert.deepEqual(R.placePage([older, ...newest], pageOf([turn(50)], {}), 'newer', 2).map(positions), [[40], [50]]);
});

test('far pages go only beyond a reader\'s height, the nearer end kept', () => {
  const H = 400;
  const cases = [
    // count, above, below → which goes
    [3, 9999, 9999, null],
    [4, 500, 100, 'first'],
    [4, 500, 600, 'last'],
    [4, 300, 300, null],
    [4, Infinity, 900, 'first'],
    [5, 100, Infinity, 'last'],
  ];
  for (const [count, above, below, want] of cases) assert.equal(R.trimChoice(count, above, below, H), want, `${count} ${above} ${below}`);
});

test('the stand-in conversation is the same for the same session', () => {
  const s = { key: 'claude:abc', t: 1_800_000_000_000, st: 'ask', tool: 'claude' };
  const one = R.standinConv(s);
  assert.deepEqual(one, R.standinConv(s));
  assert.equal(one.ask.kind, 'question');
  assert.deepEqual(one.ask.options, ['Fix it now', 'Leave it, move on']);
  assert.equal(R.standinConv({ ...s, tool: 'codex' }).ask.options.length, 0);
  assert.equal(one.source, 'stand-in');
  assert.equal(one.earlier, R.fnv32('claude:abc') % 2 === 0);
});

test('outside self-test runs the reader shows the stand-in data\'s own conversations; a self-test its fixed one', () => {
  const s = { key: 'claude:abc', t: 1_800_000_000_000, st: 'run', tool: 'claude', title: 'Speed up the product grid' };
  const convOf = (boot) => {
    const p = loadPageScripts(['standin.js', 'vorna.js.d/00-base.js', 'vorna.js.d/70-reader.js'], { globals: { __boot: boot } });
    return structuredClone(p.get('VornaHooks').get('VornaReader').inventedConv(s));
  };
  const scene = convOf({ standin: true, selftest: '' });
  const hash = R.fnv32('claude:abc');
  const ownTalk = loadPageScripts(['standin.js']).get('VornaStandin').standinTalk(
    { key: 'claude:abc', title: 'Speed up the product grid', tool: 'claude', state: 'run', at: 1800000000000 }, () => hash);
  assert.deepEqual(scene, structuredClone(ownTalk));
  assert.equal(scene.items[0].text, 'Speed up the product grid.');
  assert.deepEqual(convOf({ standin: true, selftest: 'reader' }), R.standinConv(s));
});
