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
  assert.deepEqual([parseOptions('score=1').score, parseOptions('score=yes').score], [true, false]);
  const held = [
    { text: 'reader=1', want: { reader: '1', readerbig: null } },
    { text: 'reader=run,readerbig=5', want: { reader: 'run', readerbig: 5 } },
    { text: 'reader=1,readerbig=lots', want: { readerbig: 12 } },
    { text: 'reader=2', want: { reader: null } },
    { text: 'tally=1', want: { tally: true, tsub: 'hdbnqsye' } },
    { text: 'tally=1,tsub=qy', want: { tsub: 'qy' } },
  ];
  for (const { text, want } of held) {
    const got = parseOptions(text);
    for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key], value, `${text}: ${key}`);
  }
});

test('a line is cut to 80 characters with its prefix, and reports fall on every and the last cycle', () => {
  const { label, headAndEnd, reportsAt } = soakModule().get('VornaSoak');
  assert.equal(label('x'.repeat(100)).length, 80);
  assert.equal(label('x'.repeat(100)).slice(0, 5), 'soak ');
  assert.equal(label('done seen=0 t=1'), 'soak done seen=0 t=1');
  const long = 'div.stage div.body div.content svg.lanes-svg g.lane-guides n=4/3';
  const kept = label(headAndEnd('verify c=3 top=0 focus=false ', long));
  assert.equal(kept.length, 80);
  assert.match(kept, /^soak verify c=3 top=0 focus=false \u2026.* g\.lane-guides n=4\/3$/);
  assert.equal(label(headAndEnd('verify c=3 top=300 focus=false', '')), 'soak verify c=3 top=300 focus=false');
  assert.deepEqual([1, 2, 3, 4, 5, 6, 7].filter((c) => reportsAt(c, 3, 7)), [3, 6, 7]);
});

// A tree of plain records standing in for elements and text.
function node(name, attrs = {}, kids = []) {
  if (name === '#text') return { nodeType: 3, nodeName: '#text', nodeValue: attrs, childNodes: [] };
  const classes = (attrs.class || '').split(' ').filter(Boolean);
  classes.contains = (name) => classes.includes(name);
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
    { a: stage(node('i', { style: 'left: 3.5px; top: 1px;' })), b: stage(node('i', { style: 'left:3.5px;top:1px' })), want: null },
    { a: stage(node('i', { style: 'left: 3.5px;' })), b: stage(node('i', { style: 'left:4px' })), want: 'div.stage > i@style' },
    { a: stage(node('i', { style: '' })), b: stage(node('i')), want: 'div.stage > i@style' },
  ];
  for (const { a, b, want } of cases) assert.equal(treeDifference(a, b), want);
});

test('under the list view the lanes\' waiting head and body are left out of a stage\'s comparison, and only then', () => {
  const { stageDifference } = soakModule().get('VornaSoak');
  const linked = (n) => { for (const kid of n.childNodes) { kid.parentNode = n; linked(kid); } return n; };
  // The lanes' head as drawn at a moment: its tick holds that moment.
  const stage = (at, footText = 'all quiet') => linked(node('div', { class: 'stage' }, [
    node('div', { class: 'head' }, [node('div', { class: 'time-axis-layer' }, [node('button', { class: 'lane-tick', 'data-k': 't:3h ago', 'data-time': String(at) })])]),
    node('div', { class: 'body' }, [node('div', { class: 'content' }, [node('svg', { class: 'lanes-svg' }, [node('line', { x1: String(at % 7) })])])]),
    node('div', { class: 'foot' }, [node('#text', footText)]),
  ]));
  const cases = [
    { listOn: true, a: stage(1000), b: stage(1125), want: null },
    { listOn: false, a: stage(1000), b: stage(1125), want: 'div.stage div.head div.time-axis-layer > button.lane-tick@data-time' },
    { listOn: true, a: stage(1000), b: stage(1000, 'one waiting'), want: 'div.stage div.foot > #text text' },
    { listOn: false, a: stage(1000), b: stage(1000), want: null },
  ];
  for (const { listOn, a, b, want } of cases) assert.equal(stageDifference(a, b, listOn), want, `listOn=${listOn}`);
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
async function runSoak(text, { scans = [], errs = [], paths = null, pathCheck = null, reader = null, churn = null, board = null } = {}) {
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
    hoverLane: () => false,
    keepStage: () => 'keepstage ? kept',
    holdReader: async () => reader,
    holdScore: async () => board,
    churn: churn || (async () => ({ ok: 0, miss: 1 })),
    unitChecks: async () => 'morph=ok hide=ok score=ok',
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
  const zoomed = await runSoak('mode=none,path=sideways,n=1');
  assert.equal(zoomed.lines[0], 'soak path ? sideways not in this build');
  assert.ok(zoomed.lines.some((l) => / miss=0 ok=0 /.test(l)));
});

test('a scan cycle waits for the scan event and its drawing, and a lagging draw is said', async () => {
  const { lines } = await runSoak('n=2,every=2,noanim=1,hover=1', { scans: [{ seq: 4 }, { seq: 9 }], errs: ['boom'] });
  assert.deepEqual(lines.slice(0, 2), ['soak hover ? no lanes', 'soak noanim ? no base']);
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

// The pinch's operations over a stand-in render: each call written down.
function pinchOps(over = {}) {
  const { ops, log, state } = pathOps();
  const render = { id: 1 };
  Object.assign(ops, {
    zoomMid: () => 250,
    zoomNow: () => 250,
    pinch: (px, f) => log.push(`pinch ${px} ${Math.round(f * 1000) / 1000}`),
    renderNow: () => render,
    scrollTo: (y) => log.push(`scroll ${y}`),
    bodyView: () => 400,
    rewindow: () => log.push('rewindow'),
    rewindowCompare: () => ({ difference: null, lines: null }),
    heldCheck: () => [],
    model: () => state.model,
    ...over,
  });
  state.model = { rows: 1 };
  return { ops, log, state };
}

test('the zoom path pinches in six steps and out six, a frame after each, settling after both', async () => {
  const { makePaths } = soakModule().get('VornaSoak');
  const { ops, log, state } = pinchOps();
  assert.equal(await makePaths(ops).zoom(1), null);
  const steps = log.filter((l) => l.startsWith('pinch'));
  assert.deepEqual(steps, [...Array(6).fill('pinch 250 0.8'), ...Array(6).fill('pinch 250 1.25')]);
  assert.equal(log.filter((l) => l === 'frame').length, 12);
  assert.equal(state.ms, 1600);
  assert.equal(await makePaths(pinchOps({ zoomMid: () => null }).ops).zoom(1), 'miss', 'no lanes, no pinch');
});

test('the fast pinch path counts kept renders, compares the rewindow and checks what the pinch holds', async () => {
  const { makePaths, parseOptions } = soakModule().get('VornaSoak');
  const cases = [
    { name: 'all well', over: {}, want: { outcome: 'ok', said: [], closing: ['rewindow: lanes\' lines unlike a fresh draw in 0 of 1', 'held 0 bad of 1 checked; fast path 1 of 1'] } },
    {
      name: 'a new render, lines unlike and a row out of its lane',
      over: (() => { let n = 0; return { renderNow: () => ({ id: ++n }), rewindowCompare: () => ({ difference: 'div.content n=3/2', lines: 'svg.lanes-svg > line.lane-wire@y1' }), heldCheck: () => ['row 1 not lane 1'] }; })(),
      want: {
        outcome: 'miss',
        said: ['rewindow c=1 div.content n=3/2', 'rewindow c=1 lines svg.lanes-svg > line.lane-wire@y1', 'held c=1 row 1 not lane 1'],
        closing: ['rewindow: lanes\' lines unlike a fresh draw in 1 of 1', 'held 1 bad of 1 checked; fast path 0 of 1'],
      },
    },
    { name: 'nothing held', over: { heldCheck: () => null }, want: { outcome: 'ok', said: [], closing: ['rewindow: lanes\' lines unlike a fresh draw in 0 of 1', 'held 0 bad of 0 checked; fast path 1 of 1'] } },
  ];
  for (const { name, over, want } of cases) {
    const { ops, log } = pinchOps(over);
    const said = [];
    const path = makePaths(ops).zoomfast;
    const options = parseOptions('path=zoomfast,pverify=1');
    assert.equal(await path(1, options, (line) => said.push(line)), want.outcome, name);
    assert.deepEqual(said, want.said, name);
    assert.deepEqual(plain(path.closing(options)), want.closing, name);
    assert.deepEqual(log.filter((l) => /^(pinch|scroll|rewindow)/.test(l)), ['scroll 0', 'pinch 250 0.9', 'pinch 250 0.9', 'pinch 250 0.9',
      'scroll 300', 'rewindow', 'pinch 250 1.111', 'pinch 250 1.111', 'pinch 250 1.111', 'scroll 0'], name);
  }
  // A rebuild that lands in the first pinch draws anew: that try is undone
  // and made again, and the second keeps the render.
  const { ops: rebuilt, log: rebuiltLog, state: rebuiltState } = pinchOps();
  let render = { id: 1 };
  Object.assign(rebuilt, {
    renderNow: () => render,
    pinch: (px, f) => {
      rebuiltLog.push(`pinch ${px} ${Math.round(f * 1000) / 1000}`);
      if (rebuiltLog.filter((l) => l.startsWith('pinch')).length === 1) { rebuiltState.model = { rows: 2 }; render = { id: 2 }; }
    },
  });
  const retried = makePaths(rebuilt).zoomfast;
  assert.equal(await retried(1, parseOptions('path=zoomfast'), () => {}), 'ok');
  assert.deepEqual(plain(retried.closing(parseOptions('path=zoomfast'))), ['held 0 bad of 1 checked; fast path 1 of 1']);
  assert.deepEqual(rebuiltLog.filter((l) => l.startsWith('pinch')).map((l) => l.split(' ')[2]),
    ['0.9', '0.9', '0.9', '1.111', '1.111', '1.111', '0.9', '0.9', '0.9', '1.111', '1.111', '1.111']);
  const quiet = makePaths(pinchOps().ops).zoomfast;
  await quiet(1, parseOptions('path=zoomfast'), () => {});
  assert.deepEqual(plain(quiet.closing(parseOptions('path=zoomfast'))), ['held 0 bad of 1 checked; fast path 1 of 1'], 'no rewindow line without pverify');
  let said = 0;
  const noisy = makePaths(pinchOps({ rewindowCompare: () => ({ difference: 'x', lines: 'y' }) }).ops).zoomfast;
  for (const c of [1, 2, 3]) await noisy(c, parseOptions('path=zoomfast,pverify=1'), () => said++);
  assert.equal(said, 4, 'only the first four rewindow differences are said');
});

test('the peek path shows the peek on up to eight bars in turn and hides it', async () => {
  const { makePaths } = soakModule().get('VornaSoak');
  const bars = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'];
  const { ops, log } = pathOps({ peekTargets: () => bars, peekShow: (t) => log.push('show ' + t), peekHide: () => log.push('hide') });
  assert.equal(await makePaths(ops).peek(1), null);
  assert.deepEqual(log.filter((l) => l !== 'frame'), ['open', ...bars.slice(0, 8).map((b) => 'show ' + b), 'hide']);
  assert.equal(await makePaths(pathOps({ peekTargets: () => [] }).ops).peek(1), 'miss');
});

test('the reader path opens one of the first two sessions of each project in turn, and counts how it arrived', async () => {
  const { makePaths, readerPicks } = soakModule().get('VornaSoak');
  const projects = [{ keys: ['a1', 'a2', 'a3'] }, { keys: ['b1'] }, { keys: ['c1', 'c2'] }];
  assert.deepEqual(plain(readerPicks(projects)), ['a1', 'a2', 'b1', 'c1', 'c2']);
  assert.equal(readerPicks(Array(6).fill({ keys: ['x', 'y', 'z'] })).length, 8);
  const cases = [
    { states: ['busy', 'ok'], want: 'ok' },
    { states: ['error'], want: null },
    { states: ['busy'], want: 'miss' },
  ];
  for (const { states, want } of cases) {
    const log = [];
    let looks = 0;
    const { ops, state } = pathOps({
      readerProjects: () => projects,
      pick: (key) => log.push('pick ' + key),
      convState: () => states[Math.min(looks++, states.length - 1)],
      leave: () => log.push('leave'),
    });
    assert.equal(await makePaths(ops).reader(7), want, states.join());
    assert.deepEqual(log, ['pick b1', 'leave'], 'cycle 7 picks 7 mod 5');
    if (want === 'miss') assert.equal(state.ms, 5000);
  }
  assert.equal(await makePaths(pathOps({ readerProjects: () => [] }).ops).reader(1), 'miss');
});

test('the band churn runs the parts its letters name and counts the band\'s projects', async () => {
  const { makeChurn } = soakModule().get('VornaSoak');
  const band = { projects: [{ p: 'alpha', first: 3 }, { p: 'beta', first: 5 }, { p: 'gamma', first: 13 }], days: [3, 5, 13] };
  const churnWith = (over = {}) => {
    const log = [];
    const heights = [100, 200, 300, 300, 400];
    const ops = {
      band: () => band, open: async () => {}, wait: async (ms) => log.push(`wait ${ms}`), frame: async () => {},
      hot: (p, col) => log.push(p == null ? 'hot -' : `hot ${p} ${col}`), dock: () => log.push('dock'),
      ball: (p) => log.push('ball ' + p), hold: (p) => log.push('hold ' + p), clear: () => log.push('clear'),
      type: (t) => log.push('type ' + t), untype: () => log.push('untype'), scrollList: (w) => log.push('scroll ' + w),
      growList: () => { log.push('grow'); return heights.shift(); }, deepest: () => 'gamma', day: (col) => log.push('day ' + col),
      ...over,
    };
    return { churn: makeChurn(ops), log };
  };
  const cases = [
    { letters: 'h', want: ['hot alpha 3', 'hot beta 5', 'hot gamma 13'] },
    { letters: 'd', want: ['dock'] },
    { letters: 'b', want: ['hot beta 5', 'ball beta', 'hot -', 'ball beta'] },
    { letters: 'n', want: ['hold alpha', 'hold beta', 'hold gamma', 'hold gamma', 'hold alpha', 'hot gamma 13', 'hot -', 'clear'] },
    { letters: 'q', want: ['type b', 'type be', 'type bet', 'wait 750', 'untype'] },
    { letters: 's', want: ['scroll end', 'scroll middle', 'scroll top'] },
    { letters: 'e', want: ['grow', 'grow', 'grow', 'grow', 'scroll top', 'hot gamma null', 'hot -'] },
    { letters: 'y', want: ['day 5'] },
  ];
  for (const { letters, want } of cases) {
    const { churn, log } = churnWith();
    assert.deepEqual(plain(await churn(1, letters)), { ok: 3, miss: 0 }, letters);
    assert.deepEqual(log, [...want, 'hot -'], letters);
  }
  const { churn } = churnWith({ band: () => null });
  assert.deepEqual(plain(await churn(1, 'hdbnqsye')), { ok: 0, miss: 1 }, 'no band is a miss');
});

test('a held reader counts its detail\'s rebuilds and the key parts that moved, and reports them', async () => {
  const { readerWatch } = soakModule().get('VornaSoak');
  const key = (over = {}) => ({ project: 'p', session: 's', lines: 3, width: 300, height: 400, waiting: 0, conv: 'ok', state: 'run', side: 'r', open: false, hidden: [false], ...over });
  const reads = [
    { first: 'A', key: key(), nodes: 40, open: true },
    { first: 'A', key: key({ lines: 4 }), nodes: 41, open: true },
    { first: 'B', key: key({ lines: 5, width: 320 }), nodes: 44, open: true },
    { first: 'B', key: key({ lines: 5, width: 320 }), nodes: 44, open: false },
  ];
  let at = 0;
  const watch = readerWatch(() => reads[at]);
  for (at = 1; at < reads.length; at++) watch.cycle();
  at = reads.length - 1;
  assert.deepEqual(plain(watch.report(3)), ['c=3 reader rebuilt=1 nodes=44 open=false', 'c=3 moved lines2 width1']);
  const still = readerWatch(() => reads[0]);
  still.cycle();
  assert.deepEqual(plain(still.report(1)), ['c=1 reader rebuilt=0 nodes=40 open=true', 'c=1 moved nothing']);
});

test('a run holds the reader, churns the band and ends with the fast path\'s closing lines in their place', async () => {
  const { makePaths } = soakModule().get('VornaSoak');
  const zoomfast = makePaths(pinchOps().ops).zoomfast;
  const read = () => ({ first: 'A', key: {}, nodes: 9, open: true });
  const { lines } = await runSoak('mode=none,path=zoomfast,pverify=2,tally=1,reader=1,keepstage=1,n=2,every=2', {
    paths: { zoomfast },
    reader: { line: 'reader run ok items=3 nodes=9', read },
    churn: async () => ({ ok: 4, miss: 0 }),
  });
  assert.deepEqual(lines.slice(0, 2), ['soak keepstage ? kept', 'soak reader run ok items=3 nodes=9']);
  assert.ok(lines.some((l) => /^soak c=2 win=.* miss=0 ok=10 gc=null$/.test(l)), lines.join('\n'));
  assert.ok(lines.includes('soak c=2 reader rebuilt=0 nodes=9 open=true'));
  assert.deepEqual(lines.slice(-4), [
    'soak rewindow: lanes\' lines unlike a fresh draw in 0 of 2',
    'soak held 0 bad of 2 checked; fast path 2 of 2',
    'soak pverify 1 of 1 drew the same as from nothing (0 windowed)',
    lines[lines.length - 1],
  ]);
  const none = await runSoak('mode=none,reader=1,n=1');
  assert.equal(none.lines[0], 'soak reader ? none');
});

test('the settings path opens Settings and then Settings at Activity, closing each, and misses what never shows', async () => {
  const { makePaths } = soakModule().get('VornaSoak');
  const cases = [
    { name: 'both show at once', shows: { main: 0, activity: 0 }, want: { ok: 0, miss: 0 }, waited: 0 },
    { name: 'the answer comes after a while', shows: { main: 400, activity: 0 }, want: { ok: 0, miss: 0 }, waited: 400 },
    { name: 'Settings never shows', shows: { main: null, activity: 0 }, want: { ok: 0, miss: 1 }, waited: 3000 },
    { name: 'neither shows', shows: { main: null, activity: null }, want: { ok: 0, miss: 2 }, waited: 6000 },
  ];
  for (const { name, shows, want, waited } of cases) {
    let shownAt = null;
    const { ops, log, state } = pathOps({
      settingsOpen: (section) => {
        log.push('settings ' + (section || 'main'));
        const after = shows[section || 'main'];
        shownAt = after === null ? null : state.ms + after;
        return Promise.resolve(after !== null);
      },
      settingsShown: () => shownAt !== null && state.ms >= shownAt,
      settingsClose: () => { log.push('close'); shownAt = null; },
    });
    assert.deepEqual(plain(await makePaths(ops).settings(1)), want, name);
    assert.deepEqual(log, ['open', 'settings main', 'close', 'settings activity', 'close'], name);
    assert.equal(state.ms, waited, name);
  }
});

test('the openin path opens the first project\'s Open in menu and closes it, a miss without a folder or a menu', async () => {
  const { makePaths } = soakModule().get('VornaSoak');
  const cases = [
    { target: { root: '/p', x: 40, y: 60 }, shown: true, want: null, log: ['open', 'menu /p 40 60', 'frame', 'shut'] },
    { target: { root: '/p', x: 40, y: 60 }, shown: false, want: 'miss', log: ['open', 'menu /p 40 60', 'frame', 'shut'] },
    { target: null, shown: true, want: 'miss', log: ['open'] },
  ];
  for (const { target, shown, want, log: wanted } of cases) {
    const { ops, log } = pathOps({
      openInTarget: () => target,
      openInOpen: (t) => log.push(`menu ${t.root} ${t.x} ${t.y}`),
      openInShown: () => shown,
      openInClose: () => log.push('shut'),
    });
    assert.equal(await makePaths(ops).openin(1), want);
    assert.deepEqual(log, wanted);
  }
});

test('a held scoreboard counts the draws that kept its canvas and says the first three boards unlike a fresh one', () => {
  const { scoreWatch } = soakModule().get('VornaSoak');
  // Canvases by name; a draw from nothing makes a new one.
  const board = { up: true, canvas: 'c0', differences: [null, 'div.scoreb > div.sbh@class', 'a', 'b', 'c'] };
  let made = 0;
  const watch = scoreWatch({
    read: () => ({ up: board.up, canvas: board.canvas }),
    fromNothing: () => { board.canvas = 'fresh' + ++made; return board.differences.shift(); },
  });
  watch.cycle();
  board.canvas = 'c1';
  watch.cycle();
  watch.cycle();
  assert.deepEqual(plain(watch.report(3)), [], 'a board like a fresh one says nothing');
  watch.cycle();
  board.up = false;
  watch.cycle();
  assert.deepEqual(plain(watch.report(5)), [], 'a board not up is not checked');
  board.up = true;
  const said = [6, 7, 8, 9].flatMap((c) => plain(watch.report(c)));
  assert.deepEqual(said, ['sverify c=6 div.scoreb > div.sbh@class', 'sverify c=7 a', 'sverify c=8 b']);
  assert.equal(watch.closing(), 'sverify 1 of 5 boards drew the same as from nothing; canvas kept 3 of 4 draws');
});

test('a run with the scoreboard held says it opened, checks it each report and sums it up before pverify', async () => {
  let canvas = 'c';
  const board = { read: () => ({ up: true, canvas }), fromNothing: () => { canvas = 'd'; return null; } };
  const { lines } = await runSoak('mode=none,score=1,unit=1,path=score,pverify=1,n=2,every=1', { board });
  assert.deepEqual(lines.slice(0, 2), ['soak score open', 'soak unit morph=ok hide=ok score=ok']);
  // The board drawn from nothing is the one the next cycle keeps; the
  // line is cut at 80 characters like every other.
  assert.deepEqual(lines.slice(-3, -1), [
    'soak sverify 2 of 2 boards drew the same as from nothing; canvas kept 2 of 2 dra',
    'soak pverify 2 of 2 drew the same as from nothing (0 windowed)',
  ]);
  const refused = await runSoak('mode=none,score=1,n=1');
  assert.equal(refused.lines[0], 'soak score not allowed');
  assert.ok(!refused.lines.some((l) => l.startsWith('soak sverify')), refused.lines.join('\n'));
});
