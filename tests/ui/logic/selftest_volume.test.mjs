// The volume step's invented catalog: a scan of the newest sessions and a
// light index of all of them, shaped as the engine answers, and the rows by
// key that the page-side bridge answers and records. The index is read by the
// page's own catalog to prove its shape.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const HOUR = 3600000;

function volumePage() {
  const page = loadPageScripts(['standin.js', 'vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/30-catalog.js', 'selftest.js']);
  const self = page.get('VornaSelftest');
  const base = page.get('VornaStandin').standinScan(NOW);
  // Plain values of this realm, so they compare by structure.
  const make = (projects, sessions) => {
    const made = self.volumeFixture(projects, sessions, NOW, base);
    return { ...JSON.parse(JSON.stringify({ doc: made.doc, index: made.index })), rowOf: made.rowOf, oldestAge: made.oldestAge };
  };
  return { page, self, make };
}

test('the invented catalog holds the counts asked for, the same each time', () => {
  const { self, make } = volumePage();
  assert.deepEqual(JSON.parse(JSON.stringify(self.VOLUME)), { volume: { projects: 520, sessions: 4800 }, volume10: { projects: 5200, sessions: 48000 } });
  for (const [projects, sessions] of [[520, 4800], [7, 300], [300, 100]]) {
    const { doc, index } = make(projects, sessions);
    const again = make(projects, sessions);
    assert.equal(JSON.stringify(again.doc), JSON.stringify(doc));
    assert.equal(JSON.stringify(again.index), JSON.stringify(index));

    const resident = doc.projects.flatMap((p) => p.sessions);
    assert.equal(resident.length, Math.min(256, sessions));
    assert.deepEqual(resident.map((s) => s.key).sort(), Array.from({ length: resident.length }, (_, i) => `claude:volume-${i}`).sort());
    for (const p of doc.projects) for (const s of p.sessions) assert.equal(p.name, `Volume project ${Number(s.id.slice(7)) % projects}`);
    assert.ok(resident.every((s) => s.status === 'quiet' && /^Invented title \d+$/.test(s.title)));

    const listed = Math.min(projects, sessions);
    assert.equal(doc.metadata_projects.length, listed);
    assert.equal(doc.metadata_projects.reduce((n, m) => n + m.counts.quiet, 0), sessions);
    assert.deepEqual(doc.metadata_projects.map((m) => m.root).slice(0, 3), ['/invented/volume-0', '/invented/volume-1', '/invented/volume-2'].slice(0, listed));
    assert.equal(doc.metadata.indexed_projects, listed);
    assert.equal(doc.index_rev, 'volume');

    assert.equal(index.rev, 'volume');
    assert.equal(index.ids.length, sessions);
    for (const column of ['a', 'f', 'p', 's', 'st', 't', 'tl']) assert.equal(index[column].length, sessions, column);
    const keys = index.ids.map((id) => `claude:${id}`);
    assert.deepEqual(keys, [...keys].sort(), 'in key order');
    assert.ok(index.st.every((code) => code === 0), 'all quiet');
    // Members in byte order, as the engine writes them.
    assert.deepEqual(Object.keys(index), [...Object.keys(index)].sort());
  }
});

test('ages run from an hour to about 460 days whatever the count, and the page reads them so', () => {
  const { page, self, make } = volumePage();
  for (const [i, sessions, hours] of [[0, 4800, 1], [4799, 4800, 4799 * 2.3 + 1], [47999, 48000, 47999 * 0.23 + 1], [2400, 4800, 2400 * 2.3 + 1]]) {
    assert.ok(Math.abs(self.volumeAge(i, sessions) - hours) < 1e-9, `${i} of ${sessions}`);
  }
  const { index } = make(520, 4800);
  const catalog = page.get('VornaCatalog');
  catalog.indexAdopt(index);
  const light = (key) => page.get('INDEX').byKey.get(key);
  const oldest = light('claude:volume-4799');
  assert.equal(oldest.root, `/invented/volume-${4799 % 520}`);
  assert.equal(oldest.st, 'left');
  assert.ok(Math.abs((NOW - oldest.t) / HOUR - (4799 * 2.3 + 1)) < 0.001);
  assert.equal(page.get('INDEX').byKey.size, 4800);
  assert.equal(catalog.indexSessions('/invented/volume-0').length, Math.ceil(4800 / 520));
});

test('the rows bridge records every key asked and answers only the invented sessions', () => {
  const { self, make } = volumePage();
  const { rowOf } = make(10, 40);
  const bridge = self.volumeBridge(rowOf);
  const cases = [
    ['claude:volume-3', 'Invented title 3'],
    ['claude:volume-39', 'Invented title 39'],
    ['claude:volume-40', null],
    ['claude:volume-03', null],
    ['codex:volume-3', null],
  ];
  const answer = bridge.answer({ keys: cases.map(([key]) => key) });
  assert.deepEqual([...answer.rows].map((r) => [r.key, r.title, r.project]),
    [['claude:volume-3', 'Invented title 3', 'Volume project 3'], ['claude:volume-39', 'Invented title 39', 'Volume project 9']]);
  bridge.answer({ keys: ['claude:volume-3'] });
  bridge.answer({});
  assert.deepEqual([...bridge.asked], [...cases.map(([key]) => key), 'claude:volume-3']);
});
