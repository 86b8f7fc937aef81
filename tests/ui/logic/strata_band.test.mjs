// What a click on the week band means to the list, from the held project
// and the band's answer for the point.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { requireScript } from '../support/page_scripts.mjs';

const S = requireScript('strata.js');

test('rings open, balls hold or let go, days and cut piles scroll, the Clear chip clears', () => {
  const ball = (p, extra = {}) => ({ p, col: 5, i: 0, key: null, ...extra });
  const cases = [
    // held, the band's answer, the meaning
    [null, null, { type: 'none' }],
    [null, { chk: true, older: false }, { type: 'clear' }],
    [null, { older: true }, { type: 'none' }],
    [null, { ball: ball('halo', { col: 'now', key: 'claude:1' }), col: 'now' }, { type: 'open', key: 'claude:1' }],
    ['halo', { ball: ball('halo', { col: 'now', key: 'claude:1' }), col: 'now' }, { type: 'open', key: 'claude:1' }],
    [null, { ball: ball('halo', { key: 'claude:2' }), col: 5 }, { type: 'hold', p: 'halo', key: 'claude:2' }],
    ['halo', { ball: ball('halo', { key: 'claude:2' }), col: 5 }, { type: 'let', p: 'halo' }],
    ['kite', { ball: ball('halo'), col: 5 }, { type: 'hold', p: 'halo' }],
    [null, { ball: ball('halo'), col: 5, more: true }, { type: 'day', col: 5, more: true }],
    [null, { col: 3 }, { type: 'day', col: 3, more: false }],
    [null, { col: 'now' }, { type: 'day', col: 'now', more: false }],
    [null, { col: 14 }, { type: 'none' }],
    [null, {}, { type: 'none' }],
  ];
  for (const [held, at, want] of cases) assert.deepEqual(S.bandClick(held, at), want, JSON.stringify([held, at]));
});

test('the band is modelled and drawn again only when what it shows changes', () => {
  const T = requireScript('tally.js');
  const K = S.bandKeep;
  const HOUR = 3600000;
  const now = Date.UTC(2026, 11, 16, 15, 0);
  const project = (name, t) => ({ name, ss: [{ key: `${name}:1`, id: `${name}1`, t, started: t - HOUR, st: 'done', title: name }] });
  const projects = [project('halo', now - HOUR), project('kite', now - 50 * HOUR)];
  const withOld = (p, st) => ({ ...p, ss: [...p.ss, { key: `${p.name}:0`, id: `${p.name}0`, t: now - 900 * HOUR, st }] });
  const mine = { on: true, doc: {}, rev: 3 };
  const box = {};
  const win = {};
  const model0 = { projects, hid: [], now, off: 0, unit: 'session', filter: '', mine, dark: false };
  const view0 = {
    hot: null, held: null, rd: false, lit: null, col: null, idx: null, pick: null, press: false, view: [12, 13], ro: null,
    viewS: null, inset: 0, older: false, sel: null,
  };
  const made = K.kept();
  const drawn = K.kept();
  const counts = { model: 0, draw: 0 };
  const render = ({ model = {}, draw = {}, view = {} } = {}) => {
    const m = { ...model0, ...model };
    const parts = K.modelParts(m, T);
    const kept = made.get(parts, () => K.make(parts, () => {
      counts.model++;
      return T.model(m.projects, { now: m.now, off: m.off, unit: m.unit });
    })).value;
    // Typed words light the same names afresh on every render, in any order.
    const lit = view.lit ? new Set(Array.from(view.lit).reverse()) : null;
    const d = { model: kept, width: 520, names: null, box, win, ...draw, view: { ...view0, ...view, lit } };
    drawn.get(K.drawParts(d), () => {
      counts.draw++;
      return T.draw(kept, d.width, d.view);
    });
  };
  // what changes, whether the band is modelled again, whether it is drawn again
  const cases = [
    ['a new list of the same records, a new hidden list as long', { model: { projects: projects.slice(), hid: [] } }, false, false],
    ['a project made afresh as it was', { model: { projects: [project('halo', now - HOUR), projects[1]] } }, false, false],
    ['a project made again later', { model: { projects: [project('halo', now - HOUR / 2), projects[1]] } }, true, true],
    ['a project made afresh around the same sessions', { model: { projects: [{ ...projects[0] }, projects[1]] } }, false, false],
    ['a session from before the two weeks added', { model: { projects: [projects[0], withOld(projects[1], 'done')] } }, false, false],
    ['a session from before the two weeks still waiting', { model: { projects: [projects[0], withOld(projects[1], 'ask')] } }, true, true],
    ['a session asking', { model: { projects: [projects[0], { ...projects[1], ss: [{ ...projects[1].ss[0], st: 'ask' }] }] } }, true, true],
    ['a project more', { model: { projects: [...projects, project('moss', now - 2 * HOUR)] } }, true, true],
    ['the hidden count', { model: { hid: [{}] } }, true, true],
    ['the next minute', { model: { now: now + 60000 } }, true, true],
    ['the next day', { model: { now: now + 24 * HOUR } }, true, true],
    ['the zone', { model: { off: HOUR } }, true, true],
    ['the unit', { model: { unit: 'project' } }, true, true],
    ['a filter', { model: { filter: '[true,[]]' } }, true, true],
    ['a mark changed', { model: { mine: { ...mine, rev: 4 } } }, true, true],
    ['the dark scheme', { model: { dark: true } }, true, true],
    ['the width', { draw: { width: 600 } }, false, true],
    ['the names column', { draw: { names: 210 } }, false, true],
    ['another box', { draw: { box: {} } }, false, true],
    ['a hovered ball', { view: { hot: 'halo', col: 12, idx: 0, rd: true } }, false, true],
    ['typed words light two projects', { view: { lit: new Set(['kite', 'halo']) } }, false, true],
    ['the list shows other days', { view: { view: [11, 12] } }, false, true],
    ['a held project', { view: { held: 'kite' } }, false, true],
    ['the torn window', { view: { inset: 18 } }, false, true],
    ['a day picked', { view: { pick: 9 } }, false, true],
  ];
  for (const [what, change, remodel, redraw] of cases) {
    render();
    counts.model = 0;
    counts.draw = 0;
    render(change);
    assert.deepEqual(counts, { model: remodel ? 1 : 0, draw: redraw ? 1 : 0 }, what);
    render(change);
    assert.deepEqual(counts, { model: remodel ? 1 : 0, draw: redraw ? 1 : 0 }, `${what}, rendered again`);
  }
  // A session the page writes over in place, in a record made afresh around it.
  const shared = { ...projects[1].ss[0] };
  const before = [projects[0], { ...projects[1], ss: [shared] }];
  render({ model: { projects: before } });
  counts.model = 0;
  shared.st = 'ask';
  render({ model: { projects: [projects[0], { ...projects[1], ss: [shared] }] } });
  assert.equal(counts.model, 1, 'a session written over in place');
});

test('the legend puts in the page the rows its box shows, with the room of the others as its padding', () => {
  const span = S.bandKeep.legendSpan;
  const ROW = 16;
  const BOX = 76;
  // rows, the box's scroll, the first row shown (partly) and the last
  const cases = [
    [8, 0, 0, 4],
    [1100, 0, 0, 4],
    [1100, 160, 10, 14],
    [1100, 167, 10, 15],
    [1100, 1100 * ROW - BOX, 1095, 1099],
    [1100, 1e6, 1095, 1099], // past the end, as the box clamps it
    [1100, -40, 0, 4],
    [3, 50, 0, 2], // nothing to scroll
    [0, 0, null, null],
  ];
  for (const [count, top, firstShown, lastShown] of cases) {
    const at = span(count, top, BOX);
    const what = JSON.stringify([count, top, at]);
    assert.equal(at.above + (at.end - at.first) * ROW + at.below, count * ROW, 'the box scrolls as far: ' + what);
    assert.equal(at.above, at.first * ROW, what);
    if (firstShown === null) {
      assert.deepEqual([at.first, at.end], [0, 0], what);
      continue;
    }
    assert.ok(at.first <= firstShown && at.end > lastShown, 'every row in view is there: ' + what);
    assert.ok(at.end - at.first <= Math.ceil(BOX / ROW) + 1 + 16, 'a few rows past the view, not all: ' + what);
  }
  // A short legend is all there, as before.
  assert.deepEqual(span(8, 0, BOX), { first: 0, end: 8, above: 0, below: 0 });
});
