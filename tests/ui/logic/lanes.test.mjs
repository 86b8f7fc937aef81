// The lanes' time geometry, recorded activity in bins, marks and beads,
// the gesture frames' view test, and the time view's zoom and pan maths,
// run in node without a page.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

process.env.TZ = 'America/Los_Angeles';

const HOUR = 3600000;
const NOW = Date.UTC(2026, 10, 19, 17, 30);

function lanesPage() {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/40-lines.js',
    'vorna.js.d/45-morph.js', 'vorna.js.d/50-geometry.js', 'vorna.js.d/52-marks.js', 'vorna.js.d/55-lanes.js',
    'vorna.js.d/56-frames.js', 'vorna.js.d/58-navigation.js']);
  page.get('VornaBase').setNow(NOW);
  return page;
}

const page = lanesPage();
const L = page.get('VornaLanes');
const { geom } = page.get('VornaLanesView');
const Marks = page.get('VornaMarks');
const Navigation = page.get('VornaNavigation');
const Frames = page.get('VornaFrames');

// A value out of the page's realm, as plain data.
const plain = (value) => structuredClone(value);

// The lanes' geometry of a 700 px stage.
function G(S, O) {
  return geom(700, { S, O });
}

describe('sections', () => {
  const cases = [
    [6, 6, false, '3–6 hours'], [6.01, 6, false, 'Earlier'], [23, 24, false, '12–24 hours'], [49, 36, false, '2–7 days'],
    [2, 48, false, 'Past 3 hours'], [3, 48, false, '3–12 hours'], [12, 48, false, '12–24 hours'], [24, 48, false, '1–2 days'],
    [48, 48, false, '1–2 days'], [49, 48, false, '2–7 days'], [167, 48, false, '2–7 days'], [168, 48, false, '1–4 weeks'],
    [671, 48, false, '1–4 weeks'], [672, 48, false, 'Earlier'], [48, 72, false, '2–3 days'], [72, 72, false, '2–3 days'],
    [72.01, 72, false, '3–7 days'], [0.5, 6, false, 'Past hour'], [2, 6, false, '1–3 hours'], [0.1, 3, false, 'Past 15 minutes'],
    [0.5, 3, false, '15–60 minutes'], [2.5, 3, false, '1–3 hours'], [1, 24, false, 'Past 3 hours'], [5, 24, false, '3–6 hours'],
    [0, 720, false, 'Today'], [24, 720, false, 'Yesterday'], [48, 720, false, 'Past week'], [144, 720, false, 'Past week'],
    [168, 720, false, '1–2 weeks'], [336, 720, false, '2–4 weeks'], [672, 720, false, 'Earlier'], [48, 6, true, 'Past week'],
    [Infinity, 48, false, 'No recorded time'], [NaN, 48, false, 'No recorded time'], [null, 720, false, 'No recorded time'],
  ];
  test('label by age, span and fitting', () => {
    for (const [age, span, fitted, label] of cases) {
      assert.equal(L.recency(age, NOW, span, fitted).label, label, `age ${age} at span ${span}${fitted ? ' fitted' : ''}`);
    }
  });
  test('calendar days are local dates across the change to daylight saving time', () => {
    // 00:30 on March 10, 2026 in Los Angeles: two days after the change.
    const at = new Date(2026, 2, 10, 0, 30).getTime();
    assert.equal(L.recency(167, at, 720, false).label, '1–2 weeks');
  });
});

describe('ticks', () => {
  test('the step is the first at least an eighth of the span, then whole weeks', () => {
    const table = [[1, 1 / 6], [2, 0.25], [3, 0.5], [24, 3], [48, 6], [168, 24], [504, 72], [2000, 336], [8000, 1008]];
    for (const [span, step] of table) assert.equal(L.tickStep(span), step, `span ${span}`);
  });
  test('labels stay inside the plot, never repeat and keep 8 px apart, ordered by x', () => {
    for (const [S, O] of [[1, 0], [6, 0], [24, 0], [48, 30], [168, 0], [336, 100], [504, 0]]) {
      const g = G(S, O);
      const ticks = plain(L.ticks(geom(700, { S: g.S, O: g.O }), NOW, { lag: 0 }));
      assert.ok(ticks.length > 0, `ticks at ${S}`);
      const labels = ticks.map((t) => t.lab);
      assert.equal(new Set(labels).size, labels.length, labels.join(', '));
      for (let i = 0; i < ticks.length; i++) {
        const t = ticks[i];
        assert.ok(t.a >= g.a0 - 1e-6 && t.a <= g.a1 + 1e-6);
        assert.ok(t.l >= g.x0 - 1e-6 && t.r <= g.x1 - 4 + 1e-6, `${t.lab} inside`);
        if (i) {
          assert.ok(t.x >= ticks[i - 1].x);
          assert.ok(t.l >= ticks[i - 1].r + 8 - 1e-6, `${ticks[i - 1].lab} and ${t.lab} apart`);
        }
      }
    }
  });
  test('tick words', () => {
    const cases = [[0.5, 6, '30m ago'], [3, 6, '3h ago'], [168, 336, '1 week ago'], [336, 504, '2 weeks ago'],
      [170, 72, '1w 2h ago'], [72, 12, '3 days ago'], [4.5, 12, '4.5h ago']];
    for (const [age, span, word] of cases) {
      assert.equal(L.agoLabel(age, NOW - age * HOUR, NOW, span, new Set()), word, `age ${age}`);
    }
    assert.equal(L.agoLabel(24, NOW - 24 * HOUR, NOW, 48, new Set()), 'Yesterday');
    assert.equal(L.agoLabel(24, NOW - 24 * HOUR, NOW, 48, new Set(['Yesterday'])), '24h ago');
    assert.match(L.agoLabel(72, NOW - 72 * HOUR, NOW, 168, new Set()), /^Last (Sun|Mon|Tue|Wed|Thu|Fri|Sat)$/);
  });
  test('the lag is labelled "Last read"', () => {
    const ticks = plain(L.ticks(geom(600, { S: 6, O: 0 }), NOW, { lag: 0.5 }));
    assert.ok(ticks.some((t) => t.lab === 'Last read' && Math.abs(t.a - 0.5) < 1e-9));
  });
  test('the exact time, and nothing for what is not an instant', () => {
    assert.equal(L.exact(Date.UTC(2026, 10, 19, 20, 0)), 'Thu, Nov 19, 2026, 12:00 PM PST');
    for (const bad of [NaN, Infinity, 9e15, null]) assert.equal(L.exact(bad), '');
  });
});

// A project of recorded activity: [time, count] entries as the model keeps
// them, in hours back from now.
const activityProject = (name, list) => ({ name, act: list == null ? null : list.map(([t, c]) => [(NOW - t) / HOUR, c]), open: [] });

// A model with recorded activity: buckets of 5 minutes from 30 days back,
// the scan's document made at now less lagMinutes.
function activityModel({ lagMinutes = 0, entries, members = null, limited = false }) {
  const start = Math.floor((NOW - 30 * 24 * HOUR) / 300000) * 300;
  const raw = { activity: limited ? { bucket_seconds: 300 } : { start, bucket_seconds: 300 },
    generated_at: new Date(NOW - lagMinutes * 60000).toISOString() };
  const PROJ = [activityProject('a', entries)];
  if (members) PROJ.push({ name: 'g', open: [], activityMembers: members.map((list, i) => activityProject('m' + i, list)) });
  return { now: NOW, lag: 0, raw, act: { BH: 300 / 3600 }, PROJ };
}

function seeded(seed) {
  let x = seed;
  return () => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x / 2147483648;
  };
}

describe('recorded activity in bins', () => {
  const rand = seeded(7);
  const entries = [];
  const grid = Math.floor((NOW - 30 * 24 * HOUR) / 300000) * 300000;
  for (let t = grid; t < NOW; t += 300000) if (rand() < 0.3) entries.push([t, 1 + Math.floor(rand() * 9)]);
  entries.reverse();

  test('every bin equals a direct count of its visible interval, at any zoom and pan; never more than 160', () => {
    const AM = activityModel({ entries, lagMinutes: 0 });
    const views = [[1, 0], [3, 0.4], [6, 0], [24, 3.3], [48, 0], [72, 10], [168, 0], [504, 0], [700, 0], [0.2, 0.05]];
    for (const [S, O] of views) {
      const A = L.model(AM, geom(700, { S, O }), AM.PROJ);
      const bins = [];
      for (let i = 0; i < A.n; i++) {
        const b = A.bin(i);
        let direct = 0;
        for (const [t, c] of entries) if (t >= b.start && t < b.end) direct += c;
        bins.push([A.sample(AM.PROJ[0], i).count, direct, A.probe(b.x).i === i]);
      }
      const out = { n: A.n, bins };
      assert.ok(out.n >= 1 && out.n <= 160, `n ${out.n} at ${S}`);
      out.bins.forEach(([count, direct, probed], i) => {
        assert.equal(count, direct, `bin ${i} at span ${S}, offset ${O}`);
        assert.ok(probed, `probe of bin ${i}'s middle at span ${S}`);
      });
    }
  });

  test('a pan inside the cached window counts no new bins; moving past it counts only the new ends', () => {
    const AM = activityModel({ entries });
    const A1 = L.model(AM, geom(700, { S: 24, O: 0 }), AM.PROJ);
    A1.sample(AM.PROJ[0], 0);
    const A2 = L.model(AM, geom(700, { S: 24, O: 0.5 }), AM.PROJ);
    A2.sample(AM.PROJ[0], 0);
    const A3 = L.model(AM, geom(700, { S: 24, O: 12 }), AM.PROJ);
    A3.sample(AM.PROJ[0], 0);
    const stats = [A1.frame.stats.windows, A2.frame.stats.windows, A3.frame.stats.windows, A1.frame.step === A3.frame.step];
    assert.deepEqual(stats, [1, 0, 1, true]);
  });

  // Rows of random 5-minute buckets over the last three days.
  function peakRows(seed) {
    const r = seeded(seed);
    const rows = [];
    for (let k = 0; k < 6; k++) {
      const list = [];
      for (let t = grid + 27 * 24 * HOUR; t < NOW; t += 300000) if (r() < 0.15) list.push([t, 1 + Math.floor(r() * (4 + 6 * k))]);
      rows.push(list.reverse());
    }
    return rows;
  }

  // The model of those rows, a group of two of them, a row without a list
  // and an empty one.
  function peakModel(rows, { limited = false } = {}) {
    const start = Math.floor((NOW - 30 * 24 * HOUR) / 300000) * 300;
    const raw = { activity: limited ? { bucket_seconds: 300 } : { start, bucket_seconds: 300 }, generated_at: new Date(NOW).toISOString() };
    const PROJ = rows.map((list, i) => activityProject('p' + i, list));
    PROJ.push({ name: 'g', open: [], activityMembers: PROJ.length > 4 ? [PROJ[1], PROJ[4]] : [PROJ[0], PROJ[1]] }, activityProject('none', null), activityProject('empty', []));
    PROJ.forEach((p, i) => { p.list = i < rows.length ? rows[i] : null; });
    return { now: NOW, lag: 0, raw, act: { BH: 300 / 3600 }, PROJ };
  }

  // The largest direct count of any row (a group's members added) over any
  // bin's visible interval.
  function directPeak(A, projects) {
    let best = 0;
    const own = (list, b) => list.reduce((sum, [t, c]) => (t >= b.start && t < b.end ? sum + c : sum), 0);
    for (let i = 0; i < A.n; i++) {
      const b = A.bin(i);
      for (const p of projects) {
        const lists = p.activityMembers ? p.activityMembers.map((m) => m.list) : [p.list];
        const v = lists.reduce((sum, list) => sum + (list ? own(list, b) : 0), 0);
        if (v > best) best = v;
      }
    }
    return best;
  }

  // The shared peak of a view, beside the direct count.
  const peaks = (AM, S, O) => {
    const A = L.model(AM, geom(700, { S, O }), AM.PROJ);
    return [A.peak, directPeak(A, AM.PROJ)];
  };

  test('the shared peak is the loudest bin of any row in view, edge bins cut, at any pan and zoom', () => {
    let AM = peakModel(peakRows(3));
    // pans of a few pixels at a time (the bins' table is made once per
    // step and stretch of views), zooms across bin lengths, a single bin
    const views = [[24, 0], [24, 0.07], [24, 0.31], [24, 1.9], [24, 13.33], [24, 150], [6, 0.02], [6, 2.5], [48, 0], [48, 7.7],
      [72, 1.01], [168, 0.5], [0.2, 0.05], [0.05, 3.01]];
    const out = views.map(([S, O]) => {
      const A = L.model(AM, geom(700, { S, O }), AM.PROJ);
      return [A.peak, directPeak(A, AM.PROJ), A.frame.stats.columns];
    });
    out.forEach(([peak, direct], i) => assert.equal(peak, direct, `view ${views[i]}`));
    assert.ok(out[0][1] > 0);
    assert.deepEqual(out.slice(1, 6).map((o) => o[2]), [0, 0, 0, 0, 1], 'pans at the same step reuse the table until they leave it');

    // A loud bucket 5 minutes into a 15-minute bin, at either cut end of
    // the view: counted when it lies inside the view, not when it lies
    // before the left end or after the right end of its bin's part in view.
    const loud = NOW - 30 * HOUR + 5 * 60000;
    AM = peakModel([[[loud + 3 * HOUR, 3], [loud, 90], [loud - 3 * HOUR, 2]], [[loud - 2 * HOUR, 5]]]);
    const cuts = [[5.95, 90], [5.8833, 3], [29.9, 90], [29.9333, 5]];
    const cut = cuts.map(([O]) => peaks(AM, 24, O));
    assert.deepEqual(cut, cuts.map(([, peak]) => [peak, peak]));

    // More loud rows in the clipped bin than are kept as its loudest: the
    // one that counts lies behind them.
    const early = loud - 5 * 60000;
    const crowd = Array.from({ length: 9 }, () => [[early, 50], [loud + 3 * HOUR, 3]]);
    AM = peakModel([...crowd, [[loud, 40]]]);
    const behind = peaks(AM, 24, 5.95);
    assert.deepEqual(behind, [40, 40]);
  });

  test('the peak follows the rows given; without a coverage start over years it is still found', () => {
    const AM = peakModel(peakRows(5));
    const g = geom(700, { S: 48, O: 0.4 });
    const all = L.model(AM, g, AM.PROJ).peak;
    const A0 = L.model(AM, g, AM.PROJ.slice());
    const copy = [A0.peak, A0.frame.stats.columns];
    const loud = AM.PROJ.findIndex((p) => p.list && L.model(AM, g, [p]).peak === all);
    const rest = AM.PROJ.filter((_, i) => i !== loud);
    const A = L.model(AM, g, rest);
    const out = { all, copy, rest: A.peak, direct: directPeak(A, rest) };
    assert.deepEqual(out.copy, [out.all, 1], 'the same rows in another list reuse the table');
    assert.equal(out.rest, out.direct);
    assert.ok(out.rest <= out.all);
    const far = peaks(peakModel([[[NOW - 3 * 365 * 24 * HOUR, 50], [NOW - HOUR, 4]], [[NOW - 2 * HOUR, 6]]], { limited: true }), 6, 0);
    assert.deepEqual(far, [6, 6]);
  });

  test('what cannot be known is null: after the last read, a zero cut by the coverage, a limited scan', () => {
    let AM = activityModel({ entries: [[NOW - 2 * HOUR, 3]], lagMinutes: 60 });
    const A = L.model(AM, geom(700, { S: 6, O: 0 }), AM.PROJ);
    const late = plain({ last: A.sample(AM.PROJ[0], A.n - 1), quiet: A.sample(AM.PROJ[0], 0) });
    assert.deepEqual(late.last, { count: null, partial: true });
    assert.deepEqual(late.quiet, { count: 0, partial: false });
    AM = activityModel({ entries: [[NOW - 2 * HOUR, 3]], limited: true });
    const limited = plain(L.model(AM, geom(700, { S: 6, O: 0 }), AM.PROJ).sample(AM.PROJ[0], 3));
    assert.deepEqual(limited, { count: null, partial: true });
  });

  test('a group adds its members bin by bin and is partial when a member has no activity', () => {
    const AM = activityModel({ entries: [], members: [[[NOW - HOUR, 2]], [[NOW - HOUR, 5]], null] });
    const A = L.model(AM, geom(700, { S: 6, O: 0 }), AM.PROJ);
    const b = A.probe(A.x(NOW - HOUR));
    const out = plain({ group: A.sample(AM.PROJ[1], b.i), elsewhere: A.sample(AM.PROJ[1], 0), peak: A.peak });
    assert.deepEqual(out.group, { count: 7, partial: true });
    assert.deepEqual(out.elsewhere, { count: null, partial: true });
    assert.equal(out.peak, 7);
  });

  test('swells: none without activity, one closed run per occupied stretch, on the wire at rest', () => {
    const path = (AM) => {
      const A = L.model(AM, geom(700, { S: 6, O: 0 }), AM.PROJ);
      return [A.peak, A.path(AM.PROJ[0], 30, 17)];
    };
    assert.equal(path(activityModel({ entries: [] }))[1], '');
    const d = path(activityModel({ entries: [[NOW - HOUR, 4], [NOW - 3 * HOUR, 2], [NOW - 3 * HOUR + 300000, 2]] }))[1];
    assert.equal((d.match(/M/g) || []).length, 2);
    assert.equal((d.match(/Z/g) || []).length, 2);
    const ys = [...d.matchAll(/(-?[\d.]+) (-?[\d.]+)/g)].map((m) => Number(m[2]));
    assert.ok(Math.min(...ys) >= 30 - 17 - 1e-9 && Math.max(...ys) <= 30);
    assert.ok(ys.includes(13), 'the loudest bin reaches the full height');
  });
});

describe('marks and beads', () => {
  // Families on a row: [key, age in hours, state, start time, sub-agents].
  function marks(S, O, fams) {
    const g = geom(700, { S, O });
    const open = fams.map(([key, a, fam, started, kids]) => ({ key, a, fam, st: fam, started: started ?? null, title: key, tool: 'claude',
      kids: (kids || []).map(([k, ka, kst]) => ({ key: k, a: ka, st: kst, started: null })) }));
    return plain(Marks.laneMarks(g, open).map((c) => ({ edge: c.edge, keys: c.keys, x: c.x, tip: Marks.laneMarkTip(c) })));
  }

  test('edges by the view: newer, plain, older, undated and started', () => {
    const back = marks(48, 80, [['one', 1, 'left'], ['ninety', 96, 'left'], ['old', 9000, 'left'], ['none', Infinity, 'left'],
      ['began', NaN, 'left', NOW - HOUR]]);
    assert.deepEqual(back.map((c) => [c.edge, c.keys.join()]),
      [['started', 'began'], ['undated', 'none'], ['older', 'old'], ['', 'ninety'], ['newer', 'one']]);
    const g = G(48, 80);
    assert.deepEqual([back[0].x, back[1].x, back[2].x, back[4].x], [g.x0 - 39, g.x0 - 25, g.x0 - 11, g.x1 - 4]);
    assert.deepEqual(marks(48, 0, [['ninety', 96, 'left']]).map((c) => c.edge), ['older']);
  });

  test('families within 16 px share a mark', () => {
    const g = G(48, 0);
    const hoursPerPx = g.S / g.P;
    const at = (px) => 20 + px * hoursPerPx;
    assert.equal(marks(48, 0, [['a', at(0), 'left'], ['b', at(15), 'left']]).length, 1);
    assert.equal(marks(48, 0, [['a', at(0), 'left'], ['b', at(16.01), 'left']]).length, 2);
    const three = marks(48, 0, [['a', at(20), 'left'], ['b', at(10), 'left'], ['c', at(0), 'left']]);
    assert.deepEqual(three.map((c) => c.keys), [['a', 'b'], ['c']]);
  });

  test('a quiet parent with an asking sub-agent speaks with the ask; its words name the top session', () => {
    const fam = { key: 'top', a: 2, fam: 'ask', st: 'left', title: 'Parent work', tool: 'claude', t: NOW - 2 * HOUR,
      kids: [{ key: 'kid', a: 2.5, st: 'ask', title: 'Sub', tool: 'claude' }] };
    const c = Marks.laneMarks(geom(700, { S: 6, O: 0 }), [fam])[0];
    const html = Marks.laneMarkHTML({ p: { name: 'demo' }, y: 0, yb: 18 }, c, {});
    assert.match(html, /lane-dot is-asking/);
    assert.match(html, /data-ks="top,kid"/);
    assert.match(html, /aria-label="demo, 2 sessions"/);
  });

  test('undated words: one session says only its own, two add "no recorded time"', () => {
    const one = marks(48, 0, [['solo', Infinity, 'left']]);
    assert.ok(!one[0].tip.includes('no recorded time'));
    assert.match(one[0].tip, /^solo · /);
    assert.equal(marks(48, 0, [['a', Infinity, 'left'], ['b', Infinity, 'left']])[0].tip, '2 sessions · no recorded time');
  });

  test('outside text in a mark is escaped', () => {
    const bad = { key: 'k"><img>', a: 1, fam: 'run', st: 'run', title: '<b>x</b>', tool: 'claude', kids: [] };
    const c = Marks.laneMarks(geom(700, { S: 6, O: 0 }), [bad])[0];
    const html = Marks.laneMarkHTML({ p: { name: '<i>p</i>' }, y: 0, yb: 18 }, c, {});
    assert.ok(!/<img|<b>|<i>/.test(html), html);
  });

  test('beads by state', () => {
    const bead = (st) => Marks.bead({ st, why: 'x', arch: false, hidden: false, tool: 'claude' }, 5, 5);
    assert.match(bead('ask'), /var\(--ask\)/);
    assert.match(bead('run'), /var\(--run\)/);
    assert.match(bead('left'), /stroke:var\(--leftc\)/);
    assert.match(Marks.mark({ st: 'done', arch: true, tool: 'claude' }), /class="mk mk-done".*class="mk-done"/);
  });
});

describe('time view maths', () => {
  // A drawn render at a view, as the placement would keep it, with the page
  // state the time view moves stood in.
  let st = null;
  let lastRender = null;
  function drawn(S, O) {
    st = page.context.st = { S, O, closed: true, geo: null, last: () => lastRender };
    lastRender = { G: geom(700, { S, O }) };
    page.context.place = () => {};
  }
  const drawAgain = () => { lastRender = { G: geom(700, { S: st.S, O: st.O }) }; };
  const MAXH = () => page.get('MAXH');

  test('a zoom keeps the moment under the pointer and stays within the limits', () => {
    drawn(24, 2);
    const px = 200;
    const before = lastRender.G.inv(px);
    Navigation.zoomAt(px, 0.5, false);
    drawAgain();
    assert.ok(Math.abs(lastRender.G.inv(px) - before) < 1e-9);
    for (const factor of [1e6, 1e-6]) {
      drawn(24, 2);
      Navigation.zoomAt(px, factor, false);
      const { S, O } = st;
      assert.ok(S >= 1 && S <= MAXH());
      assert.ok(O >= 0 && O <= MAXH() - S + 1e-9);
    }
    drawn(24, 2);
    assert.equal(Navigation.zoomAt(200, NaN, false), false);
  });

  test('a pan moves the view by pixels, not hours, and stops at the reach', () => {
    for (const S of [3, 24, 168]) {
      drawn(S, 0);
      Navigation.panPx(30);
      drawAgain();
      assert.ok(Math.abs(lastRender.G.pan - 30) < 1e-9, `span ${S}`);
    }
    drawn(24, 0);
    Navigation.panPx(1e9);
    assert.ok(Math.abs(st.O - (MAXH() - 24)) < 1e-6);
  });

  test('now is magnetic within 72 px or a quarter of the plot', () => {
    const cases = [[20, 0], [71, 0], [100, 100]];
    for (const [px, left] of cases) {
      drawn(24, 0);
      Navigation.panPx(px);
      drawAgain();
      st.closed = false;
      Navigation.settleNow();
      assert.ok(Math.abs(lastRender.G.X(st.O) - left) < 1e-9, `${px} px back`);
    }
  });

  test('views within rounding are the same; fitted ones never', () => {
    const g1 = geom(700, { S: 24, O: 1 });
    const g2 = geom(700, { S: 24 * (1 + 1e-15), O: 1 });
    assert.equal(Frames.sameView({ G: g1 }, { G: g2 }), true);
    assert.equal(Frames.sameView({ G: g1 }, { G: geom(700, { S: 24.001, O: 1 }) }), false);
    assert.equal(Frames.sameView({ G: g1, fitted: true }, { G: g1 }), false);
  });
});
