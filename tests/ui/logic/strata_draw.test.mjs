// The list view's layout and drawing: the names column's width rules, the
// heights of rows, days and opened rows, what Today draws at the now line,
// a ledger line's start time and folder, the pivot's shape, the drawing
// window and its kept rows, and the chrome's pure rules (the sticky day,
// the hour under the pointer and its words).

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import { local, NOW, O, project, ses } from '../support/list_fixture.mjs';
import { requireScript, UI } from '../support/page_scripts.mjs';

const require = createRequire(import.meta.url);
globalThis.VornaGlyphs = require(UI + 'glyphs.js');
const S = requireScript('strata.js');

const itemsOf = (d, kind) => d.items.filter((item) => item.k.startsWith(kind + '#') && !/\boff\b/.test(item.c));
const px = (style, name) => Number(new RegExp('(?:^|;)' + name + ':(-?[\\d.]+)px').exec(style)?.[1]);

describe('the names column', () => {
  test('its own width follows the list\'s width; an icon slot and a dragged width stay within the limits', () => {
    const cases = [
      // width, options, names column
      [470, {}, 200], [380, {}, 143], [420, {}, 170], [537, {}, 220], [300, {}, 136], [1200, {}, 220],
      [470, { badge: 22 }, 220], [537, { badge: 22 }, 242], [600, { badge: 22 }, 242], [330, { badge: 22 }, 136],
      [537, { user: 50 }, 120], [537, { user: 50, band: true }, 138], [537, { user: 50, band: true, torn: true }, 156],
      [537, { user: 900 }, 268], [537, { user: 231.5 }, 232], [320, { user: 200 }, 120],
    ];
    for (const [W, o, want] of cases) assert.equal(S.namesX0(W, o), want, `${W} ${JSON.stringify(o)}`);
    assert.deepEqual(S.namesLimits(537, {}), { lo: 120, hi: 268 });
  });

  test('names start at 10 and stop short of the count; below 300 the list is its names only', () => {
    const m = S.model([project('halo', [ses(local(0, 10), local(0, 9))])], O);
    const wide = S.draw(m, 470, {});
    const [name] = itemsOf(wide, 'nm');
    assert.equal(px(name.s, 'left'), 10);
    assert.equal(10 + px(name.s, 'max-width'), 200 - 8 - 54);
    assert.equal(wide.X0, 200);
    const narrow = S.draw(m, 290, {});
    assert.equal(narrow.X0, 282);
    assert.equal(narrow.nmo, true);
    assert.deepEqual(itemsOf(narrow, 'pl'), [], 'no pills');
    assert.equal(itemsOf(narrow, 'chip').length, 1, 'the count stays');
  });
});

describe('layout', () => {
  const eightDays = () => {
    const ps = [];
    for (let d = 0; d < 8; d++) ps.push(project('p' + d, [ses(local(d, 10), local(d, 9))]));
    ps.push(project('extra', [ses(local(3, 12), local(3, 11))]));
    return S.model(ps, O);
  };

  test('days and rows stack from the top, with room for the end words', () => {
    const d = S.draw(eightDays(), 470, {});
    assert.equal(d.total, 30 + 8 * 24 + 9 * 34 + 44);
    assert.deepEqual(d.groups.map((g) => [g.day, g.y0, g.yr]).slice(0, 4),
      [[0, 30, 54], [1, 88, 112], [2, 146, 170], [3, 204, 228]]);
    assert.deepEqual([d.rowY.extra, d.rowY.p3], [{ y: 228, day: 3, h: 34 }, { y: 262, day: 3, h: 34 }], 'the newest work first');
    const [tail] = itemsOf(d, 'tail');
    assert.equal(px(tail.s, 'top'), d.height + 14);
    assert.equal(tail.c, 'tail end');
    assert.match(tail.h[0], /^That’s everything, back to Nov 29, 2026$/);
  });

  test('an opened row holds its ledger lines and pushes every row below down', () => {
    const kids = [];
    const own = [];
    for (let i = 0; i < 7; i++) own.push(ses(local(0, 8 + i), local(0, 7 + i), { lid: 'L' + i }));
    kids.push(ses(local(0, 9, 30), local(0, 9, 10), { par: 'L1' }), ses(local(0, 11, 30), local(0, 11, 10), { par: 'L3' }));
    const m = S.model([project('big', own.concat(kids)), project('small', [ses(local(0, 6), local(0, 5))])], O);
    const closed = S.draw(m, 470, {});
    const opened = S.draw(m, 470, { open: new Set(['big']) });
    assert.equal(opened.rowY.big.h, 34 + 9 * 22 + 6);
    assert.equal(opened.rowY.small.y - closed.rowY.small.y, 9 * 22 + 6);
    assert.equal(itemsOf(opened, 'ln').length, 9);
    assert.equal(itemsOf(opened, 'elb').length, 2, 'the sub-agents are stepped in');
    assert.equal(itemsOf(opened, 'pl').filter((item) => item.p === 'big').length, 9, 'one pill per line, none on the row');
    const [chip] = itemsOf(opened, 'chip');
    assert.equal(chip.a['aria-expanded'], 'true');
    assert.match(chip.a['aria-label'], /^Close 7 sessions of big, in Claude$/);
  });

  test('beside the reader, a names-only list keeps an opened row\'s lines and marks the reader\'s', () => {
    const read = ses(local(0, 10), local(0, 9), { title: 'Tidy the module tree' });
    const m = S.model([project('rust-tool', [read, ses(local(0, 8), local(0, 7))]), project('notes', [ses(local(0, 6), local(0, 5))])], O);
    for (const W of [470, 192]) {
      const d = S.draw(m, W, { open: new Set(['rust-tool']), sel: read.key });
      const lines = itemsOf(d, 'ln').filter((item) => item.p === 'rust-tool');
      assert.equal(lines.length, 2, `${W}: one line per session`);
      const [on] = lines.filter((item) => /\bso\b/.test(item.c));
      assert.equal(on && on.a['data-s'], read.key, `${W}: the reader's line is marked`);
      assert.equal(itemsOf(d, 'lh').filter((item) => item.a['aria-current'] === 'true').length, 1);
      assert.equal(itemsOf(d, 'orow').length, 1, `${W}: the reader's ground`);
    }
  });

  test('only what meets the window is drawn, with kept rows as well; the horizon stops the days', () => {
    const ps = [];
    for (let d = 0; d < 40; d++) ps.push(project('p' + d, [ses(local(d, 10), local(d, 9))]));
    const m = S.model(ps, O);
    const d = S.draw(m, 470, { r0: 0, r1: 200, keep: ['p30'] });
    assert.deepEqual(d.live, ['p0', 'p1', 'p2', 'p30']);
    assert.deepEqual(d.keepOut, ['p30']);
    const near = S.draw(m, 470, { horizon: 14 });
    assert.equal(near.groups.length, 15);
    assert.equal(near.more, true);
    assert.equal(itemsOf(near, 'tail')[0].h[0], 'Earlier days…');
    assert.equal(S.draw(m, 470, { horizon: 14, r0: 0, r1: 100 }).items.length < near.items.length, true);
  });

  test('the pivot draws days of lines without names or counts', () => {
    const p = project('halo', [ses(local(0, 10), local(0, 9)), ses(local(0, 12), local(0, 11)), ses(local(2, 12), local(2, 11))]);
    const lm = S.ledger(p, O);
    const d = S.draw(lm, 470, { pivot: true });
    assert.equal(d.total, 32 + 30 + (24 + 2 + 2 * 22 + 2) + (24 + 2 + 22 + 2) + 44);
    assert.deepEqual([itemsOf(d, 'nm').length, itemsOf(d, 'chip').length, itemsOf(d, 'ln').length], [0, 0, 3]);
    assert.equal(itemsOf(d, 'tail')[0].h[0], 'That’s every halo session, back to Dec 4, 2026');
    const empty = S.draw(S.ledger(p, { ...O, q: 'nothing' }), 470, { pivot: true });
    assert.deepEqual(itemsOf(empty, 'tail').map((item) => [item.c, item.h[0]]), [['tail none', 'No halo session title holds “nothing”']]);
  });

  test('with no group the end words say why', () => {
    const cases = [[{}, 'No sessions yet'], [{ loading: true }, 'Loading your sessions…'], [{ none: 'Nothing waiting on you' }, 'Nothing waiting on you']];
    for (const [o, words] of cases) {
      const [tail] = itemsOf(S.draw(S.model([], O), 470, o), 'tail');
      assert.deepEqual([tail.c, tail.h[0], px(tail.s, 'top')], ['tail none', words, 44]);
    }
  });

  test('with nothing to show and no filter, the page\'s empty words as a title and its lines', () => {
    const m = S.model([], O);
    m.empty = { kind: 'none', title: 'No Codex sessions found on this computer yet', lines: ['Looked in ~/.codex.', 'Start one.'] };
    const [tail] = itemsOf(S.draw(m, 470, {}), 'tail');
    assert.equal(tail.c, 'tail none words');
    assert.deepEqual(tail.h, [['b', '', m.empty.title], ['span', '', 'Looked in ~/.codex.'], ['span', '', 'Start one.']]);
    assert.deepEqual([px(tail.s, 'left'), px(tail.s, 'width'), px(tail.s, 'top')], [20, 430, 44]);
    for (const [o, words] of [[{ loading: true }, 'Loading your sessions…'], [{ none: 'Nothing waiting on you' }, 'Nothing waiting on you']]) {
      assert.deepEqual(itemsOf(S.draw(m, 470, o), 'tail').map((item) => item.h[0]), [words], 'a load or a filter speaks first');
    }
  });
});

describe('drawing Today and a day\'s lane', () => {
  const today = (ss) => S.draw(S.model([project('halo', ss)], O), 470, {});

  test('nothing passes the now line: a fresh pill is 7 px ending at now, an asking one carries its ring on its end', () => {
    const d = today([ses(NOW, NOW - 60000, { st: 'run' })]);
    const [pill] = itemsOf(d, 'pl');
    assert.equal(px(pill.s, 'width'), 7);
    assert.ok(Math.abs(px(pill.s, 'left') + 7 - d.xn) < 0.01);
    const ask = itemsOf(today([ses(NOW - 120000, NOW - 3600000, { st: 'ask' })]), 'pl')[0];
    assert.equal(ask.c, 'pl ask nw dim');
    const [nowTag] = itemsOf(d, 'nowt');
    assert.equal(nowTag.h[0], '6:30');
    assert.equal(itemsOf(d, 'grid').length, 3);
    const early = S.draw(S.model([project('halo', [ses(local(0, 13), local(0, 12))])], { ...O, now: local(0, 14) }), 470, {});
    assert.equal(itemsOf(early, 'grid').length, 2, '6 PM is still the future at 2 PM');
    assert.equal(itemsOf(d, 'hatch').length, 1);
    assert.equal(itemsOf(d, 'ghost').length, 0);
  });

  test('a capsule reaching now ends there and its beads stand before now', () => {
    const ss = [0, 2, 5, 8, 11].map((m) => ses(NOW - (14 - m) * 60000 + 60000, NOW - (14 - m) * 60000, { st: m === 11 ? 'run' : 'done' }));
    const d = today(ss);
    const [cap] = itemsOf(d, 'cap');
    assert.ok(px(cap.s, 'left') + px(cap.s, 'width') <= d.xn + 0.01);
    const beads = itemsOf(d, 'lv');
    assert.equal(beads.length, 1);
    assert.ok(px(beads[0].s, 'left') + 7 + 7 <= d.xn + 0.01);
    assert.equal(beads[0].a['aria-label'], 'Running: ' + ss[4].title);
  });

  test('an older day\'s lane is lit across the day, with every hour line and the now line\'s ghost', () => {
    const d = S.draw(S.model([project('halo', [ses(local(2, 10), local(2, 9))])], O), 470, {});
    const [face] = itemsOf(d, 'band');
    assert.match(face.s, /opacity:0\.85;background:linear-gradient\(90deg,transparent 0%,var\(--lit\) 20%,var\(--lit\) 72\.5%,transparent 92\.5%\)/);
    assert.equal(itemsOf(d, 'grid').length, 3);
    assert.equal(itemsOf(d, 'ghost').length, 1);
    assert.equal(itemsOf(d, 'nowt').length, 0);
  });

  test('Today\'s strip label gives way when the now tag would meet it', () => {
    const cases = [[400, 458, 'Today', true], [380, 458, 'Today', false], [390, 458, 'Today', true], [390, 458, 'Tue', false]];
    for (const [xn, X1, label, clash] of cases) assert.equal(S.dayClash(xn, X1, label), clash, `${xn} ${label}`);
  });

  test('the same model and width give the same markup; a name with markup is drawn as text', () => {
    const m = S.model([project('<b>x</b> & "y"', [ses(local(0, 10), local(0, 9))])], O);
    const a = S.draw(m, 470, { pool: {} });
    const b = S.draw(m, 470, { pool: {} });
    assert.equal(a.html, b.html);
    assert.match(a.html, /&lt;b&gt;x&lt;\/b&gt; &amp; &quot;y&quot;/);
    assert.doesNotMatch(a.html, /<b>x/);
  });
});

describe('project groups in the list', () => {
  const grouped = (folded, tint) => (name) => (name === 'ios' || name === 'web' ? { id: 'g1', name: 'Apps', pin: -1, folded, tint } : null);
  const projects = () => [
    project('ios', [ses(local(0, 9), local(0, 8))]),
    project('web', [ses(local(0, 11), local(0, 10))]),
    project('solo', [ses(local(0, 10), local(0, 9, 30)), ses(local(2, 10), local(2, 9))]),
  ];
  const railsOf = (d) => itemsOf(d, 'gr').map((item) => [item.p, item.c, item.a.title, item.a['aria-label']]);

  test('a group line and its members carry the rail, the line and members the wash; folded, the line alone', () => {
    const open = S.draw(S.model(projects(), { ...O, groupOf: grouped(false, '#3a7d44') }), 470, {});
    assert.deepEqual(railsOf(open), [
      ['g:g1', 'gr abs gt dim', 'Apps', 'Fold Apps'], ['web', 'gr abs dim', 'Apps', 'Fold Apps'], ['ios', 'gr abs gb dim', 'Apps', 'Fold Apps'],
    ]);
    assert.equal(itemsOf(open, 'gw').length, 3);
    assert.match(itemsOf(open, 'gr')[0].s, /;--gt:#3a7d44$/);
    const names = itemsOf(open, 'nm').map((item) => [item.a['data-p'], item.c]);
    assert.deepEqual(names.slice(0, 3), [['g:g1', 'nm g0 gh go dim'], ['web', 'nm g0 gm dim'], ['ios', 'nm g0 gm dim']]);
    const [chip] = itemsOf(open, 'chip');
    assert.equal(chip.a['aria-label'], 'Fold Apps: 2 projects, 2 sessions');
    const folded = S.draw(S.model(projects(), { ...O, groupOf: grouped(true, 'red;background:url(x)') }), 470, {});
    assert.deepEqual(railsOf(folded), [['g:g1', 'gr abs gf gt gb dim', 'Apps · 2 projects', 'Unfold Apps']]);
    assert.match(itemsOf(folded, 'gr')[0].s, /;--gt:var\(--ink4\)$/, 'a colour that is not one stays out of the style');
    assert.equal(itemsOf(folded, 'pl').filter((item) => item.p === 'g:g1').length, 2, 'the line draws its members\' sessions');
  });
});

describe('a ledger line', () => {
  const lineIn = (started, ended, extra = {}, W = 470) => {
    const m = S.model([project('halo', [ses(ended, started, extra)], '/w/halo')], O);
    return S.draw(m, W, { open: new Set(['halo']) });
  };

  test('its start time stands before the pill, else after it when it fits, else is left to the peek', () => {
    const mid = lineIn(local(0, 12), local(0, 13));
    assert.deepEqual(itemsOf(mid, 'lt').map((item) => [item.c, item.h[0]]), [['lt dim', '12:00']]);
    assert.deepEqual(itemsOf(mid, 'lh').map((item) => item.a['aria-label']), ['Open ' + itemsOf(mid, 'ln')[0].h[1][2]], 'a line without a folder has its hit box');
    const early = lineIn(local(0, 4), local(0, 6));
    assert.deepEqual(itemsOf(early, 'lt').map((item) => item.c), ['lt r dim']);
    const tight = lineIn(local(0, 4), local(0, 18, 20), { st: 'ask' });
    assert.deepEqual(itemsOf(tight, 'lt'), []);
    const est = lineIn(undefined, local(0, 12));
    assert.deepEqual(itemsOf(est, 'lt').map((item) => [item.c, item.h[0]]), [['lt est dim', '12:00']]);
  });

  test('its folder goes to the side with room, showing the path\'s end when cut; a line without a title waits', () => {
    const cwd = '/w/halo/packages/very-long-package-name/with/a/deep/folder';
    const d = lineIn(local(0, 4), local(0, 6), { raw: { cwd }, title: '' });
    const [folder] = itemsOf(d, 'lf');
    assert.ok(folder.h[0].startsWith('…') || folder.h[0] === 'halo/packages/very-long-package-name/with/a/deep', folder.h[0]);
    assert.ok(folder.h[0].endsWith('deep/folder') || folder.h[0].endsWith('/deep'));
    assert.deepEqual(d.want.length, 1);
    const [line] = itemsOf(d, 'ln');
    assert.equal(line.c, 'ln wait dim');
    assert.equal(line.h[1][2], '…');
    const [hit] = itemsOf(d, 'lh');
    assert.equal(hit.a['aria-label'], 'Open this session');
  });
});

describe('the chrome\'s pure rules', () => {
  const groups = [{ day: 0, y0: 30, y1: 150, g: { label: 'Today' } }, { day: 1, y0: 150, y1: 250, g: { label: 'Yesterday' } }];

  test('the sticky day is the group under the top, pushed up by the next day\'s strip', () => {
    const cases = [[22, null, 0], [40, 'Today', 0], [120, 'Today', 0], [130, 'Today', -4], [149, 'Today', -23], [160, 'Yesterday', 0], [260, null, 0]];
    for (const [y, label, push] of cases) {
      const s = S.stickAt(groups, y);
      assert.deepEqual(s ? [s.label, s.push] : [null, 0], [label, push], String(y));
    }
  });

  test('the hour at x and its words on a 12- and a 24-hour clock', () => {
    assert.equal(S.hourAtX(200, 200, 400), 4);
    assert.equal(S.hourAtX(300, 200, 400), 14);
    assert.equal(S.hourAtX(900, 200, 400), 24);
    const cases = [[7 + 5 / 60, false, '7:05 am'], [7 + 5 / 60, true, '07:05'], [12.5, false, '12:30 pm'], [0.25, false, '12:15 am'], [23.999, true, '23:59'], [24, false, '12:00 am']];
    for (const [h, h24, words] of cases) assert.equal(S.hoverLabel(h, h24), words, `${h} ${h24}`);
  });
});
