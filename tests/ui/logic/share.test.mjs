// The share cards' rules in node: periods and their words, card data from a
// tally answer and from the page's own sessions, and the four cards' marks:
// every printed count is the count of the balls in the piles it names, no
// name is written with names off, the foot fits its margin, and the file
// names and spoken words follow the period.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { requireScript } from '../support/page_scripts.mjs';

const V = requireScript('share.js');
const k = (text) => V.parseDay(text);
const DAY = 86400000;

const blue = { id: 'p:/code/alpha', label: 'alpha', c: { colour: 'blue' } };
const violet = { id: 'g:team', label: 'team', c: { colour: 'violet' } };

// Card data of days given as { 'YYYY-MM-DD': [balls…] | { balls, sub } }.
function dataOf(today, days, earliest = null) {
  const out = { today: k(today), earliest: earliest === null ? null : k(earliest), hidden: 0, days: {} };
  for (const [day, value] of Object.entries(days)) {
    const balls = Array.isArray(value) ? value : value.balls;
    out.days[k(day)] = { balls, sub: Array.isArray(value) ? 0 : value.sub || 0 };
  }
  return out;
}

const ball = (p, mark = null) => ({ p, mark });
const many = (n, p, mark) => Array.from({ length: n }, () => ball(p, mark));

// A busy history: each day from 1 Oct 2026 to 16 Dec 2026 holds a few
// sessions of three projects, one marked, and sub-agents on odd days.
function busy(today = '2026-12-16') {
  const days = {};
  for (let d = k('2026-10-01'); d <= k(today); d++) {
    days[V.dayName(d)] = { balls: [...many(d % 4, 'p0', blue), ...many((d % 3) + 1, 'p1', violet), ...many(d % 2, 'p2')], sub: d % 2 };
  }
  return dataOf(today, days, '2026-10-01');
}

const texts = (card) => card.list.filter((m) => m.type === 'text');
const words = (m) => m.parts.map((p) => p[1]).join('');
const dotsOf = (card, id) => card.list.filter((m) => m.type === 'dot' && m.pile === id).length;

describe('days and periods', () => {
  test('dates are read and written as YYYY-MM-DD, and nothing else is a date', () => {
    assert.equal(V.dayName(V.kOf(2026, 11, 14)), '2026-12-14');
    assert.equal(V.kOf(2026, 2, 0), V.kOf(2026, 1, 28), 'day 0 of a month is the last day of the month before');
    for (const bad of ['2025-02-29', '2026-13-01', '2026-1-01', ' 2026-01-01', '2026-01-01T00', null, 20261214]) {
      assert.equal(V.parseDay(bad), null, String(bad));
    }
    assert.equal(V.parseDay('2024-02-29'), V.kOf(2024, 1, 29));
  });

  test('bounds, current and the tally query of each kind', () => {
    const at = k('2025-03-05'); // a Wednesday
    assert.deepEqual(V.bounds('day', at).map(V.dayName), ['2025-03-05', '2025-03-05']);
    assert.deepEqual(V.bounds('fortnight', at).map(V.dayName), ['2025-02-24', '2025-03-09']);
    assert.deepEqual(V.bounds('month', at).map(V.dayName), ['2025-03-01', '2025-03-31']);
    assert.deepEqual(V.bounds('year', at).map(V.dayName), ['2025-01-01', '2025-12-31']);
    assert.deepEqual(['day', 'fortnight', 'month', 'year'].map((kind) => V.dayName(V.current(kind, at))),
      ['2025-03-05', '2025-03-05', '2025-03-01', '2025-01-01']);
    assert.deepEqual(V.query({ kind: 'month', at: k('2025-03-01') }, ['/a']), { span: 'month', at: '2025-03-01', piles: true, roots: ['/a'] });
    assert.deepEqual(V.query({ kind: 'day', at }).roots, []);
  });

  test('stepping: back needs history, forward never passes today, a fortnight stepped back ends on a Sunday', () => {
    const today = k('2026-12-16');
    const earliest = k('2026-10-01');
    const step = (kind, at, d, e = earliest) => {
      const p = V.step({ kind, at: k(at) }, d, today, e);
      return p && V.dayName(p.at);
    };
    const cases = [
      ['day', '2026-12-16', -1, '2026-12-15'],
      ['day', '2026-12-16', 1, null],
      ['day', '2026-10-01', -1, null],
      ['fortnight', '2026-12-16', -1, '2026-12-13'],
      ['fortnight', '2026-12-16', 1, null],
      ['fortnight', '2026-12-13', -1, '2026-12-06'],
      ['fortnight', '2026-12-13', 1, '2026-12-16'],
      ['fortnight', '2026-12-06', 1, '2026-12-13'],
      ['month', '2026-12-01', -1, '2026-11-01'],
      ['month', '2026-12-01', 1, null],
      ['month', '2026-10-01', -1, null],
      ['year', '2026-01-01', 1, null],
      ['year', '2026-01-01', -1, null],
    ];
    for (const [kind, at, d, want] of cases) assert.equal(step(kind, at, d), want, `${kind} ${at} ${d}`);
    assert.equal(step('day', '2026-12-16', -1, null), null, 'no history: nowhere back');
    assert.equal(V.step({ kind: 'year', at: k('2026-01-01') }, -1, today, k('2025-06-01')).at, k('2025-01-01'));
  });

  test('labels, the Year rule and the hidden note', () => {
    const today = k('2026-12-16');
    const label = (kind, at) => V.label({ kind, at: k(at) }, today);
    assert.equal(label('day', '2026-12-16'), 'Today');
    assert.equal(label('day', '2026-12-14'), 'Mon, Dec 14');
    assert.equal(label('fortnight', '2026-12-16'), 'This week and last');
    assert.equal(label('fortnight', '2026-12-13'), 'Nov 30 – Dec 13, 2026');
    assert.equal(label('fortnight', '2026-12-06'), 'Nov 23 – Dec 6, 2026');
    assert.equal(label('fortnight', '2027-01-10'), 'Dec 28 – Jan 10, 2027');
    assert.equal(label('month', '2026-12-01'), 'December 2026');
    assert.equal(label('year', '2026-01-01'), '2026');
    assert.equal(V.yearOK(today, today - 30), true);
    assert.equal(V.yearOK(today, today - 29), false);
    assert.equal(V.yearOK(today, null), false);
    assert.deepEqual([0, 1, 2, 1234].map(V.hiddenNote),
      ['', '1 hidden session isn’t included', '2 hidden sessions aren’t included', '1,234 hidden sessions aren’t included']);
  });
});

describe('card data', () => {
  test('a tally answer becomes balls per day: named projects marked, sealed days as balls of no project', () => {
    const answer = {
      from: '2026-12-01', to: '2026-12-31', today: '2026-12-16', earliest: '2026-10-01', hidden: 3,
      piles: [
        { day: '2026-12-02', balls: [[1, 2], [0, 1]], other: 0, subagents: 4 },
        { day: '2026-12-03', balls: [], other: 2 },
        { day: 'not a day', balls: [[0, 5]], other: 0, subagents: 1 },
        { day: '2026-12-04', balls: [[7, 1], ['x', 2], [0, -3]], other: 0, subagents: 0 },
      ],
      projects: [3, null],
    };
    const marks = { 3: blue };
    const data = V.fromTally(answer, (i) => marks[i] || null);
    assert.equal(data.today, k('2026-12-16'));
    assert.equal(data.earliest, k('2026-10-01'));
    assert.equal(data.hidden, 3);
    assert.deepEqual(Object.keys(data.days).map(Number).map(V.dayName), ['2026-12-02', '2026-12-03', '2026-12-04']);
    assert.deepEqual(data.days[k('2026-12-02')], { balls: [ball('p0', blue), ball('p1'), ball('p1')], sub: 4 });
    assert.deepEqual(data.days[k('2026-12-03')], { balls: [ball(null), ball(null)], sub: 0 });
    assert.deepEqual(data.days[k('2026-12-04')].balls, [ball('p7')], 'a position beyond the projects has no mark; broken pairs are skipped');
    assert.deepEqual(V.fromTally(null, () => null), { today: null, earliest: null, hidden: 0, days: {} });
    const broken = V.fromTally({ piles: [{ day: '2026-12-02', balls: [[0, 1e9], [1, 1e9]], other: 1e9 }] }, () => null);
    assert.equal(broken.days[k('2026-12-02')].balls.length, 65536, 'a broken answer makes a bounded pile');
  });

  test('the page\'s own sessions: one ball a session on its last day, sub-agents and hidden ones counted aside', () => {
    const now = Date.parse('2026-12-16T15:00:00Z');
    const off = 3600000;
    const t = (text) => Date.parse(text);
    const projects = [
      {
        name: 'alpha', root: '/code/alpha', ss: [
          { id: 'a1', t: t('2026-12-16T10:00:00Z'), st: 'done', subagents: 2 },
          { id: 'a2', t: t('2026-12-15T23:30:00Z'), st: 'done' }, // 00:30 on the 16th in the zone
          { id: 'a3', t: t('2026-12-14T12:00:00Z'), st: 'run' }, // running: it ends now
          { id: 'a4', lid: 'L4', par: 'a1', t: t('2026-12-15T12:00:00Z'), st: 'done' },
          { id: 'a5', t: t('2026-12-13T12:00:00Z'), st: 'done', hidden: true },
          { id: 'a6', t: t('2026-12-17T12:00:00Z'), st: 'done' }, // after today
          { id: 'a7', t: NaN, st: 'done' },
          { id: 'a8', par: 'elsewhere', t: t('2026-12-12T12:00:00Z'), st: 'done', raw: { subagents: 1 } },
        ],
      },
      { name: 'beta', root: '/code/beta', projectHidden: true, ss: [{ id: 'b1', t: t('2026-12-11T12:00:00Z'), st: 'done' }] },
    ];
    const older = (day) => (day === k('2026-12-01') ? { balls: [ball('n:old')], sub: 1, hidden: 2 } : null);
    const data = V.fromSessions(projects, { now, off, markOf: (p) => (p.name === 'alpha' ? blue : null), older });
    const day = (text) => data.days[k(text)];
    assert.equal(data.today, k('2026-12-16'));
    assert.equal(day('2026-12-16').balls.length, 3, 'two finished today in the zone and the running one');
    assert.equal(day('2026-12-16').sub, 2);
    assert.deepEqual(day('2026-12-16').balls[0], ball('n:/code/alpha', blue));
    assert.deepEqual(day('2026-12-15'), { balls: [], sub: 1, hidden: 0 }, 'a sub-agent of the project adds to its day\'s sub-agents only');
    assert.deepEqual(day('2026-12-12'), { balls: [ball('n:/code/alpha', blue)], sub: 1, hidden: 0 }, 'a parent outside the project: a ball of its own');
    assert.equal(day('2026-12-13').hidden, 1);
    assert.equal(day('2026-12-11').hidden, 1, 'a hidden project hides its sessions');
    assert.equal(day('2026-12-14'), undefined, 'the running session left its start day');
    assert.deepEqual(day('2026-12-01'), { balls: [ball('n:old')], sub: 1, hidden: 2 });
    assert.equal(data.earliest, k('2026-12-01'));
    assert.equal(data.hidden, 4);
  });

  test('balls lie in the band\'s order: marked first by mark, then by project, sealed ones last', () => {
    const answer = { today: '2026-12-16', piles: [{ day: '2026-12-16', balls: [[1, 1], [0, 1], [2, 1]], other: 1 }], projects: [null, 0, 1] };
    const ordered = V.fromTally(answer, (i) => [blue, violet][i]).days[k('2026-12-16')].balls;
    assert.deepEqual(ordered.map((b) => [b.p, b.mark && b.mark.id]), [['p2', 'g:team'], ['p1', 'p:/code/alpha'], ['p0', null], [null, null]]);
  });

  test('stats count sessions, sub-agents, projects and the marks\' rows, most balls first', () => {
    const S = V.stats([{ balls: [ball('p0', blue), ball('p1', violet), ball('p2', violet), ball(null)], sub: 2 }, null, { balls: [ball('p0', blue)], sub: 1 }]);
    assert.deepEqual({ ...S, rows: S.rows.map((r) => [r.id, r.n, r.ps]) }, {
      sessions: 5, subagents: 3, projects: 3,
      rows: [['p:/code/alpha', 2, ['p0']], ['g:team', 2, ['p1', 'p2']]],
    });
  });
});

describe('the cards', () => {
  const today = '2026-12-16';
  const cards = (data, options = {}) => ({
    day: V.card('day', data, options),
    fortnight: V.card('fortnight', data, options),
    month: V.card('month', data, options),
    year: V.card('year', data, options),
  });

  test('sizes, the ground first, and the names offered for the file', () => {
    const c = cards(busy());
    assert.deepEqual(Object.values(c).map((x) => [x.W, x.H, x.scale, x.name]), [
      [1080, 1080, 1, 'agent-vorna-day-2026-12-16'], [1600, 900, 1, 'agent-vorna-fortnight-2026-12-16'],
      [1600, 900, 1, 'agent-vorna-month-2026-12-01'], [1600, 900, 2, 'agent-vorna-year-2026-01-01'],
    ]);
    for (const x of Object.values(c)) assert.deepEqual(x.list[0], { type: 'rect', x: 0, y: 0, w: x.W, h: x.H, fill: '#24221e' });
    const monday = V.card('day', busy(), { at: k('2026-12-14') });
    assert.equal(monday.name, 'agent-vorna-day-2026-12-14');
    assert.ok(['Monday', 'Dec 14, 2026'].every((w) => texts(monday).map(words).includes(w)), 'a day before today by its weekday');
    assert.equal(V.card('day', { ...busy(), today: null }, { today: k('2026-12-16') }).label, 'Today', 'today from the caller when the data has none');
    assert.equal(V.card('day', busy(), { theme: 'paper' }).list[0].fill, '#f3f0e9');
    assert.equal(V.card('day', busy(), { theme: 'sepia' }).list[0].fill, '#24221e', 'an unknown theme draws dark');
  });

  test('every printed count is the number of balls in the piles it names, and the big one is their sum', () => {
    const data = busy();
    const stepped = V.card('fortnight', data, { at: k('2026-12-13') });
    for (const c of [...Object.values(cards(data)), stepped, V.card('month', data, { at: k('2026-11-01') })]) {
      const printed = new Set(texts(c).filter((m) => m.parts.length === 1 && m.parts[0][0] === 'number').map(words));
      for (const fact of c.facts) {
        assert.equal(fact.piles.reduce((n, id) => n + dotsOf(c, id), 0), fact.n, `${c.kind} ${fact.what}`);
        assert.ok(printed.has(fact.n.toLocaleString('en-US')), `${c.kind}: ${fact.n} is printed`);
      }
      const sums = { day: 'day', week: 'day', month: 'month' };
      const big = c.facts.find((f) => f.what === 'big');
      const parts = c.facts.filter((f) => f.what === (c.kind === 'year' ? 'month' : sums.day));
      if (c.kind !== 'day') assert.equal(big.n, parts.reduce((n, f) => n + f.n, 0), `${c.kind}: big is the sum`);
      for (const week of c.facts.filter((f) => f.what === 'week')) {
        const days = c.facts.filter((f) => f.what === 'day' && week.piles.includes(f.piles[0]));
        assert.equal(week.n, days.reduce((n, f) => n + f.n, 0), `${c.kind}: a week is the sum of its days`);
      }
    }
  });

  test('with names off every text is the brand, a period\'s words, a number or a unit', () => {
    for (const c of Object.values(cards(busy()))) {
      assert.deepEqual([...new Set(texts(c).flatMap((m) => m.parts.map((p) => p[0])))].filter((kind) => !['brand', 'period', 'number', 'unit'].includes(kind)), [], c.kind);
      assert.ok(!texts(c).some((m) => /alpha|team/.test(words(m))), c.kind);
    }
    const named = texts(V.card('fortnight', busy(), { names: true })).filter((m) => m.parts[0][0] === 'name').map(words);
    assert.deepEqual(named, ['team', 'alpha']);
  });

  test('one session says "1", "agent session" and "1 project"; the spoken words say the same', () => {
    const c = V.card('day', dataOf(today, { [today]: [ball('p0')] }));
    const all = texts(c).map(words);
    assert.ok(all.includes('1') && all.includes('agent session') && all.includes('1 project'), all.join('|'));
    assert.ok(!all.some((w) => /sub-agent/.test(w)), 'no sub-agents, no sub-agent words');
    assert.equal(c.say, 'Today: 1 agent session, 1 project.');
    const more = V.card('month', dataOf(today, { [today]: { balls: many(1234, 'p0'), sub: 1 } }));
    assert.equal(more.say, 'December 2026: 1,234 agent sessions, 1 project, 1 sub-agent.');
  });

  test('a sealed day counts in the big number and its day, not in the foot\'s projects', () => {
    const c = V.card('fortnight', dataOf(today, { '2026-12-15': [ball(null), ball(null)], [today]: [ball('p0')] }));
    assert.equal(c.facts.find((f) => f.what === 'big').n, 3);
    assert.equal(c.S.projects, 1);
    assert.ok(texts(c).map(words).includes('1 project'));
  });

  test('a stepped-back fortnight is "Two weeks" with its range; days after the end are to come', () => {
    const c = V.card('fortnight', busy(), { at: k('2026-12-13') });
    const all = texts(c).map(words);
    assert.ok(all.includes('Two weeks') && all.includes('Nov 30 – Dec 13, 2026'));
    assert.equal(c.drawn.length, 14, 'every day of a past fortnight happened');
    assert.ok(all.includes('Nov 30 – Dec 6') && all.includes('Dec 7 – 13'), 'week totals carry their short ranges');
    const now = V.card('fortnight', busy());
    assert.equal(now.drawn.length, 10, 'Monday last week to Wednesday this week');
    assert.ok(texts(now).map(words).includes('last week') && texts(now).map(words).includes('this week'));
  });

  test('a month on its 1st has one day that happened and narrow slots without letters for the rest', () => {
    const c = V.card('month', busy('2026-12-01'));
    assert.deepEqual(c.drawn.map((d) => d.id), ['k0']);
    const letters = texts(c).filter((m) => m.parts[0][0] === 'period' && /^[MTWFS]$/.test(words(m)));
    assert.deepEqual(letters.map(words), ['T'], 'only the 1st, a Tuesday, has its letter');
    assert.ok(texts(c).map(words).includes('Dec 1 – 1, 2026'));
  });

  test('a Year with 40 kept days in March says "Since", and months before it are faint without counts', () => {
    const days = {};
    for (let d = k('2026-03-10'); d < k('2026-03-10') + 40; d++) days[V.dayName(d)] = [ball('p0'), ball('p1')];
    const c = V.card('year', dataOf('2026-04-18', days, '2026-03-10'));
    assert.equal(c.since, k('2026-03-10'));
    assert.ok(texts(c).map(words).includes('Since Mar 10'));
    const T = V.THEMES.dark;
    const jan = texts(c).find((m) => words(m) === 'Jan');
    assert.equal(jan.alpha, T.a3 * 0.55);
    assert.equal(words(texts(c).find((m) => words(m) === 'Apr')), 'Apr');
    assert.equal(texts(c).find((m) => words(m) === 'Apr').alpha, 1, 'the current month in full ink');
    assert.deepEqual(c.facts.filter((f) => f.what === 'month').map((f) => [f.piles[0], f.n]), [['m2', 44], ['m3', 36]]);
    assert.equal(V.card('year', dataOf('2026-04-18', days, '2025-06-01')).since, null);
  });

  test('piles stay inside the card: no Day pile reaches the words, no wide pile rises past 380', () => {
    const data = dataOf(today, { [today]: many(3000, 'p0'), '2026-12-15': many(400, 'p1') }, '2026-01-01');
    const day = V.card('day', data);
    const dots = day.list.filter((m) => m.type === 'dot' && m.pile);
    assert.equal(dots.length, 3000);
    assert.ok(Math.min(...dots.map((m) => m.y - m.r)) >= 950 - 402 - 1, 'the day\'s pile stops under the words');
    assert.ok(Math.max(...dots.map((m) => m.x + m.r)) <= 992, 'and inside the margin');
    for (const c of [V.card('fortnight', data), V.card('year', data)]) {
      const top = Math.min(...c.list.filter((m) => m.type === 'dot' && m.pile).map((m) => m.y - m.r));
      assert.ok(top >= 640 - 381 - 4, `${c.kind}: top ${top}`);
    }
  });

  test('the foot names what fits before the margin and ends with the rest as "N more"', () => {
    const marks = Array.from({ length: 12 }, (_, i) => ({ id: 'p:' + i, label: 'a rather long project name ' + i, c: { hue: 30 * i } }));
    const balls = marks.flatMap((mark, i) => many(12 - i, 'p' + i, mark)).concat(many(2, 'px'));
    const c = V.card('fortnight', dataOf(today, { [today]: balls }), { names: true });
    const names = texts(c).filter((m) => m.parts[0][0] === 'name');
    assert.ok(names.length >= 1 && names.length < 12, `${names.length} names`);
    assert.deepEqual(names.map(words), marks.slice(0, names.length).map((m) => m.label), 'most balls first');
    const more = texts(c).find((m) => m.parts[1] && m.parts[1][1] === ' more');
    assert.equal(words(more), 13 - names.length + ' more');
    const right = Math.max(...texts(c).filter((m) => m.y === 846 && m.align === 'left').map((m) => m.x + words(m).length * m.px * 0.54));
    assert.ok(right <= 1504, `the foot ends at ${right}`);
  });

  test('mark colours: the five names and whole hues, anything else is stone', () => {
    assert.equal(V.tintOf({ colour: 'blue' }, 'dark'), '#7c9fe2');
    assert.equal(V.tintOf({ colour: 'slate' }, 'paper'), '#64758a');
    assert.equal(V.tintOf({ hue: 200 }, 'dark'), 'oklch(.72 .10 200)');
    assert.equal(V.tintOf({ hue: 0 }, 'paper'), 'oklch(.56 .095 0)');
    for (const c of [{ colour: 'red' }, { colour: 'url(x)' }, { hue: 360 }, { hue: 12.5 }, { hue: '120' }, null, 'blue']) assert.equal(V.tintOf(c, 'dark'), null, JSON.stringify(c));
    const red = { id: 'p:r', label: 'r', c: { colour: 'red' } };
    const c = V.card('day', dataOf(today, { [today]: [ball('p0', red), ball('p1', blue)] }));
    assert.deepEqual(c.list.filter((m) => m.pile === 'day').map((m) => m.fill).sort(), ['#65615a', '#7c9fe2']);
  });

  test('heap rows are flat-sided with a mounded top', () => {
    assert.deepEqual(V.heapRows(0, 10), []);
    assert.deepEqual(V.heapRows(5, 10), [5]);
    assert.deepEqual(V.heapRows(18, 10), [8, 6, 4], 'what the top rows hold needs no full row');
    assert.deepEqual(V.heapRows(30, 10), [10, 10, 8, 2]);
    assert.deepEqual(V.heapRows(40, 10), [10, 10, 10, 8, 2]);
    assert.deepEqual(V.heapRows(20, 6), [6, 6, 6, 2], 'no top row under 3');
    assert.deepEqual(V.heapRows(25, 4), [4, 4, 4, 4, 4, 4, 1]);
  });

  test('paint scales the list to the canvas and leaves the context as it found it', () => {
    const calls = [];
    const g = new Proxy({ letterSpacing: '0px', globalAlpha: 1, textAlign: 'left' }, {
      get: (o, name) => (name in o ? o[name] : (...args) => calls.push([name, ...args])),
      set: (o, name, value) => { o[name] = value; calls.push(['=' + name, value]); return true; },
    });
    const c = V.card('year', busy());
    V.paint({ width: 3200, height: 1800, getContext: () => g }, c);
    assert.deepEqual(calls[0], ['setTransform', 2, 0, 0, 2, 0, 0]);
    assert.equal(calls.filter((x) => x[0] === 'fillText').length, texts(c).length);
    assert.equal(calls.filter((x) => x[0] === 'arc').length, c.list.filter((m) => m.type === 'dot' || m.type === 'arc').length);
    assert.deepEqual([g.globalAlpha, g.textAlign, g.letterSpacing], [1, 'left', '0px']);
    assert.ok(calls.some((x) => x[0] === '=letterSpacing' && x[1] === '-6px'), 'the big number is drawn tight');
  });

  test('days count in the scan\'s zone', () => {
    const now = Date.parse('2026-12-16T23:30:00Z');
    const data = V.fromSessions([{ name: 'a', root: '/a', ss: [{ id: 's', t: now - 60000, st: 'done' }] }], { now, off: 2 * 3600000 });
    assert.equal(V.dayName(data.today), '2026-12-17');
    assert.deepEqual(Object.keys(data.days).map(Number), [Math.floor((now + 2 * 3600000) / DAY)]);
  });
});
