// The memory soak: its options, its lines, its comparison of two drawn
// trees, its counting of listeners and timers, and a whole short run over
// stand-ins for the page and the application.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

// Arrays and records made in the page's own realm, compared by value.
const plain = (value) => JSON.parse(JSON.stringify(value));

function soakModule(globals = {}) {
  return loadPageScripts(['soak.js'], { globals: { __boot: { soak: null }, ...globals } });
}

test('the options fall back to their defaults, trim, and let a later item win', () => {
  const { parseOptions } = soakModule().get('VornaSoak');
  const cases = [
    { text: '', want: { mode: 'scan', n: 300, every: 10, gap: 0, toggle: false } },
    { text: ' mode = none , n=2,every=1, toggle=1 ', want: { mode: 'none', n: 2, every: 1, toggle: true } },
    { text: 'n=-3,every=abc,gap=0', want: { n: 300, every: 10, gap: 0 } },
    { text: 'n=5,n=7', want: { n: 7 } },
    { text: 'mode=sideways', want: { mode: 'scan' } },
    { text: 'toggle,gc=1', want: { toggle: false, gc: true } },
    { text: 'skip=a+b,hide=nm+svg', want: { skip: ['a', 'b'], hide: ['nm', 'svg'] } },
  ];
  for (const { text, want } of cases) {
    const got = parseOptions(text);
    for (const [key, value] of Object.entries(want)) assert.deepEqual(plain(got[key]), value, `${text}: ${key}`);
  }
  assert.deepEqual(plain(parseOptions('toggle').raw), { toggle: '' }, 'an item without "=" has an empty value');
  assert.deepEqual(plain(parseOptions('score=1,tally=1,n=3').notBuilt), ['tally', 'score']);
});

test('a line is cut to 80 characters with its prefix, and reports fall on every and the last cycle', () => {
  const { label, reportsAt } = soakModule().get('VornaSoak');
  assert.equal(label('x'.repeat(100)).length, 80);
  assert.equal(label('x'.repeat(100)).slice(0, 5), 'soak ');
  assert.equal(label('done seen=0 t=1'), 'soak done seen=0 t=1');
  assert.deepEqual([1, 2, 3, 4, 5, 6, 7].filter((c) => reportsAt(c, 3, 7)), [3, 6, 7]);
});

// A tree of plain records standing in for elements and text.
function node(name, attrs = {}, kids = []) {
  if (name === '#text') return { nodeType: 3, nodeName: '#text', nodeValue: attrs, childNodes: [] };
  const classes = (attrs.class || '').split(' ').filter(Boolean);
  return {
    nodeType: 1, nodeName: name.toUpperCase(), classList: classes, childNodes: kids,
    getAttributeNames: () => Object.keys(attrs), getAttribute: (key) => (key in attrs ? attrs[key] : null),
  };
}

test('two drawn trees compare node for node, naming the first difference', () => {
  const { treeDifference } = soakModule().get('VornaSoak');
  const row = (name, extra = {}) => node('div', { class: 'row open', ...extra }, [node('span', { class: 'nm' }, [node('#text', name)])]);
  const stage = (...rows) => node('div', { class: 'stage' }, rows);
  const cases = [
    { a: stage(row('a'), row('b')), b: stage(row('a'), row('b')), want: null },
    { a: stage(row('a')), b: stage(row('b')), want: 'div.stage div.row span.nm > #text text' },
    { a: stage(row('a', { 'data-p': '1' })), b: stage(row('a', { 'data-p': '2' })), want: 'div.stage > div.row@data-p' },
    { a: stage(row('a'), row('b')), b: stage(row('a')), want: 'div.stage n=2/1' },
    { a: stage(node('p')), b: stage(node('i')), want: 'div.stage > p/i' },
  ];
  for (const { a, b, want } of cases) assert.equal(treeDifference(a, b), want);
});

test('the instrumentation counts listeners, pending timeouts and live intervals', async () => {
  const { instrument } = soakModule().get('VornaSoak');
  class Target { addEventListener() {} removeEventListener() {} }
  const win = { EventTarget: Target, setTimeout, clearTimeout, setInterval, clearInterval };
  const { counts, plain } = instrument(win);
  const target = new Target();
  target.addEventListener('click', () => {});
  target.addEventListener('keydown', () => {});
  target.removeEventListener('click', () => {});
  assert.equal(counts.listeners, 1);
  const fired = new Promise((resolve) => win.setTimeout(resolve, 0));
  const cleared = win.setTimeout(() => {}, 60000);
  win.clearTimeout(cleared);
  const kept = win.setInterval(() => {}, 60000);
  assert.deepEqual([counts.timeouts.size, counts.intervals.size], [1, 1]);
  await fired;
  assert.equal(counts.timeouts.size, 0, 'a timeout that fired no longer counts');
  win.clearInterval(kept);
  assert.equal(counts.intervals.size, 0);
  plain.setTimeout(() => {}, 0);
  assert.equal(counts.timeouts.size, 0, 'the soak\'s own waits count in nothing');
});

test('without soak options nothing is wrapped and nothing is sent', async () => {
  const sent = [];
  class Target { addEventListener() {} }
  const add = Target.prototype.addEventListener;
  const page = soakModule({ EventTarget: Target, __boot: { soak: null }, invoke: async (name) => sent.push(name) });
  await new Promise((resolve) => setTimeout(resolve, 120));
  assert.equal(Target.prototype.addEventListener, add);
  assert.deepEqual(sent, []);
  assert.ok(page.get('VornaSoak'));
});

// A whole run over stand-ins: the clock moves only when the soak waits.
async function runSoak(text, { scans = [], errs = [], paths = null, pathCheck = null } = {}) {
  const VornaSoak = soakModule().get('VornaSoak');
  const lines = [];
  const calls = [];
  const listeners = {};
  let clock = 0;
  let open = false;
  const opens = [];
  const page = {
    paths: paths || { score: async (c) => (c % 2 ? 'ok' : 'miss') },
    scanMsg: () => ({ seq: 4, json: '{}' }),
    closed: () => !open,
    baseOn: () => false,
    open: async () => { open = true; opens.push('open'); },
    close: async () => { open = false; opens.push('close'); },
    refresh: () => opens.push('refresh'),
    place: () => {},
    onScanEvent: async () => {},
    scrollTop: () => 0,
    focusInStage: () => false,
    drawnFromNothing: () => null,
    pathCheck: pathCheck || (() => ({ difference: null, windowed: false })),
    stopAnimations: () => false,
    unitChecks: () => 'morph=ok',
    leaveBehind: () => opens.push('leave'),
  };
  await VornaSoak.run({
    options: VornaSoak.parseOptions(text),
    say: (line) => lines.push(VornaSoak.label(line)),
    call: async (name) => {
      calls.push(name);
      if (name === 'request_scan') for (const payload of scans.splice(0, 1)) listeners['vorna://scan'](payload);
      return name === 'soak_gc' ? false : null;
    },
    page,
    listen: (name, handler) => { listeners[name] = handler; },
    now: () => clock,
    wait: async (ms) => { clock += ms; },
    frame: async () => {},
    fps: async () => 60,
    counts: () => ({ dom: 10, svg: 2, lis: 3, to: 1, iv: 0, win: 50, cbNamed: 0, cbPending: -1, errs: errs.length, json: 2,
      fetch: -1, full: -1, fullKB: -1, idx: 4, conv: -1, hist: 0, sv: 8, band: -1 }),
    errs: () => errs,
    plain: { setTimeout: () => {} },
  });
  return { lines, calls, opens };
}

test('a short run opens and closes each cycle, reports each batch and ends with its closing line', async () => {
  const { lines, opens, calls } = await runSoak('mode=none,toggle=1,n=2,every=1,gc=1,verify=1');
  assert.deepEqual(opens, ['open', 'leave', 'close', 'open', 'leave', 'close']);
  assert.deepEqual(lines.filter((l) => l.startsWith('soak start')), [
    'soak start mode=none n=2 dom=10 svg=2 lis=3 to=1 iv=0',
    'soak start win=50 cb=0/-1 errs=0 json=2 fetch=-1 fps=0 base=off',
  ]);
  const reports = lines.filter((l) => / cb=/.test(l) && l.startsWith('soak c='));
  assert.deepEqual(reports, ['soak c=1 win=50 cb=0/-1 errs=0 json=2 fetch=-1 miss=0 ok=0 gc=false',
    'soak c=2 win=50 cb=0/-1 errs=0 json=2 fetch=-1 miss=0 ok=0 gc=false']);
  assert.ok(lines.includes('soak c=2 full=-1/-1KB idx=4 conv=-1 hist=0 sv=8 band=-1'));
  assert.equal(calls.filter((c) => c === 'soak_gc').length, 2);
  assert.ok(lines.includes('soak verify 2 of 2 opens drew the same as from nothing'));
  assert.match(lines[lines.length - 1], /^soak done seen=0 t=\d+$/);
});

test('a path runs each cycle and its outcomes are counted; a path not built is said once', async () => {
  const scored = await runSoak('mode=none,path=score,n=3,every=3');
  assert.ok(scored.lines.some((l) => /^soak c=3 win=.* miss=1 ok=2 gc=null$/.test(l)), scored.lines.join('\n'));
  const zoomed = await runSoak('mode=none,path=zoomfast,n=1');
  assert.equal(zoomed.lines[0], 'soak path ? zoomfast not in this build');
  assert.ok(zoomed.lines.some((l) => / miss=0 ok=0 /.test(l)));
});

test('a scan cycle waits for the scan event and its drawing, and a lagging draw is said', async () => {
  const { lines } = await runSoak('n=2,every=2,noanim=1,hover=1', { scans: [{ seq: 4 }, { seq: 9 }], errs: ['boom'] });
  assert.deepEqual(lines.slice(0, 2), ['soak hover ? not in this build', 'soak noanim ? no base']);
  assert.ok(lines.includes('soak draw never came seq=9 at=4'), lines.join('\n'));
  assert.ok(lines.includes('soak lasterr boom'));
  assert.match(lines[lines.length - 1], /^soak done seen=2 t=\d+$/);
});

// The page's operations as the paths see them, each call written down; the
// clock moves only when a path waits.
function pathOps(over = {}) {
  const log = [];
  const state = { S: 24, O: 0, busyFor: 0, shown: false, clock: 1000, ms: 0 };
  const ops = {
    open: async () => log.push('open'),
    frame: async () => log.push('frame'),
    wait: async (ms) => { state.ms += ms; state.busyFor -= ms; },
    presets: () => [1, 3, 24],
    pickScale: (v) => log.push(`scale ${v}`),
    view: () => ({ S: state.S, O: state.O }),
    setView: (S, O) => { state.O = O; log.push(`view ${S} ${Math.round(O * 10) / 10}`); },
    toNow: () => { state.O = 0; log.push('now'); },
    oldest: () => 100,
    historyBusy: () => state.busyFor > 0,
    historyShown: () => state.shown,
    call: async () => null,
    geo: () => ({ w: 400, h: 300 }),
    layAt: (w, h) => log.push(`${w}x${h}`),
    clock: () => state.clock,
    setClock: (t) => { state.clock = t; },
    redraw: () => log.push('redraw'),
    ...over,
  };
  return { ops, log, state };
}

test('the scale path picks the cycle\'s preset in turn and then the fitted span', async () => {
  const { makePaths } = soakModule().get('VornaSoak');
  const { ops, log } = pathOps();
  const paths = makePaths(ops);
  for (const c of [1, 2, 3]) await paths.scale(c);
  assert.deepEqual(log.filter((l) => l.startsWith('scale')), ['scale 3', 'scale fit', 'scale 24', 'scale fit', 'scale 1', 'scale fit']);
  assert.equal(await makePaths(pathOps({ presets: () => [] }).ops).scale(1), 'miss');
});

test('the pan path steps back to the oldest and on, waits for history, and comes back to now', async () => {
  const { makePaths } = soakModule().get('VornaSoak');
  const shown = pathOps();
  shown.state.shown = true;
  shown.state.busyFor = 100;
  assert.deepEqual(plain(await makePaths(shown.ops).pan(1)), { ok: 1, miss: 0 });
  assert.deepEqual(shown.log, ['open', 'view 24 76', 'view 24 97.6', 'view 24 119.2', 'view 24 140.8', 'now']);
  assert.equal(shown.state.O, 0);
  const stuck = pathOps({ historyBusy: () => true });
  assert.deepEqual(plain(await makePaths(stuck.ops).pan(1)), { ok: 0, miss: 4 }, 'history that never comes misses each step');
  assert.equal(stuck.state.ms, 4 * 5000);
});

test('the ipc path follows each page\'s next cursor for four pages and counts their KiB', async () => {
  const { makePaths } = soakModule().get('VornaSoak');
  const asked = [];
  const page = (next) => ({ projects: ['x'.repeat(2048)], next_cursor: next });
  const answers = { null: page('a'), a: page('b'), b: page('c'), c: page('d') };
  const { ops } = pathOps({ call: async (name, args) => { asked.push([name, args]); return answers[String(args.cursor)]; } });
  assert.deepEqual(plain(await makePaths(ops).ipc(1)), { ok: 8, miss: 0 });
  assert.deepEqual(asked.map(([, a]) => a.cursor), [null, 'a', 'b', 'c']);
  assert.deepEqual(plain(asked[0]), ['history_page',
    { query: null, cursor: null, roots: [], projectRoot: null, openOnly: false, visibility: 'all' }]);
  const cases = [
    { call: async () => { throw new Error('refused'); }, want: { ok: 0, miss: 1 } },
    { call: async () => page(null), want: { ok: 2, miss: 0 } },
  ];
  for (const { call, want } of cases) assert.deepEqual(plain(await makePaths(pathOps({ call }).ops).ipc(1)), want);
});

test('the resize paths lay out ten sizes out and back in, on the sides each one grows', async () => {
  const { makePaths, resizeSizes } = soakModule().get('VornaSoak');
  const sizes = plain(resizeSizes(400, 300, true, true));
  assert.equal(sizes.length, 20);
  assert.deepEqual([sizes[0], sizes[9], sizes[19]], [{ w: 414, h: 309 }, { w: 540, h: 390 }, { w: 400, h: 300 }]);
  const cases = [['resize', '540x390'], ['resizew', '540x300'], ['resizeh', '400x390']];
  for (const [name, widest] of cases) {
    const { ops, log } = pathOps();
    await makePaths(ops)[name](1);
    assert.equal(log[10], widest, name);
    assert.equal(log[log.length - 1], '400x300', `${name} ends at its size`);
  }
  assert.equal(await makePaths(pathOps({ geo: () => null }).ops).resize(1), 'miss');
});

test('the time path moves the page\'s clock on by the step each cycle and redraws', async () => {
  const VornaSoak = soakModule().get('VornaSoak');
  const { ops, log, state } = pathOps();
  const paths = VornaSoak.makePaths(ops);
  const options = VornaSoak.parseOptions('path=time,step=5');
  await paths.time(1, options);
  await paths.time(2, options);
  assert.equal(state.clock, 1000 + 2 * 5 * 60000);
  assert.deepEqual(log, ['open', 'redraw', 'open', 'redraw']);
});

test('a path\'s counted outcome adds to the report\'s miss and ok', async () => {
  const { lines } = await runSoak('mode=none,path=score,n=2,every=2', { paths: { score: async () => ({ ok: 3, miss: 1 }) } });
  assert.ok(lines.some((l) => /^soak c=2 win=.* miss=2 ok=6 gc=null$/.test(l)), lines.join('\n'));
});

test('pverify checks a path every so many cycles, alternately at the top and the middle, and sums them up', async () => {
  const checks = [];
  const answers = [{ difference: null, windowed: false }, { difference: null, windowed: true }, { difference: 'div.stage n=2/1', windowed: true }];
  const { lines } = await runSoak('mode=none,path=scale,pverify=2,n=6,every=6', {
    paths: { scale: async () => null },
    pathCheck: (middle) => { checks.push(middle); return answers[checks.length - 1]; },
  });
  assert.deepEqual(checks, [false, true, false]);
  assert.equal(lines[lines.length - 2], 'soak pverify 2 of 3 drew the same as from nothing (2 windowed)');
  const unchecked = await runSoak('mode=none,pverify=1,n=2', { pathCheck: () => assert.fail('no path, no check') });
  assert.ok(!unchecked.lines.some((l) => l.startsWith('soak pverify')));
});
