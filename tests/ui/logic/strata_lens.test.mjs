// The list view's lens in node: the lens state's events, typed words
// matched against rows and projects (with the catalog's projects), the lead,
// the placement plan with its twin labels, the items under the lens, and
// the pivot's days and totals.

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import { local, O, project, ses } from '../support/list_fixture.mjs';
import { requireScript, UI } from '../support/page_scripts.mjs';

const require = createRequire(import.meta.url);
globalThis.VornaGlyphs = require(UI + 'glyphs.js');
const S = requireScript('strata.js');

const px = (style, name) => Number(new RegExp('(?:^|;)' + name + ':(-?[\\d.]+)px').exec(style)?.[1]);

// halo on Today and two days ago, kite on Today and Yesterday, docs two
// days ago with a sub-agent.
function fixture() {
  const parent = ses(local(2, 11), local(2, 10), { id: 'D1', title: 'Write the install guide' });
  const ps = [
    project('halo', [
      ses(local(0, 15), local(0, 14), { title: 'Make the sync idempotent' }),
      ses(local(2, 9), local(2, 8), { title: 'Release notes' }),
    ]),
    project('kite', [
      ses(local(0, 12), local(0, 11), { title: 'Cache misses on halo sync' }),
      ses(local(1, 12), local(1, 11), { title: 'Flaky test' }),
    ]),
    project('docs', [parent, ses(local(2, 10, 50), local(2, 10, 20), { par: 'D1', title: 'KIDS section check' })]),
  ];
  return { ps, m: S.model(ps, O) };
}

describe('the lens state', () => {
  test('hover sets the hot project, a name or ball holds or lets go, esc/band/clear let go, close clears both', () => {
    const cases = [
      [{ hot: null, held: null }, { type: 'hover', name: 'a' }, { hot: 'a', held: null }],
      [{ hot: 'a', held: 'b' }, 'leave', { hot: null, held: 'b' }],
      [{ hot: null, held: null }, { type: 'name', name: 'a' }, { hot: null, held: 'a' }],
      [{ hot: null, held: 'a' }, { type: 'name', name: 'a' }, { hot: null, held: null }],
      [{ hot: null, held: 'a' }, { type: 'ball', name: 'b' }, { hot: null, held: 'b' }],
      [{ hot: 'x', held: 'a' }, 'esc', { hot: 'x', held: null }],
      [{ hot: 'x', held: 'a' }, 'band', { hot: 'x', held: null }],
      [{ hot: 'x', held: 'a' }, 'clear', { hot: 'x', held: null }],
      [{ hot: 'x', held: 'a' }, 'close', { hot: null, held: null }],
      [{ hot: 'x', held: 'a' }, 'nonsense', { hot: 'x', held: 'a' }],
    ];
    for (const [state, event, want] of cases) assert.deepEqual(S.lens(state, event), want, JSON.stringify([state, event]));
    assert.equal(S.focusOf({ hot: 'x', held: 'a' }), 'x');
    assert.equal(S.focusOf({ hot: null, held: 'a' }), 'a');
    assert.equal(S.focusOf({ hot: null, held: null }), null);
  });
});

describe('typed words against the list', () => {
  test('a name brings every row of its project, a title only its day, the catalog adds its projects', () => {
    const { m } = fixture();
    const cases = [
      // words, catalog projects, matches in the list's order
      ['', null, null],
      ['   ', null, null],
      ['HALO', null, ['halo', 'kite', 'halo@2']],
      [' release ', null, ['halo@2']],
      ['flaky', null, ['kite@1']],
      ['kids', null, ['docs']],
      ['guide', ['kite'], ['kite', 'kite@1', 'docs']],
      ['nothing here', null, []],
      ['nothing here', ['', 'gone'], []],
    ];
    for (const [words, cat, want] of cases) assert.deepEqual(S.queryMatches(m, words, cat), want, JSON.stringify([words, cat]));
  });

  test('the lead is the matched rows whose own name holds the words', () => {
    const { m } = fixture();
    const keys = S.queryMatches(m, 'halo');
    assert.deepEqual(S.nameFirst(keys, 'halo', m), ['halo', 'halo@2']);
    assert.deepEqual(S.nameFirst(keys, '', m), []);
  });

  test('a folded group line matches by its members\' names', () => {
    const ps = [project('api', [ses(local(0, 10), local(0, 9))]), project('web', [ses(local(0, 12), local(0, 11))])];
    const grp = { id: 7, name: 'Work', folded: true, pin: -1 };
    const m = S.model(ps, Object.assign({}, O, { groupOf: () => grp }));
    assert.deepEqual(S.queryMatches(m, 'web'), ['g:7']);
    assert.deepEqual(S.queryMatches(m, 'work'), ['g:7']);
  });
});

describe('the placement plan', () => {
  test('the lead comes first under its days; a day met again takes its twin label', () => {
    const { m } = fixture();
    const d = S.draw(m, 520, {});
    const keys = S.queryMatches(m, 'halo');
    const plan = S.filterPlan(d, keys, S.QTOP, S.nameFirst(keys, 'halo', m));
    // halo (Today), halo@2, then kite's Today row under Today's second label
    assert.deepEqual(plan.order, ['halo', 'halo@2', 'kite']);
    const top = S.QTOP + S.TOP;
    const at = (key) => d.rowY[key].y + plan.rows[key];
    assert.equal(d.dayY[0] + plan.days[0], top);
    assert.equal(at('halo'), top + S.GAP);
    assert.equal(d.dayY[2] + plan.days[2], top + S.GAP + S.RH);
    assert.equal(at('halo@2'), top + 2 * S.GAP + S.RH);
    assert.equal(d.dayY[0] + plan.twins[0], top + 2 * S.GAP + 2 * S.RH);
    assert.equal(at('kite'), top + 3 * S.GAP + 2 * S.RH);
    assert.equal(plan.height, S.TOP + 3 * S.GAP + 3 * S.RH + 12);
    assert.equal(plan.days[1], undefined, 'Yesterday has no match');
  });

  test('rows not laid out are left out, and the bar\'s room counts under a filter', () => {
    const { m } = fixture();
    m.bar = true;
    const d = S.draw(m, 520, { horizon: 1 });
    const plan = S.filterPlan(d, ['halo@2', 'kite@1'], 0, []);
    assert.deepEqual(plan.order, ['kite@1']);
    assert.equal(d.rowY['kite@1'].y + plan.rows['kite@1'], S.TOP + S.BARH + S.GAP);
  });
});

describe('the items under the lens', () => {
  test('every key stays; matched rows and their labels move by their top alone and take fx', () => {
    const { m } = fixture();
    const d = S.draw(m, 520, {});
    const keys = S.queryMatches(m, 'halo');
    const plan = S.filterPlan(d, keys, S.QTOP, S.nameFirst(keys, 'halo', m));
    const items = S.focusItems(d, keys, plan);
    assert.deepEqual(items.map((item) => item.k), d.items.map((item) => item.k));
    d.items.forEach((item, i) => {
      const after = items[i];
      if (item.p != null && keys.includes(item.p)) {
        assert.match(after.c, / fx$/);
        assert.equal(px(after.s, 'top'), px(item.s, 'top') + plan.rows[item.p], item.k);
        assert.equal(after.s.replace(/top:[^;]*/, ''), item.s.replace(/top:[^;]*/, ''), 'only the top moves');
      } else if (item.dd != null && (item.tw ? plan.twins : plan.days)[item.dd] !== undefined) {
        assert.match(after.c, / fx fd$/);
      } else {
        assert.equal(after, item, item.k);
      }
    });
    const twins = items.filter((item) => item.tw && /\bfx\b/.test(item.c)).map((item) => item.dd);
    assert.deepEqual([...new Set(twins)], [0], 'Today\'s twin is moved');
    assert.ok(items.every((item) => !/transform/.test(item.s || '')));
    assert.equal(items.find((item) => item.k === 'hl').c, 'hl', 'no lit card for three matches');
  });

  test('one match: the lit card and the hour guides stand behind its row', () => {
    const { m } = fixture();
    const d = S.draw(m, 520, {});
    const keys = S.queryMatches(m, 'flaky');
    const plan = S.filterPlan(d, keys, S.QTOP, []);
    const items = S.focusItems(d, keys, plan);
    const y = d.rowY['kite@1'].y + plan.rows['kite@1'];
    const hl = items.find((item) => item.k === 'hl');
    assert.equal(hl.c, 'hl on');
    assert.deepEqual([px(hl.s, 'left'), px(hl.s, 'top'), px(hl.s, 'width'), px(hl.s, 'height')], [6, y + 1, d.X1, S.RH - 2]);
    const fg = items.find((item) => item.k === 'fg');
    assert.equal(fg.c, 'fg on', 'not Today: no t');
    assert.deepEqual([px(fg.s, 'top'), px(fg.s, 'height'), px(fg.s, 'left')], [y, S.RH, d.X0]);
    const today = S.focusItems(d, ['kite'], S.filterPlan(d, ['kite'], S.QTOP, []));
    assert.equal(today.find((item) => item.k === 'fg').c, 'fg on t');
  });
});

describe('the pivot\'s days', () => {
  test('words narrow its lines by title; sub-agents alone count no session', () => {
    const { ps } = fixture();
    const docs = ps[2];
    const all = S.ledger(docs, O);
    assert.deepEqual(all.groups.map((g) => [g.label, g.lines.length]), [['Fri Dec 4', 2]]);
    assert.equal(S.pivotTotal(all), '1 session \u00b7 1 day');
    const kid = S.ledger(docs, Object.assign({}, O, { q: 'KID' }));
    assert.deepEqual(kid.groups.map((g) => g.lines.map((line) => [line.s.title, line.depth])), [[['KIDS section check', 0]]]);
    assert.equal(S.pivotTotal(kid), '0 sessions \u00b7 0 days');
    assert.equal(kid.all, 1);
    const halo = S.ledger(ps[0], O);
    assert.deepEqual(halo.groups.map((g) => g.label), ['Today', 'Fri Dec 4']);
    assert.equal(S.pivotTotal(halo), '2 sessions \u00b7 2 days');
  });
});
