// The week band's pure logic: fourteen days from last week's Monday in the
// scan's zone, balls on a session's first and last days, the now column's
// dots and rings, the cut piles, hidden work, the legend, the compact band,
// the hit test, and a redraw that changes nothing.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { requireScript } from '../support/page_scripts.mjs';

const T = requireScript('tally.js');

const HOUR = 3600000;
const at = (y, m, d, h = 12, min = 0) => Date.UTC(y, m - 1, d, h, min);
// Wednesday 4 March 2026, 15:00 in the scan's zone (UTC).
const NOW = at(2026, 3, 4, 15);

let seq = 0;
const session = (t, extra = {}) => ({ key: 'claude:s' + ++seq, id: 's' + seq, t, st: 'done', title: 'work', ...extra });
const project = (name, ss, extra = {}) => ({ name, root: '/w/' + name, ss, ...extra });
const item = (D, key) => D.items.find((one) => one.k === key) || null;
const itemsOf = (D, prefix) => D.items.filter((one) => one.k.startsWith(prefix));
const styleNum = (it, prop) => Number(new RegExp('(?:^|;)' + prop + ':(-?[\\d.]+)px').exec(it.s)[1]);
const ballsOn = (m, i) => m.days[i].all.map((b) => b.p);

describe('the model', () => {
  test('fourteen days from last week\'s Monday, read in the scan\'s zone', () => {
    const m = T.model([], { now: NOW });
    assert.equal(m.days.length, 14);
    assert.equal(new Date(m.start * 86400000).toISOString().slice(0, 10), '2026-02-23');
    assert.deepEqual(m.days.map((d) => d.letter).join(''), 'MTWTFSSMTWTFSS');
    assert.deepEqual([m.today - m.start, m.days[9].today, m.days[10].future, m.days[9].name], [9, true, true, 'Wed']);
    // 20:30 UTC on Tuesday is already Wednesday nine hours east.
    const late = [project('app', [session(at(2026, 3, 3, 20, 30))])];
    assert.deepEqual([ballsOn(T.model(late, { now: NOW }), 8), ballsOn(T.model(late, { now: NOW, off: 9 * HOUR }), 9)], [['app'], ['app']]);
    // A Monday's week starts that day; a Sunday's the Monday before it.
    assert.equal(T.model([], { now: at(2026, 3, 2, 9) }).start, T.model([], { now: at(2026, 3, 8, 23) }).start);
  });

  test('a sealed project with nothing from the first midnight is passed over until the days shown move back', () => {
    const names = (m) => m.used.map((rec) => rec.p).sort();
    const month = 30 * 24 * HOUR;
    const quiet = project('quiet', [session(NOW - month)], { sealed: true });
    const open = project('open', [session(NOW - month)]);
    assert.deepEqual(names(T.model([quiet, open], { now: NOW })), []);
    // Ten days earlier the same sessions are within the two weeks shown.
    assert.deepEqual(names(T.model([quiet, open], { now: NOW - month + 10 * 24 * HOUR })), ['open', 'quiet']);
    assert.deepEqual(names(T.model([quiet, open], { now: NOW })), []);
    // A project the page did not seal is read afresh, whatever it held before.
    open.ss[0].t = NOW - HOUR;
    assert.deepEqual(names(T.model([quiet, open], { now: NOW })), ['open']);
  });

  test('a model made again over kept project records shows what one built from nothing shows', () => {
    const sealed = (name, ss, extra = {}) => project(name, ss, { sealed: true, ...extra });
    // New records of the same facts, not sealed: read afresh, nothing of them kept.
    const unseen = (list) => list.map((p) => ({ ...p, sealed: false, ss: p.ss.map((s) => ({ ...s })) }));
    const parent = session(NOW - 3 * HOUR, { id: 'par1' });
    const halo = sealed('halo', [
      parent, session(NOW - 2 * HOUR, { par: 'par1' }), session(NOW - 20 * HOUR, { started: NOW - 30 * HOUR }),
      session(NOW - 5 * HOUR, { st: 'run' }), session(NOW - 60 * HOUR, { st: 'ask' }),
    ]);
    const kite = sealed('kite', [session(NOW - 26 * HOUR), session(NOW - 9 * 24 * HOUR), session(NOW - 4 * HOUR, { hidden: true })]);
    const moss = sealed('moss', [session(NOW - 40 * 24 * HOUR), session(NOW - 30 * 24 * HOUR, { st: 'ask' })]);
    const reef = sealed('reef', [session(NOW - 11 * 24 * HOUR), session(NOW - 6 * HOUR)]);
    const start = [halo, kite, moss, reef];
    const hiddenKite = sealed('kite', kite.ss.map((s) => ({ ...s, projectHidden: true })), { projectHidden: true });
    const marks = { halo: { id: 'p:/w/halo', label: 'halo', tint: '#3f73cf' } };
    const base = { now: NOW, off: 0, unit: 'session', hid: 1, markOf: (p) => marks[p.name] || null };
    // what changes, the projects, the options
    const cases = [
      ['nothing yet', start, {}],
      ['a project hidden', [halo, hiddenKite, moss, reef], { hid: 4 }],
      ['the project shown again', start, {}],
      ['a session gone', [sealed('halo', halo.ss.slice(1)), kite, moss, reef], {}],
      ['a session hidden', [halo, sealed('kite', kite.ss.map((s, i) => (i === 0 ? { ...s, hidden: true } : s))), moss, reef], { hid: 2 }],
      ['the next minute, a session running', start, { now: NOW + 60000 }],
      ['a new day', start, { now: NOW + 24 * HOUR }],
      ['the days shown moved on to a new week', start, { now: NOW + 5 * 24 * HOUR }],
      ['the days shown moved back', start, { now: NOW - 25 * 24 * HOUR }],
      ['back to now', start, {}],
      ['another zone', start, { off: -14 * HOUR }],
      ['a filter', start.map((p) => ({ ...p, ss: p.ss.filter((s) => s.st === 'ask' || s.st === 'run') })), {}],
      ['the filter cleared', start, {}],
      ['a mark changed', start, { markOf: (p) => (p.name === 'reef' ? { id: 'p:/w/reef', label: 'reef', tint: '#62aed2' } : null) }],
      ['projects in another order', [reef, moss, kite, halo], { unit: 'project' }],
    ];
    for (const [what, projects, change] of cases) {
      const o = { ...base, ...change };
      const kept = T.model(projects, o);
      assert.deepEqual(kept, T.model(unseen(projects), o), what);
      assert.deepEqual(T.model(projects, o), kept, what + ', made again');
    }
  });

  test('a session has a ball on its last day and on the day it started, counted once', () => {
    const crossing = session(at(2026, 3, 4, 1), { started: at(2026, 3, 3, 22) });
    const sundayToMonday = session(at(2026, 3, 2, 2), { started: at(2026, 3, 1, 23) });
    const laterStart = session(at(2026, 3, 4, 9), { started: at(2026, 3, 4, 11) });
    const m = T.model([project('app', [crossing, sundayToMonday, laterStart])], { now: NOW });
    assert.deepEqual([8, 9].map((i) => m.days[i].n), [1, 2]);
    assert.deepEqual([6, 7].map((i) => m.days[i].n), [1, 1]);
    assert.equal(m.used[0].n, 3, 'each session once in its legend count');
    const D = T.draw(m, 600, {});
    assert.deepEqual([item(D, 'w:0').h, item(D, 'w:1').h], [['1'], ['3']], 'the Sunday-to-Monday session counts once in each week');
  });

  test('a running session last seen yesterday is a ball today and a running dot', () => {
    const m = T.model([project('app', [session(at(2026, 3, 3, 18), { st: 'run' })])], { now: NOW });
    assert.deepEqual([ballsOn(m, 8), ballsOn(m, 9)], [[], ['app']]);
    assert.deepEqual([m.runs, m.beads.map((b) => [b.s, b.at])], [1, [['run', NOW]]]);
  });

  test('5 running and 30 waiting give 5 dots, 18 rings and the rest older', () => {
    const ss = [];
    for (let i = 0; i < 5; i++) ss.push(session(NOW - i * HOUR, { st: 'run' }));
    for (let i = 0; i < 30; i++) ss.push(session(NOW - (i + 1) * 6 * HOUR, { st: 'ask' }));
    ss.push(session(at(2026, 2, 10), { st: 'ask' })); // before the band's first day
    const m = T.model([project('app', ss)], { now: NOW });
    assert.deepEqual([m.runs, m.beads.length - m.runs, m.older.n, m.older.exact], [5, 18, 13, false]);
    assert.deepEqual(m.older.list.map((b) => b.at), m.older.list.map((b) => b.at).slice().sort((a, b) => b - a), 'newest first');
    const D = T.draw(m, 600, {});
    const rows = new Set(itemsOf(D, 'nw:').map((one) => styleNum(one, 'top')));
    assert.equal(rows.size, 8, '2 rows of dots, 6 of rings');
    assert.deepEqual(item(D, 'old').h, ['13 older']);
    assert.match(item(D, 'old').a.title, /^13 waiting on you through Feb 27$/);
  });

  test('hidden work is never a ball: a seam and its count', () => {
    const m = T.model([
      project('app', [session(at(2026, 3, 3), { hidden: true }), session(at(2026, 3, 4))]),
      project('kite', [session(at(2026, 3, 2))], { projectHidden: true }),
    ], { now: NOW, hid: 7 });
    assert.deepEqual([m.hidden, m.hiddenWindowed, m.days.map((d) => d.n).join('')], [2, true, '00000000010000']);
    const D = T.draw(m, 600, {});
    assert.deepEqual([item(D, 'hid').h, item(D, 'hid').a.title], [['2 hidden'], 'Hidden sessions in these two weeks: not drawn']);
    assert.ok(item(D, 'seam'));
    // None inside the two weeks: the scan's count, titled so.
    const none = T.draw(T.model([project('app', [session(at(2026, 3, 4))])], { now: NOW, hid: 3 }), 600, {});
    assert.deepEqual([item(none, 'hid').h, item(none, 'hid').a.title], [['3 hidden'], 'Sessions hidden in Vorna: not drawn']);
    assert.equal(item(T.draw(T.model([], { now: NOW }), 600, {}), 'seam'), null);
  });

  test('a sub-agent folds into its parent\'s ball only inside its own project', () => {
    const parent = session(at(2026, 3, 4), { id: 'p1' });
    const m = T.model([
      project('app', [parent, session(at(2026, 3, 4), { par: 'p1' })]),
      project('kite', [session(at(2026, 3, 4), { par: 'p1' })]),
    ], { now: NOW });
    assert.deepEqual(ballsOn(m, 9), ['app', 'kite']);
  });

  test('in project unit a day has one ball per project; counts are projects', () => {
    const ss = (n, day) => Array.from({ length: n }, () => session(at(2026, 3, day)));
    const projects = [project('app', ss(3, 4).concat(ss(1, 2))), project('kite', ss(2, 4))];
    const m = T.model(projects, { now: NOW, unit: 'project' });
    assert.deepEqual([ballsOn(m, 9), m.days[9].n], [['app', 'kite'], 5]);
    const D = T.draw(m, 600, {});
    assert.deepEqual([item(D, 'n:9').h, item(D, 'w:1').h], [['2'], ['2']]);
    const bySession = T.draw(T.model(projects, { now: NOW, unit: 'odd' }), 600, {});
    assert.deepEqual([item(bySession, 'n:9').h, item(bySession, 'w:1').h], [['5'], ['6']]);
  });

  test('marked balls first by mark, then by name; the marks counted', () => {
    const marks = { kite: { id: 'p:/w/kite', label: 'kite', tint: '#3f73cf' } };
    const m = T.model([project('zed', [session(at(2026, 3, 4))]), project('app', [session(at(2026, 3, 4))]), project('kite', [session(at(2026, 3, 4))])],
      { now: NOW, markOf: (p) => marks[p.name] || null });
    assert.deepEqual(ballsOn(m, 9), ['kite', 'app', 'zed']);
    assert.deepEqual(m.marks.map((one) => [one.id, one.n]), [['p:/w/kite', 1]]);
    const ball = item(T.draw(m, 600, {}), 'b:9:0');
    assert.match(ball.c, /\bu\b/);
    assert.match(ball.s, /background:#3f73cf$/);
  });

  test('the legend: pinned first, a group\'s rows together on its rail, a folded group one line, a group of one its member alone', () => {
    // Side and Mine have one member each: the registry's and the user's
    // alike show it alone on the group's rail, folded or not.
    const groups = {
      app: { id: 'g1', name: 'Work', pin: -1, folded: false, ink: '', tint: '#62aed2' },
      api: { id: 'g1', name: 'Work', pin: -1, folded: false, ink: '', tint: '#62aed2' },
      solo: { id: 'g2', name: 'Side', pin: -1, folded: false, ink: '', tint: '' },
      beta: { id: 'g3', name: 'Mine', pin: -1, folded: false, ink: '', tint: '#c8552d', mine: true },
    };
    const pins = { notes: 0 };
    const ss = (n) => Array.from({ length: n }, () => session(at(2026, 3, 4)));
    const projects = [project('app', ss(3)), project('api', ss(1)), project('solo', ss(5)), project('notes', ss(1)), project('big', ss(4)),
      project('beta', ss(2))];
    const options = (folded) => ({
      now: NOW, groupOf: (p) => (groups[p.name] ? { ...groups[p.name], folded: folded && groups[p.name].id !== 'g2' } : null),
      identOf: (p) => ({ pin: p.name in pins ? pins[p.name] : -1, icon: null, ink: '' }),
    });
    const rows = (folded) => T.draw(T.model(projects, options(folded)), 640, { held: 'big' }).list;
    const open = rows(false);
    assert.deepEqual(open.map((row) => [row.k, row.c, row.s]), [
      ['r:notes', 'kr', ''], ['r:solo', 'kr gm gl', ''], ['r:big', 'kr h', ''], ['g:Work', 'kr gh', '--gt:#62aed2'],
      ['r:app', 'kr gm', '--gt:#62aed2'], ['r:api', 'kr gm gl', '--gt:#62aed2'], ['r:beta', 'kr gm gl', '--gt:#c8552d'],
    ]);
    assert.equal(open[3].a['aria-label'], 'Fold Work: 2 projects, 4 sessions, 1 of 14 days');
    assert.equal(open[2].a['aria-pressed'], 'true');
    const folded = rows(true);
    assert.deepEqual(folded.map((row) => row.k), ['r:notes', 'r:solo', 'r:big', 'g:Work', 'r:beta']);
    assert.match(folded[3].a['aria-label'], /^Unfold Work:/);
    // A group's line can be hovered like a project: it lights every member.
    const m = T.model(projects, options(false));
    assert.deepEqual([...m.touched.Work], [9]);
    const lit = T.draw(m, 640, { hot: 'Work' }).items.filter((one) => one.k.startsWith('b:') && / on\b/.test(one.c)).length;
    assert.equal(lit, 4);
  });

  test('odd page data is skipped, never thrown on', () => {
    const m = T.model([null, { name: 'x' }, project('app', [null, { key: 'k' }, session(NaN), session(at(2026, 3, 4), { started: 'x' })])], {
      now: NOW, markOf: () => { throw new Error('no'); },
    });
    assert.deepEqual(ballsOn(m, 9), ['app']);
  });
});

describe('the drawing', () => {
  const busy = () => {
    const ss = [];
    for (let d = 23; d <= 28; d++) for (let i = 0; i < 3; i++) ss.push(session(at(2026, 2, d, 9 + i)));
    for (let i = 0; i < 4; i++) ss.push(session(at(2026, 3, 3, 9 + i)));
    return [project('app', ss), project('kite', [session(at(2026, 3, 4, 9)), session(at(2026, 3, 4, 10), { st: 'ask' })])];
  };

  test('a redraw with the same data gives the same items', () => {
    const m = T.model(busy(), { now: NOW });
    assert.deepEqual(T.draw(m, 620, { view: [8, 9] }), T.draw(m, 620, { view: [8, 9] }));
  });

  test('on a Sunday no days are to come: no hatch, and 14 px more at the right', () => {
    const sunday = T.draw(T.model([], { now: at(2026, 3, 8, 15) }), 600, {});
    assert.deepEqual([item(sunday, 'hatch'), sunday.G.right, sunday.G.nf], [null, 600 - 8 - 14, 0]);
    const wednesday = T.draw(T.model([], { now: NOW }), 600, {});
    assert.deepEqual([!!item(wednesday, 'hatch'), wednesday.G.right], [true, 592]);
  });

  test('on a Monday this week\'s total spans one day', () => {
    const m = T.model([project('app', [session(at(2026, 3, 2, 9))])], { now: at(2026, 3, 2, 15) });
    const D = T.draw(m, 600, {});
    const w = item(D, 'w:1');
    const left = styleNum(w, 'left');
    assert.equal(Math.round((left + styleNum(w, 'width') / 2) * 10) / 10, Math.round(D.G.c[7] * 10) / 10);
    assert.equal(item(D, 'w:0'), null, 'an empty week has no total');
  });

  test('a pile far too big is cut at the common ceiling, two fading rows above, no "+N"', () => {
    const ss = Array.from({ length: 120 }, (_, i) => session(at(2026, 3, 4, 0, i)));
    ss.push(...Array.from({ length: 60 }, (_, i) => session(at(2026, 3, 3, 0, i))));
    const D = T.draw(T.model([project('app', ss)], { now: NOW }), 520, {});
    const S = D.seats;
    assert.ok(S.cut != null && S.cut % S.across === 0, JSON.stringify(S));
    assert.deepEqual([itemsOf(D, 'b:9:').length, itemsOf(D, 'b:8:').length], [S.cut, S.cut]);
    assert.deepEqual(['x0', 'x1'].map((c) => itemsOf(D, 'x:9:').filter((one) => one.c.includes(c)).length), [S.across, S.across]);
    assert.ok(itemsOf(D, 'b:9:').filter((one) => one.c.includes('cut')).length === S.across);
    assert.deepEqual(D.mores.map((one) => one.day), [8, 9]);
    assert.ok(!D.items.some((one) => (one.h || []).some((part) => /\+\d/.test(String(part)))));
    const top = D.mores[1];
    assert.deepEqual(T.at(D, top.x + 3, top.y + 5), { ball: null, col: 9, more: true });
  });

  test('at 300 px the band is compact: no legend or readout, the switch under the axis', () => {
    const D = T.draw(T.model(busy(), { now: NOW }), 300, { col: 9, idx: 0 });
    assert.equal(D.G.compact, true);
    assert.deepEqual([item(D, 'kl'), item(D, 'ro')], [null, null]);
    assert.deepEqual([item(D, 'seg').s, item(D, 'seg').c], ['left:8px;top:104px', 'seg sm']);
    assert.equal(D.G.e[0], 24);
    // Nothing collides: the days, the slot and the days to come fit the width.
    assert.ok(D.G.e[13] + D.G.w[13] <= 300 - 8 + 0.01);
    const wide = T.draw(T.model(busy(), { now: NOW }), 640, {});
    assert.equal(wide.G.compact, false);
    assert.ok(item(wide, 'kl') && wide.list.length === 2);
  });

  test('a hover lights its project; the readout replaces the legend', () => {
    const m = T.model(busy(), { now: NOW });
    const plain = T.draw(m, 640, {});
    const hit = plain.hits.find((one) => one.p === 'kite' && one.col === 9);
    const got = T.at(plain, hit.x + 1, hit.y - 1);
    assert.deepEqual([got.ball.p, got.col], ['kite', 9]);
    const D = T.draw(m, 640, { hot: 'kite', col: got.col, idx: got.ball.i });
    assert.equal(D.sel, true);
    const lit = itemsOf(D, 'b:').filter((one) => / on\b/.test(one.c)).length;
    assert.equal(lit, 2, 'the done and the waiting session of today');
    assert.match(item(D, 'kl').c, /\boff\b/);
    assert.deepEqual(item(D, 'ro').h.slice(1).map((part) => part[2]), ['Today \u00b7 2 sessions', '1 of 14 days']);
    // From the legend itself the legend stays.
    assert.doesNotMatch(item(T.draw(m, 640, { hot: 'kite', rd: false, col: 9, idx: 0 }), 'kl').c, /off/);
    // The legend: most sessions first, its label's words.
    assert.deepEqual(plain.list.map((row) => [row.a['data-p'], row.a['aria-label']]), [
      ['app', 'app, 22 sessions, 7 of 14 days'], ['kite', 'kite, 2 sessions, 1 of 14 days'],
    ]);
  });

  test('a waiting ring: its hit, its readout and the Clear chip beside it', () => {
    const m = T.model(busy(), { now: NOW });
    const plain = T.draw(m, 640, {});
    const ring = plain.hits.find((one) => one.col === 'now');
    assert.deepEqual([ring.s, ring.p, T.at(plain, ring.x, ring.y).ball.key], ['ask', 'kite', ring.key]);
    const D = T.draw(m, 640, { hot: 'kite', col: 'now', idx: ring.i });
    assert.deepEqual(item(D, 'ro').h.slice(1).map((part) => part[2]), ['Waiting on you \u00b7 5 h', 'work']);
    assert.deepEqual([D.chk.key, D.chk.older, item(D, 'chk').a['aria-label']], [ring.key, false, 'Clear: no longer waiting on you']);
    const c = D.chk.box;
    assert.equal(T.at(D, c.x0 + 3, c.y0 + 4).chk, true);
    assert.equal(T.at(D, ring.x + 3, ring.y).ball.key, ring.key, 'on the way to the chip the ring stays');
    // Off the balls: the day's column, the now slot, nothing below the band.
    assert.deepEqual(T.at(D, D.G.c[2], 24), { ball: null, col: 2, more: false });
    assert.equal(T.at(D, D.G.NOWX, 20).col, 'now');
    assert.equal(T.at(D, D.G.c[2], 117), null);
  });
});

describe('the words', () => {
  test('how long a ring has waited, and day words', () => {
    const cases = [
      [NOW - 20 * 1000, '1 min'], [NOW - 42 * 60000, '42 min'], [NOW - 5.4 * HOUR, '5 h'],
      [at(2026, 3, 3, 23), 'since yesterday'], [at(2026, 2, 26), '6 days'], [at(2026, 2, 1), 'since Feb 1'],
    ];
    for (const [t, words] of cases) assert.equal(T.since(t, NOW, 0), words, String(new Date(t).toISOString()));
    const m = T.model([], { now: NOW });
    assert.deepEqual([9, 8, 7, 2].map((i) => T.dayWords(m.days[i])), ['Today', 'Yesterday', 'Mon', 'Last Wed']);
    assert.equal(T.md(at(2025, 10, 18, 23), 2 * HOUR), 'Oct 19');
  });
});
