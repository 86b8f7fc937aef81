// The list view's model: a session's state, the day groups of project rows
// in the scan's zone, pills, first-day copies, dense capsules, sub-lanes,
// project groups, ledger lines and the pivot, the words of the list, and
// the keyed items' seats and markup form.

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import { local, NOW, O, OFF, project, ses } from '../support/list_fixture.mjs';
import { loadPageScripts, requireScript, UI } from '../support/page_scripts.mjs';

const require = createRequire(import.meta.url);
// As a module, with the app marks the page would have.
globalThis.VornaGlyphs = require(UI + 'glyphs.js');
const S = requireScript('strata.js');
const plain = (value) => JSON.parse(JSON.stringify(value));

const MIN = 60000;
const HOUR = 3600000;
const only = (m, key) => Object.values(m.byKey).flatMap((row) => row.sessions).find((line) => line.key === key);

describe('the state a session shows', () => {
  test('running wins unless archived; archived and hidden are done; a left session needs a reason', () => {
    const cases = [
      [{ st: 'run' }, 'run'],
      [{ st: 'run', hidden: true }, 'run'],
      [{ st: 'run', arch: true }, 'done'],
      [{ st: 'ask' }, 'ask'],
      [{ st: 'ask', hidden: true }, 'done'],
      [{ st: 'ask', arch: true }, 'done'],
      [{ st: 'left', why: 'cut off' }, 'left'],
      [{ st: 'left', sub: 'next' }, 'left'],
      [{ st: 'left', sub: 'other' }, 'done'],
      [{ st: 'left' }, 'done'],
      [{ st: 'idle' }, 'done'],
      [{}, 'done'],
    ];
    for (const [s, state] of cases) assert.equal(S.stateOf(s), state, JSON.stringify(s));
  });

  test('the main page takes the same rule when the list view is loaded', () => {
    const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'strata.js']);
    assert.equal(page.get('VornaModel').shownSt({ st: 'left', sub: 'other' }), 'done');
    assert.equal(page.get('VornaModel').shownSt({ st: 'run', hidden: true }), 'run');
  });

  test('without the app marks, an app is its tool and surface', () => {
    const M = loadPageScripts(['strata.js']).get('VornaStrata');
    const cases = [[{ tool: 'codex', surface: 'cli' }, 'codex-cli'], [{}, 'claude'], [{ tool: 'claude', auto: true }, 'claude']];
    for (const [s, app] of cases) assert.equal(M.appOf(s), app);
  });
});

describe('day groups and project rows', () => {
  test('a project that worked today, yesterday and four days ago has a row on each, by local day', () => {
    // 00:10 local today is still yesterday in UTC; 23:50 local yesterday is the same UTC day.
    const a = ses(local(0, 0, 10), local(0, 0, 5));
    const b = ses(local(1, 23, 50), local(1, 23, 0), { st: 'ask' });
    const c = ses(local(4, 9), local(4, 8));
    const m = S.model([project('halo', [c, a, b])], O);
    assert.deepEqual(m.groups.map((g) => [g.label, g.day, g.rows.map((row) => row.key)]),
      [['Today', 0, ['halo']], ['Yesterday', 1, ['halo@1']], ['Wed Dec 2', 4, ['halo@4']]]);
    assert.deepEqual(m.rowsOf.halo.map((row) => row.key), ['halo', 'halo@1', 'halo@4']);
    assert.equal(m.today, Math.floor((NOW + OFF) / 86400000));
    assert.equal(m.nowH, 18.5);
    const line = only(m, a.key);
    assert.deepEqual([line.day, line.start, line.end, line.rk, line.state], [0, 5 / 60, 10 / 60, 'halo', 'done']);
    assert.equal(m.byKey['halo@1'].state, 'ask');
  });

  test('a running session is today\'s and ends at now, from its start or from midnight', () => {
    const old = ses(local(3, 10), local(3, 9), { st: 'run' });
    const today = ses(local(0, 18), local(0, 15, 15), { st: 'run' });
    const m = S.model([project('halo', [old, today])], O);
    assert.deepEqual(m.groups.map((g) => g.day), [0, 3], 'and its first day');
    const o = only(m, old.key);
    const t = only(m, today.key);
    assert.deepEqual([o.day, o.start, o.end, o.spans, o.h0, o.t1, o.state], [0, 0, 18.5, true, 9, NOW, 'run']);
    assert.deepEqual([t.start, t.end, t.spans], [15.25, 18.5, false]);
    assert.equal(m.byKey.halo.state, 'run');
  });

  test('a session without a start, or with a start after its end, is drawn 0.9 hour long and estimated', () => {
    const none = ses(local(0, 19, 12) - 90 * MIN, null);
    const late = ses(local(0, 0, 30), local(0, 2));
    const early = ses(local(0, 0, 30), null, { st: 'run', t: local(0, 0, 30) });
    const m = S.model([project('halo', [none, late])], O);
    const n = only(m, none.key);
    assert.equal(n.est, true);
    assert.equal(n.t0, null);
    assert.ok(Math.abs(n.start - (17.7 - 0.9)) < 1e-9 && Math.abs(n.end - 17.7) < 1e-9);
    assert.deepEqual([only(m, late.key).start, only(m, late.key).est], [0, true], 'never before midnight');
    assert.equal(S.peekTime(n, NOW, OFF), 'last active 5:42 PM');
    const r = only(S.model([project('x', [early])], O), early.key);
    assert.equal(S.peekTime(r, NOW, OFF), 'running now');
  });

  test('a session across midnight is a pill from midnight today and a done copy on its first day', () => {
    const s = ses(local(0, 1), local(1, 23), { st: 'ask' });
    const m = S.model([project('halo', [s])], O);
    const today = only(m, s.key);
    const copy = only(m, s.key + '>1');
    assert.deepEqual([today.day, today.start, today.end, today.spans, today.h0, today.state], [0, 0, 1, true, 23, 'ask']);
    assert.deepEqual([copy.day, copy.start, copy.end, copy.state, copy.carry, copy.ref, copy.going, copy.spans, copy.at, copy.rk],
      [1, 23, 24, 'done', true, s.key, false, false, local(1, 23), 'halo@1']);
    assert.equal(S.peekTime(copy, NOW, OFF), '11:00 PM → Sun 1:00 AM · 2h 0m');
    assert.equal(S.peekTime(today, NOW, OFF), 'Sat 11:00 PM – 1:00 AM · 2h 0m');
    const pivot = S.ledger(project('halo', [s]), O);
    assert.deepEqual(pivot.groups.map((g) => [g.day, g.n]), [[0, 1], [1, 1]]);
    assert.deepEqual(plain(pivot.total), { n: 1, days: 2 });
  });

  test('sessions without a time are counted, not drawn; a project with nothing left is not listed', () => {
    const parent = ses(undefined, null, { id: 'P' });
    const kid = ses(undefined, null, { par: 'P' });
    const m = S.model([project('ghost', [parent, kid]), project('halo', [ses(local(0, 9), local(0, 8))])], O);
    assert.equal(m.undated, 1);
    assert.equal(m.rowsOf.ghost, undefined);
    assert.deepEqual(Object.keys(m.byKey), ['halo']);
  });

  test('rows of a day: pinned first in pin order, then the newest work, then by name', () => {
    const at = local(0, 10);
    const names = ['delta', 'alpha', 'carol', 'bravo', 'echo'];
    const projects = names.map((name, i) => project(name, [ses(name === 'echo' ? at + HOUR : at, at - HOUR)]));
    const pins = { carol: 1, delta: 0 };
    const m = S.model(projects, { ...O, pinAt: (row) => pins[row.name] ?? -1 });
    assert.deepEqual(m.groups[0].rows.map((row) => row.name), ['delta', 'carol', 'echo', 'alpha', 'bravo']);
  });

  test('a row counts its sessions, takes the most urgent state and its apps newest first, one per mark', () => {
    const ss = [
      ses(local(0, 9), local(0, 8), { tool: 'codex', st: 'left', why: 'cut off' }),
      ses(local(0, 11), local(0, 10), { tool: 'claude', surface: 'cli', st: 'ask' }),
      ses(local(0, 12), local(0, 11, 30), { tool: 'codex', surface: 'cli', st: 'run', t: local(0, 12) }),
      ses(local(0, 13), local(0, 12, 30), { tool: 'codex', surface: 'cli', st: 'ask' }),
    ];
    const row = S.model([project('halo', ss)], O).byKey.halo;
    assert.deepEqual([row.n, row.state, row.last], [4, 'ask', NOW]);
    assert.deepEqual(plain(row.apps), ['codex-cli', 'claude-cli', 'codex']);
    assert.deepEqual(row.sessions.map((line) => line.key), [ss[0], ss[1], ss[3], ss[2]].map((s) => s.key), 'oldest first');
    // Sessions that ended at the same time give their apps in key order,
    // whatever the records' order.
    const tied = [
      ses(local(0, 9), local(0, 8), { key: 'k-c', tool: 'claude' }),
      ses(local(0, 12), local(0, 11), { key: 'k-b', tool: 'codex' }),
      ses(local(0, 12), local(0, 11), { key: 'k-a', tool: 'opencode' }),
    ];
    assert.deepEqual(plain(S.model([project('tie', tied)], O).byKey.tie.apps), ['opencode', 'codex', 'claude']);
  });

  test('sub-agents go with their parent\'s row; one whose parent is filtered out stands on its own', () => {
    const parent = ses(local(0, 9), local(0, 8), { id: 'P', lid: 'p-local' });
    const kid = ses(local(0, 8, 40), local(0, 8, 10), { par: 'p-local', st: 'ask' });
    const m = S.model([project('halo', [parent, kid])], O);
    assert.deepEqual(m.byKey.halo.kids.map((line) => [line.key, line.par, line.rk]), [[kid.key, parent.key, 'halo']]);
    assert.equal(m.byKey.halo.n, 1);
    const needs = S.model([project('halo', [parent, kid])], { ...O, only: (s) => s.st === 'ask' });
    assert.deepEqual(needs.byKey.halo.sessions.map((line) => [line.key, line.par]), [[kid.key, null]]);
  });
});

describe('dense capsules and sub-lanes', () => {
  // Sessions of today from [start, end] local times in minutes after 6 PM.
  const evening = (spans) => spans.map(([a, b]) => ses(local(0, 18, b), local(0, 18, a)));

  test('a chain of close starts, or starts near the cluster\'s end, makes one capsule of three or more', () => {
    const cases = [
      ['five starts within minutes', [[2, 3], [4, 5], [8, 9], [11, 12], [15, 16]], [5]],
      ['second within 15 min of the first\'s end, third within 25 of the second\'s start', [[0, 20], [30, 40], [50, 60]], [3]],
      ['20 minutes apart on both counts', [[0, 10], [30, 40], [60, 70]], []],
      ['only two close', [[0, 5], [10, 15]], []],
    ];
    for (const [what, spans, sizes] of cases) {
      const row = S.model([project('halo', evening(spans))], O).byKey.halo;
      assert.deepEqual(row.caps.map((cap) => cap.n), sizes, what);
    }
  });

  test('a capsule records its span, its live members in start order and its keys; the rest stay pills', () => {
    const ss = evening([[2, 3], [4, 5], [8, 9], [11, 12], [15, 16]]);
    ss[1].st = 'ask';
    ss[3].st = 'run';
    ss[3].t = NOW;
    const lone = ses(local(0, 14, 20), local(0, 14, 10));
    const row = S.model([project('halo', [lone, ...ss])], O).byKey.halo;
    assert.equal(row.caps.length, 1);
    const cap = row.caps[0];
    assert.deepEqual([cap.start, cap.end, plain(cap.live), plain(cap.keys)],
      [18 + 2 / 60, 18.5, ['ask', 'run'], ss.map((s) => s.key)]);
    assert.equal(only({ byKey: { halo: row } }, lone.key).cap, null);
    assert.ok(row.sessions.filter((line) => line.key !== lone.key).every((line) => line.cap === 0 && line.sub === null));
  });

  test('overlapping pills take the upper and lower lanes; one after both is full height again', () => {
    const cases = [
      ['two overlap, a third after', [[[13, 0], [14, 0]], [[13, 30], [14, 30]], [[15, 0], [15, 30]]], [0, 1, null]],
      ['short pills count as 27 minutes', [[[13, 0], [13, 5]], [[13, 20], [13, 25]]], [0, 1]],
      // starts more than 25 minutes apart, so no capsule takes them
      ['the upper lane free again', [[[13, 0], [13, 1]], [[13, 26], [13, 27]], [[13, 52], [13, 53]]], [0, 1, 0]],
      ['both lanes busy: the third by its index', [[[13, 0], [13, 1]], [[13, 26], [13, 27]], [[13, 26], [13, 40]]], [0, 1, 0]],
      ['apart', [[[9, 0], [10, 0]], [[11, 0], [12, 0]]], [null, null]],
    ];
    for (const [what, spans, lanes] of cases) {
      const ss = spans.map(([[h0, m0], [h1, m1]]) => ses(local(0, h1, m1), local(0, h0, m0)));
      const row = S.model([project('halo', ss)], O).byKey.halo;
      assert.deepEqual(ss.map((s) => only({ byKey: { halo: row } }, s.key).sub), lanes, what);
    }
  });
});

describe('project groups', () => {
  const GROUP = { id: 'g1', name: 'Apps', pin: -1, folded: false };
  const grouped = (folded) => (name) => (name === 'ios' || name === 'web' ? { ...GROUP, folded } : null);
  const projects = () => [
    project('ios', [ses(local(0, 9), local(0, 8)), ses(local(2, 9), local(2, 8), { st: 'ask' })]),
    project('web', [ses(local(0, 11), local(0, 10), { tool: 'codex' })]),
    project('solo', [ses(local(0, 10), local(0, 9, 30)), ses(local(2, 10), local(2, 9))]),
  ];

  test('two members on a day are headed by the group\'s line; one member stands alone', () => {
    const m = S.model(projects(), { ...O, groupOf: grouped(false) });
    assert.deepEqual(m.groups.map((g) => g.rows.map((row) => row.key)), [['g:g1', 'web', 'ios', 'solo'], ['solo@2', 'ios@2']]);
    const line = m.byKey['g:g1'];
    assert.deepEqual([line.name, line.root, line.n, line.state, plain(line.apps), plain(line.grp)],
      ['Apps', null, 2, 'done', ['codex', 'claude'], { id: 'g1', folded: false, n: 2, name: 'Apps', tint: null }]);
    assert.deepEqual(plain([m.byKey.web.gin, m.byKey.ios.gin]), [
      { id: 'g1', i: 0, n: 2, first: true, last: false, headed: true, name: 'Apps', tint: null },
      { id: 'g1', i: 1, n: 2, first: false, last: true, headed: true, name: 'Apps', tint: null },
    ]);
    assert.equal(m.byKey['ios@2'].gin.headed, false);
    assert.deepEqual(m.gRows.Apps.map((row) => row.key), ['g:g1']);
  });

  test('folded, the line alone stands for the group and carries its members\' sessions', () => {
    const m = S.model(projects(), { ...O, groupOf: grouped(true) });
    assert.deepEqual(m.groups[0].rows.map((row) => row.key), ['g:g1', 'solo']);
    const line = m.byKey['g:g1'];
    assert.deepEqual(line.sessions.map((one) => [one.project, one.rk]), [['ios', 'g:g1'], ['web', 'g:g1']]);
    assert.equal(m.byKey.ios, line);
    assert.equal(m.byKey.web, line);
    assert.equal(m.byKey.ios.sessions[0] === m.rowsOf['ios@2'], false);
    assert.deepEqual(m.rowsOf.ios.map((row) => row.key), ['g:g1', 'ios@2']);
    assert.deepEqual(m.rowsOf.web.map((row) => row.key), ['g:g1']);
  });

  test('the group\'s older lines are keyed by their day', () => {
    const more = projects();
    more[1].ss.push(ses(local(2, 12), local(2, 11)));
    const m = S.model(more, { ...O, groupOf: grouped(false) });
    assert.deepEqual(m.gRows.Apps.map((row) => row.key), ['g:g1', 'g:g1@2']);
    assert.equal(m.byKey['g:g1@2'].state, 'ask');
  });
});

describe('ledger lines and the pivot', () => {
  test('top lines newest start first, each followed by its sub-agents oldest first; copies take none', () => {
    const a = ses(local(0, 9), local(0, 8), { id: 'A' });
    const b = ses(local(0, 12), local(0, 11), { id: 'B' });
    const k1 = ses(local(0, 8, 50), local(0, 8, 30), { par: 'A' });
    const k2 = ses(local(0, 8, 40), local(0, 8, 10), { par: 'A' });
    const orphan = ses(local(0, 10), local(0, 9, 30), { par: 'gone' });
    const span = ses(local(0, 1), local(1, 22), { id: 'S' });
    const spanKid = ses(local(1, 22, 40), local(1, 22, 20), { par: 'S' });
    const pivot = S.ledger(project('halo', [a, b, k1, k2, orphan, span, spanKid]), O);
    const lines = pivot.groups.map((g) => [g.day, g.n, g.lines.map((line) => [line.s.key, line.depth])]);
    assert.deepEqual(lines, [
      [0, 4, [[b.key, 0], [orphan.key, 0], [a.key, 0], [k2.key, 1], [k1.key, 1], [span.key, 0]]],
      [1, 1, [[spanKid.key, 0], [span.key + '>1', 0]]],
    ]);
  });

  test('typed words keep the lines whose title holds them; the totals count each session once', () => {
    const ss = [
      ses(local(0, 9), local(0, 8), { title: 'Fix the Login page' }),
      ses(local(0, 1), local(1, 23), { title: 'login tokens' }),
      ses(local(3, 9), local(3, 8), { title: 'Release notes' }),
    ];
    const pivot = S.ledger(project('halo', ss), { ...O, q: '  LOGIN ' });
    assert.equal(pivot.q, 'login');
    assert.deepEqual(pivot.groups.map((g) => [g.day, g.n]), [[0, 2], [1, 1]]);
    assert.deepEqual(plain(pivot.total), { n: 2, days: 2 });
    assert.deepEqual([pivot.all, pivot.newest, pivot.name, pivot.root], [3, 0, 'halo', '/w/halo']);
    const older = S.ledger(project('halo', [ss[2]]), O);
    assert.equal(older.newest, 3);
  });
});

describe('day groups at any hour in any zone', () => {
  test('near local midnight, in zones of odd offsets, a session goes by its own local day', () => {
    const zones = [5.5 * HOUR, -(10 * HOUR + 47 * MIN), 14 * HOUR, 0];
    const clocks = [[0, 10], [23, 50], [12, 0]];
    for (const off of zones) {
      for (const [h, m] of clocks) {
        // Now is h:m local on Sunday 6 December 2026 in the zone `off`.
        const at = (daysAgo, hh, mm) => Date.UTC(2026, 11, 6 - daysAgo, hh, mm) - off;
        const now = at(0, h, m);
        const before = now - 20 * MIN;
        const justToday = at(0, 0, 1);
        const lateYesterday = at(1, 23, 58);
        const sessions = [ses(before, before - 5 * MIN), ses(lateYesterday, lateYesterday - 5 * MIN), ses(justToday, justToday)];
        const model = S.model([project('halo', sessions)], { now, off });
        const dayOf = (t) => only(model, sessions.find((one) => one.t === t).key).day;
        const where = `${h}:${m} at ${off / HOUR}`;
        assert.equal(dayOf(before), h === 0 && m < 20 ? 1 : 0, where);
        assert.equal(dayOf(lateYesterday), 1, where);
        assert.equal(dayOf(justToday), 0, where);
        assert.deepEqual(model.groups.map((g) => g.label), ['Today', 'Yesterday'], where);
      }
    }
  });
});

describe('the list\'s words', () => {
  test('day labels', () => {
    const today = Math.floor((local(0, 12) + OFF) / 86400000);
    const cases = [[0, 'Today'], [1, 'Yesterday'], [2, 'Fri Dec 4'], [44, 'Fri Oct 23'], [340, 'Wed Dec 31 ’25']];
    for (const [day, label] of cases) assert.equal(S.markLabel(today, day), label);
    assert.equal(S.dayLabel, S.markLabel);
  });

  test('clock, now and start words', () => {
    const cases = [
      [S.clock, 14.2, '2:12 PM'], [S.clock, 0, '12:00 AM'], [S.clock, 11.999, '12:00 PM'], [S.clock, 24, '12:00 AM'],
      [S.clock, 12.5, '12:30 PM'], [S.nowLabel, 18.75, '6:45'], [S.nowLabel, 6 + 44.99 / 60, '6:44'],
      [S.nowLabel, 6 + 45 / 60 - 1e-9, '6:45'], [S.hm, 6 + 44.6 / 60, '6:45'], [S.hm, 23.999, '12:00'],
    ];
    for (const [fn, h, words] of cases) assert.equal(fn(h), words, fn.name + ' ' + h);
  });

  test('durations', () => {
    const cases = [[0, '1m'], [89000, '1m'], [91000, '2m'], [45 * MIN, '45m'], [HOUR, '1h 0m'], [273 * MIN, '4h 33m'],
      [2879 * MIN, '47h 59m'], [48 * HOUR, '2d'], [(15 * 24 + 23) * HOUR, '15d 23h']];
    for (const [ms, words] of cases) assert.equal(S.dur(ms), words, String(ms));
  });

  test('a line\'s peek words and its action', () => {
    const start = local(17, 10, 53);
    const end = local(1, 10, 38);
    const s = ses(end, start);
    const line = only(S.model([project('halo', [s])], O), s.key);
    assert.equal(S.peekTime(line, NOW, OFF), 'Nov 19 10:53 AM – 10:38 AM · 15d 23h');
    const run = ses(NOW, local(0, 17), { st: 'run' });
    assert.equal(S.peekTime(only(S.model([project('x', [run])], O), run.key), NOW, OFF), '5:00 PM → now · 1h 30m');
    const cases = [['ask', 'Answer'], ['left', 'Resume'], ['run', 'Open'], ['done', 'Open']];
    for (const [state, words] of cases) assert.equal(S.actionOf({ state }), words);
  });

  test('a line\'s folder shows only where it ran somewhere else', () => {
    const long = 'x'.repeat(60);
    const cases = [
      [null, '/w/halo', 'halo', ''],
      ['/w/halo', '/w/halo', 'halo', ''],
      ['/w/halo/assets/', '/w/halo/', 'halo', 'halo/assets'],
      ['/w/halo/', '/w/halo', 'halo', ''],
      ['/w/halo-wt-ipad', '/w/halo', 'halo', 'halo-wt-ipad'],
      ['/w/Halo-old', '/w/halo', 'halo', 'Halo-old'],
      ['/w/halo2/x', '/w/halo', 'halo', ''],
      ['/elsewhere/tools', '/w/halo', 'halo', ''],
      ['/w/halo', null, 'halo', ''],
      ['/w/halo/' + long, '/w/halo', 'halo', ('halo/' + long).slice(0, 48)],
    ];
    for (const [cwd, root, name, words] of cases) assert.equal(S.folderOf({ cwd }, root, name), words, String(cwd));
  });

  test('the end words name the oldest day shown', () => {
    const m = S.model([project('halo', [ses(local(0, 9), local(0, 8)), ses(local(9, 9), local(9, 8))])], O);
    assert.equal(S.endWords(m), 'That’s everything, back to Nov 27, 2026');
    assert.equal(S.endWords(m, 'halo'), 'That’s every halo session, back to Nov 27, 2026');
    assert.equal(S.endWords(S.model([], O)), 'That’s everything');
  });

  test('counts and numbers for markup', () => {
    assert.deepEqual([S.plural(1, 'session'), S.plural(0, 'session'), S.plural(1204, 'session'), S.plural(1234567, 'day')],
      ['1 session', '0 sessions', '1,204 sessions', '1,234,567 days']);
    assert.deepEqual([S.num(1.23456), S.num(-0.001), S.num(12), S.num(0.005)], ['1.23', '0', '12', '0.01']);
    assert.equal(S.escape(`<a href="x">'&'</a>`), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  });
});

describe('the same data gives the same model', () => {
  test('two builds of the same projects are equal, and nothing of the input changes', () => {
    const ss = [ses(local(0, 1), local(1, 23)), ses(local(0, 9), local(0, 8), { st: 'ask' }), ses(local(0, 9, 5), local(0, 8, 55))];
    const input = JSON.stringify(ss);
    const a = S.model([project('halo', ss)], O);
    const b = S.model([project('halo', ss)], O);
    assert.deepEqual(plain(a), plain(b));
    assert.equal(JSON.stringify(ss), input);
  });
});

describe('keyed items', () => {
  test('items are numbered within their kind and laid out in the kinds\' order', () => {
    const b = S.keyed();
    b.add('nm', { c: 'nm', h: [['span', 'mk', ''], ['span', 'nt', 'halo']] });
    b.add('pl', { c: 'pl run', s: 'left:4px' });
    b.add('hl', { k: 'hl', c: 'abs hl' });
    b.add('pl', { c: 'pl ask' });
    assert.deepEqual(b.done().map((item) => item.k), ['hl', 'pl#0', 'pl#1', 'nm#0']);
  });

  test('with a pool, each kind is followed by hidden seats up to its most items, and the pool grows', () => {
    const pool = {};
    const draw = (pills, names) => {
      const b = S.keyed();
      for (let i = 0; i < pills; i++) b.add('pl', { c: 'pl done' });
      for (let i = 0; i < names; i++) b.add('nm', { c: 'nm', h: [['span', 'mk done', ''], ['span', 'nt', 'p' + i]] });
      b.add('grid', { c: 'abs grid' });
      return b.done(pool);
    };
    draw(3, 2);
    assert.deepEqual(plain(pool), { grid: 1, pl: 3, nm: 2 });
    const items = draw(1, 1);
    assert.deepEqual(items.map((item) => [item.k, item.c]),
      [['grid#0', 'abs grid'], ['pl#0', 'pl done'], ['pl#1', 'pl off'], ['pl#2', 'pl off'], ['nm#0', 'nm'], ['nm#1', 'nm off']]);
    assert.deepEqual(plain(items.at(-1)), { k: 'nm#1', c: 'nm off', s: '', a: null, h: [['span', 'mk', ''], ['span', 'nt', '']] });
    assert.equal(pool.pl, 3, 'the pool never shrinks');
  });

  test('each kind\'s seat has the shape of its live items', () => {
    const cases = [
      ['pl', 'pl off', null], ['day', 'day off', ['']], ['lf', 'lf off', ['']], ['grid', 'abs off', null],
      ['chip', 'chip off', [['i', 'ag pa', ''], ['s', 'px no', ''], ['b', '', ''], ['i', 'cv', '']]],
      ['ln', 'ln off', [['i', 'c', ''], ['span', 't', '']]],
    ];
    for (const [kind, cls, parts] of cases) assert.deepEqual(plain(S.seat(kind, 4)), { k: kind + '#4', c: cls, s: '', a: null, h: parts }, kind);
  });

  test('the markup form escapes every text and leaves out what is never written', () => {
    const html = S.toHTML([
      { k: 'nm#0', c: 'nm g0', s: 'left:4px;top:8px', a: { 'data-p': 'a"b', title: '<x>' }, h: [['span', 'mk ask', ''], ['span', 'nt', 'R&D <ok>', 'color:red'], ' & more'], p: 'row', dd: 3 },
      { k: 'pl#0', c: 'pl off' },
    ]);
    assert.equal(html,
      '<div class="nm g0" data-p="a&quot;b" title="&lt;x&gt;" style="left:4px;top:8px"><span class="mk ask"></span>' +
      '<span class="nt" style="color:red">R&amp;D &lt;ok&gt;</span> &amp; more</div><div class="pl off"></div>');
  });
});

describe('rows and layouts kept between models', () => {
  // What a model and its draw show, as text: the same from a list that drew
  // before as from one that never did.
  const shownBy = (V, projects, o, draw = {}) => {
    const m = V.model(projects, o);
    const d = V.draw(m, 470, draw);
    const lines = (row) => row.sessions.concat(row.kids).map((l) => [l.key, l.title, l.state, l.start, l.end, l.cwd, l.app]);
    return JSON.stringify([m.groups.map((g) => [g.label, g.rows.map((row) => [row.key, row.state, row.gin || null, lines(row)])]), d.height, d.html]);
  };
  const fresh = () => loadPageScripts(['glyphs.js', 'strata.js']).get('VornaStrata');

  test('follow every change of what the rows are made of', () => {
    const GROUP = { id: 'g1', name: 'Apps', pin: -1, folded: false };
    const projects = [
      project('halo', [ses(local(0, 9), local(0, 8)), ses(local(1, 9), local(1, 8))]),
      project('kite', [ses(local(0, 11), local(0, 10), { tool: 'codex' })]),
    ];
    const halo = projects[0];
    const changes = [
      ['nothing', () => {}],
      ['a session asks', () => { halo.ss[0].st = 'ask'; }],
      ['a title', () => { halo.ss[0].title = 'renamed'; }],
      ['a later end, on another day', () => { halo.ss[1].t = local(0, 12); }],
      ['a record made anew with the same facts', () => { halo.ss[0] = { ...halo.ss[0] }; }],
      ['a session more', () => { halo.ss.push(ses(local(3, 9), local(3, 8))); }],
      ['a session less', () => { halo.ss.pop(); }],
      ['hidden', () => { projects[1].ss[0].hidden = true; }],
      ['a folder', () => { halo.ss[0].raw = { cwd: '/w/halo/app' }; }],
      ['a running session', () => { halo.ss[0].st = 'run'; }],
      ['a reason to come back', () => { halo.ss[0].st = 'left'; halo.ss[0].why = 'a next step was suggested'; }],
      ['no reason, said as an empty one', () => { halo.ss[0].why = ''; }],
      ['the sessions in another order', () => { halo.ss.reverse(); }],
    ];
    const warm = fresh();
    for (const [what, change] of changes) {
      shownBy(warm, projects, O);
      change();
      assert.equal(shownBy(warm, projects, O), shownBy(fresh(), projects, O), what);
    }
    // What the rows do not read keeps them: the sessions' order, and a
    // reason said as null or empty.
    const before = warm.model(projects, O).rowsOf.halo;
    halo.ss.reverse();
    halo.ss[1].why = null;
    assert.equal(warm.model(projects, O).rowsOf.halo, before, 'kept');
    // The clock: a running session follows the minute, every row the day.
    for (const o of [{ ...O, now: O.now + 60000 }, { ...O, now: O.now + 86400000 }]) {
      assert.equal(shownBy(warm, projects, o), shownBy(fresh(), projects, o), 'now ' + o.now);
    }
    // A group's marks on a row go when the group does; an opened row lays out anew.
    const grouped = { ...O, groupOf: (name) => (name === 'halo' || name === 'kite' ? GROUP : null) };
    projects[1].ss[0].hidden = false;
    shownBy(warm, projects, grouped);
    assert.equal(shownBy(warm, projects, O), shownBy(fresh(), projects, O), 'ungrouped');
    const open = { open: new Set(['halo']) };
    assert.equal(shownBy(warm, projects, O, open), shownBy(fresh(), projects, O, open), 'opened');
  });

  test('the same inputs hand back the very model; each input changed makes another', () => {
    const sessions = {
      halo: [ses(local(0, 9), local(0, 8)), ses(local(1, 9), local(1, 8))],
      kite: [ses(local(0, 11), local(0, 10), { tool: 'codex' })],
    };
    // The page makes its scan's own records afresh every scan.
    const anew = () => Object.entries(sessions).map(([name, ss]) => project(name, ss.map((s) => ({ ...s }))));
    const pinAt = (row) => (row.name === 'kite' ? 0 : -1);
    const groupOf = (name) => ({ id: 'g1', name: 'Apps', pin: -1, folded: false, members: [name] });
    const rules = { ...O, pinAt, groupOf, order: 'v1' };
    const asking = () => anew().map((p) => (p.name === 'halo' ? { ...p, ss: [{ ...p.ss[0], st: 'ask' }, p.ss[1]] } : p));
    const cases = [
      // what, the first build's options, the second's projects and options, whether the model is the same
      ['records made afresh around the same sessions', O, anew, O, true],
      ['pins and groups at the same version', rules, anew, { ...rules }, true],
      ['pins and groups with no version', { ...rules, order: null }, anew, { ...rules, order: null }, false],
      ['pins and groups at another version', rules, anew, { ...rules, order: 'v2' }, false],
      ['another pin rule', rules, anew, { ...rules, pinAt: (row) => pinAt(row) }, false],
      ['another group rule', rules, anew, { ...rules, groupOf: (name) => groupOf(name) }, false],
      ['pins and groups gone', rules, anew, O, false],
      ['a session asks', O, asking, O, false],
      ['a project more', O, () => [...anew(), project('moss', [ses(local(2, 9), local(2, 8))])], O, false],
      ['a project gone', O, () => anew().slice(1), O, false],
      ['the next minute', O, anew, { ...O, now: O.now + MIN }, false],
      ['the zone', O, anew, { ...O, off: O.off + HOUR }, false],
      ['a filter', O, anew, { ...O, only: () => true }, false],
    ];
    for (const [what, first, projects, second, same] of cases) {
      const V = fresh();
      const before = V.model(anew(), first);
      const again = projects();
      assert.equal(V.model(again, second) === before, same, what);
      assert.equal(shownBy(V, again, second), shownBy(fresh(), again, second), what + ': shown as from nothing');
    }
    // A filtered model is never kept, and the one after it is made afresh;
    // models let go are made afresh.
    const V = fresh();
    const before = V.model(anew(), O);
    V.model(anew(), { ...O, only: () => true });
    const after = V.model(anew(), O);
    assert.notEqual(after, before, 'after a filter');
    assert.equal(V.model(anew(), O), after, 'kept again');
    V.releaseModels();
    assert.notEqual(V.model(anew(), O), after, 'let go');
    // Rules that moved no row at one version are asked again at the next.
    const pins = {};
    const pinned = { ...O, pinAt: (row) => pins[row.name] ?? -1, groupOf: () => null, order: 'v1' };
    const today = (m) => Array.from(m.groups[0].rows, (row) => row.name);
    assert.deepEqual(today(V.model(anew(), pinned)), ['kite', 'halo']);
    pins.halo = 0;
    assert.deepEqual(today(V.model(anew(), { ...pinned, order: 'v2' })), ['halo', 'kite']);
  });

  test('a sub-agent whose parent id two sessions claim goes with the one of the lower key, in any order', () => {
    const twins = [ses(local(0, 9), local(0, 8), { key: 'claude:b', id: 'p' }), ses(local(0, 11), local(0, 10), { key: 'claude:a', id: 'p' })];
    const kid = ses(local(0, 10), local(0, 9, 30), { key: 'claude:k', par: 'p' });
    for (const ss of [[...twins, kid], [kid, ...twins.reverse()]]) {
      const m = S.model([project('halo', ss)], O);
      assert.deepEqual(m.rowsOf.halo[0].kids.map((line) => [line.key, line.par]), [['claude:k', 'claude:a']]);
    }
  });

  test('a few projects changed, gone or new are put back in their days in order; the other days keep their groups', () => {
    const names = ['ash', 'birch', 'cedar', 'elm', 'fir', 'oak', 'pine', 'yew'];
    const make = () => names.map((name, i) => project(name, [
      ses(local(i % 3, 9 + i), local(i % 3, 8 + i)), ses(local(3 + (i % 2), 10), local(3 + (i % 2), 9)),
    ]));
    const changes = [
      ['one project later today', (ps) => { ps[5].ss[0] = ses(local(0, 23, 30), local(0, 23)); }],
      ['one project gone from a day', (ps) => { ps[2].ss.pop(); }],
      ['a day no one worked on before', (ps) => { ps[1].ss.push(ses(local(9, 9), local(9, 8))); }],
      ['a project with no session left', (ps) => { ps[7].ss.length = 0; }],
      ['the projects in another order, one of them changed', (ps) => {
        ps.reverse();
        ps[2].ss.pop();
      }],
      ['a project gone from the model and one new', (ps) => {
        ps.splice(4, 1);
        ps.push(project('larch', [ses(local(1, 9, 30), local(1, 9))]));
      }],
      ['two projects swap their places in a day', (ps) => {
        ps[0].ss[0] = ses(local(0, 7), local(0, 6));
        ps[3].ss[0] = ses(local(0, 22), local(0, 21));
      }],
    ];
    // Pin and group rules that move no row leave the plain order, kept the same way.
    const idle = { ...O, pinAt: () => -1, groupOf: () => null };
    for (const [what, change, o] of changes.flatMap(([what, change]) => [[what, change, O], [what + ', with idle rules', change, idle]])) {
      const warm = fresh();
      const projects = make();
      const before = warm.model(projects, o);
      change(projects);
      const after = warm.model(projects, o);
      assert.equal(shownBy(warm, projects, o), shownBy(fresh(), projects, o), what);
      const cold = fresh().model(projects, o);
      const keys = (rows) => JSON.stringify(rows ? rows.map((row) => row.key) : null);
      for (const name of [...names, 'larch']) assert.equal(keys(after.rowsNamed(name)), keys(cold.rowsOf[name]), what + ': ' + name);
      const byName = (m) => JSON.stringify(Object.entries(m.rowsOf).map(([name, rows]) => [name, rows.map((row) => row.key)]));
      assert.equal(byName(after), byName(cold), what + ': the rows by name');
      const kept = before.groups.filter((g) => after.groups.includes(g));
      assert.ok(kept.length > 0, what + ': some day kept its group');
    }
  });
});
