// The page start's two-part fetch of the scan document, and the check of
// remembered values at load, with a stubbed bridge.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts, memoryStorage } from '../support/page_scripts.mjs';

const DOC = JSON.stringify({ generated_at: '2026-12-27T10:00:00+05:30', projects: [{ name: 'café', root: '/p', sessions: [] }] });

// The start's part over a bridge whose scan_json answers come from `answers`
// (a function of the call's number); `built` lists the documents drawn.
// Timers the test runs by hand: { fire(ms) } calls those due within ms.
function handTimers() {
  let next = 1;
  const pending = new Map();
  return {
    setTimeout: (fn, ms) => { pending.set(next, { fn, ms }); return next++; },
    clearTimeout: (id) => { pending.delete(id); },
    setInterval: () => 0,
    count: () => pending.size,
    fire(ms) {
      for (const [id, timer] of Array.from(pending)) {
        if (timer.ms <= ms) { pending.delete(id); timer.fn(); }
      }
    },
  };
}

const START = ['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/30-catalog.js', 'vorna.js.d/40-lines.js', 'vorna.js.d/80-tray.js', 'vorna.js.d/90-start.js'];

function startPage({ answers = () => null, storage, timers = handTimers(), globals = {} } = {}) {
  const page = loadPageScripts(START, {
    storage, globals: { setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout, setInterval: timers.setInterval, ...globals },
  });
  page.timers = timers;
  page.start = page.get('VornaStart');
  // The model's build stood in: the documents drawn, in order.
  page.built = [];
  page.set('build', (doc) => { page.built.push(doc); return { SBY: {}, PROJ: [] }; });
  page.set('useData', () => {});
  page.asked = [];
  page.calls = 0;
  page.set('invoke', (name) => {
    page.asked.push(name);
    if (name !== 'scan_json') return Promise.resolve(null);
    page.calls++;
    const answer = answers(page.calls);
    return answer && answer.fail ? Promise.reject(new Error(answer.fail)) : Promise.resolve(answer);
  });
  return page;
}

const bytes = (text) => new TextEncoder().encode(text);

test('a boot payload with its document draws at once, and the same hash again needs no fetch', async () => {
  const page = startPage();
  await page.start.onScanEvent({ hash: 'h1', ok: true, json: DOC });
  await page.start.onScanEvent({ hash: 'h1', ok: true, json: null, fresh: { generated_at: '2026-12-27T11:00:00+05:30' } });
  assert.equal(page.calls, 0);
  assert.equal(page.built.length, 2);
  assert.equal(page.built[1].generated_at, '2026-12-27T11:00:00+05:30', 'fresh members laid over the held document');
  assert.equal(page.get('VornaBase').offset(), 5.5 * 3600000, 'the scan zone comes from generated_at');
});

test('events that queue for one hash cause one fetch, and only the newest draws', async () => {
  const page = startPage({ answers: () => bytes('h2\n' + DOC) });
  await Promise.all([1, 2, 3].map((seq) => page.start.onScanEvent({ seq, hash: 'h2', ok: true })));
  assert.equal(page.calls, 1);
  assert.equal(page.built.length, 1);
  assert.equal(page.get('scanMsg').seq, 3);
});

test('answers as bytes, buffers or arrays of byte numbers decode alike, non-ASCII text included', async () => {
  for (const shape of ['bytes', 'buffer', 'numbers']) {
    const answer = (() => {
      const b = bytes('h3\n' + DOC);
      return shape === 'bytes' ? b : shape === 'buffer' ? b.buffer : Array.from(b);
    })();
    const page = startPage({ answers: () => answer });
    await page.start.onScanEvent({ hash: 'h3', ok: true });
    assert.equal(page.built[0].projects[0].name, 'café', shape);
  }
});

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('a failed fetch draws nothing, records one error and retries once; a retry draws when it succeeds', async () => {
  for (const retrySucceeds of [false, true]) {
    const page = startPage({ answers: (n) => (n === 1 || !retrySucceeds ? { fail: 'gone' } : bytes('h4\n' + DOC)) });
    await page.start.onScanEvent({ hash: 'h4', ok: true });
    assert.equal(page.built.length, 0);
    assert.deepEqual(Array.from(page.window.__errs), ['scan_json: gone']);
    assert.equal(page.timers.count(), 1, 'one retry is pending');
    page.timers.fire(3000);
    for (let i = 0; i < 5; i++) await settle();
    assert.equal(page.calls, 2);
    assert.equal(page.built.length, retrySucceeds ? 1 : 0);
    assert.equal(page.timers.count(), 0, 'a retry is not retried');
  }
});

test('an answer without a hash line is no document', async () => {
  const page = startPage({ answers: (n) => (n === 1 ? bytes('\n{}') : bytes('no newline')) });
  await page.start.onScanEvent({ hash: 'h5', ok: true });
  await page.start.onScanEvent({ hash: 'h6', ok: true }, false, true);
  assert.deepEqual(Array.from(page.window.__errs), ['scan_json: no document', 'scan_json: no document']);
  assert.equal(page.built.length, 0);
});

test('a newer event makes a pending retry do nothing, and retries never stack', async () => {
  let failing = true;
  const page = startPage({ answers: () => (failing ? { fail: 'busy' } : bytes('h8\n' + DOC)) });
  await page.start.onScanEvent({ hash: 'h7', ok: true });
  await page.start.onScanEvent({ hash: 'h7b', ok: true });
  assert.equal(page.timers.count(), 1, 'the second failure replaced the first retry');
  failing = false;
  await page.start.onScanEvent({ hash: 'h8', ok: true });
  const calls = page.calls;
  page.timers.fire(3000);
  for (let i = 0; i < 5; i++) await settle();
  assert.equal(page.calls, calls, 'the older message\'s retry fetched nothing');
  assert.equal(page.get('scanMsg').hash, 'h8');
});

test('remembered values out of their ranges are removed at load', () => {
  const storage = memoryStorage({
    'vorna.popH': '100', 'vorna.sheetW': '400', 'vorna.torn': '{"v":1,"w":500,"h":400}', 'vorna.detW': '"wide"',
  });
  startPage({ storage });
  assert.equal(storage.getItem('vorna.popH'), null);
  assert.equal(storage.getItem('vorna.sheetW'), '400');
  assert.equal(storage.getItem('vorna.torn'), null);
  assert.equal(storage.getItem('vorna.detW'), null);
  const kept = memoryStorage({ 'vorna.torn': '{"v":2,"w":500,"h":400,"x":1,"y":2}' });
  startPage({ storage: kept });
  assert.notEqual(kept.getItem('vorna.torn'), null);
});

test('a document naming a catalog index revision asks for that index', async () => {
  const bridge = { core: { invoke: () => Promise.resolve(null) }, event: { listen: () => Promise.resolve() } };
  const page = startPage({ globals: { __VORNA__: bridge } });
  const doc = JSON.stringify({ generated_at: '2026-12-27T10:00:00+05:30', index_rev: '2:ab', projects: [] });
  await page.start.onScanEvent({ hash: 'h1', ok: true, json: doc });
  assert.ok(page.asked.includes('catalog_index'), page.asked.join());
});

test('a refresh with something hidden asks for the Active aggregate of its scan and hidden revision, and builds from it', async () => {
  const answers = { active_project_scaffolds: () => ({ seq: 9, revision: 4, projects: [{ root: '/w/a', name: 'a', counts: { quiet: 2 } }] }) };
  const bridge = {
    core: { invoke: (name) => (answers[name] ? Promise.resolve(answers[name]()) : Promise.reject(new Error('Command ' + name + ' not found'))) },
    event: { listen: () => Promise.resolve() },
  };
  // The window's module owns whether it is open.
  const page = loadPageScripts([...START.slice(0, 4), 'vorna.js.d/60-popdown-window.js', ...START.slice(4)], {
    globals: { __VORNA__: bridge, setInterval: () => 0 },
  });
  const start = page.get('VornaStart');
  const specs = [];
  const asked = [];
  const realBuild = page.get('build');
  page.set('build', (doc, spec) => { specs.push(spec); return realBuild(doc, spec); });
  const realInvoke = page.get('invoke');
  page.set('invoke', (name, args) => { asked.push(name); return realInvoke(name, args); });
  // The hidden lists as the hides module would hold them.
  const hidden = { revision: 4, sessions: { 'claude:x': { at: 1, project: 'a' } }, projects: {} };
  page.set('HIDDEN', hidden);
  page.get('VornaWindow').setClosed(false);
  const doc = JSON.stringify({ generated_at: '2026-12-27T10:00:00+05:30', metadata: {}, metadata_projects: [{ root: '/w/a', name: 'a', counts: { quiet: 3 } }], projects: [] });
  start.onScan({ seq: 9, ok: true, hash: 'h', json: doc });
  const scaffoldAsks = () => asked.filter((n) => n === 'active_project_scaffolds');
  assert.deepEqual(scaffoldAsks(), ['active_project_scaffolds']);
  for (let i = 0; i < 5; i++) await settle();
  const last = specs[specs.length - 1].activeScaffolds;
  assert.equal(JSON.stringify(last), JSON.stringify([{ root: '/w/a', name: 'a', counts: { quiet: 2 } }]), 'the answer came back into the model');
  assert.equal(start.st.ds.PBY.a.indexedCount, 2, 'the counts are the aggregate\'s, not the scan\'s');
  // The same scan and revision again ask nothing more; a newer hidden revision asks again.
  start.refresh(false);
  assert.equal(scaffoldAsks().length, 1);
  page.set('HIDDEN', { ...hidden, revision: 5 });
  start.refresh(false);
  assert.equal(scaffoldAsks().length, 2);
});

// The parsed document is kept between refreshes of one message; a new
// text or a new fresh record must give the new document.
test('the parsed document is kept for the same text and fresh record, and follows a new one', () => {
  const page = loadPageScripts(START, { globals: { setInterval: () => 0 } });
  const { scanRaw } = page.get('VornaStart');
  const text = JSON.stringify({ generated_at: 'a', index_rev: 1, projects: [{ root: '/p', name: 'p', sessions: [] }] });
  const other = JSON.stringify({ generated_at: 'b', projects: [] });
  const fresh1 = { generated_at: 'f1', index_rev: 2 };
  const first = scanRaw({ json: text, fresh: fresh1 });
  // Each case runs in order, after the ones above it.
  const cases = [
    ['the same text and fresh record', () => scanRaw({ json: text, fresh: fresh1 }) === first, true],
    ['a copy of the same text', () => scanRaw({ json: text.slice(0, 5) + text.slice(5), fresh: fresh1 }) === first, true],
    ['new fresh members', () => scanRaw({ json: text, fresh: { generated_at: 'f2' } }).generated_at, 'f2'],
    ['no fresh record: the document as sent', () => scanRaw({ json: text }).generated_at, 'a'],
    ['the first answer is left as it was', () => first.generated_at + first.index_rev, 'f12'],
    ['a new text', () => scanRaw({ json: other, fresh: null }).generated_at, 'b'],
    ['the first text again', () => scanRaw({ json: text, fresh: fresh1 }).projects[0].root, '/p'],
  ];
  for (const [name, value, want] of cases) assert.equal(value(), want, name);
  assert.equal(scanRaw({ json: '{', fresh: null }).projects.length, 0);
  assert.equal(scanRaw({ json: '{', fresh: null }) === scanRaw({ json: '{', fresh: null }), false, 'a broken text is never kept');
  assert.equal(page.window.__errs.length, 3, 'each broken read is reported');
});

// Every refresh shares the parsed document: no step of it may change the
// document, whatever is laid over it.
test('a refresh over history, hidden marks and the reader leaves the shared document as it came', async () => {
  // The application answers the history's pages from `historyPage`, and
  // nothing else; the rows stand in with the reader's detail open on the
  // session picked, and the hides module by the lists it holds.
  let historyPage = null;
  const bridge = {
    core: { invoke: (name) => Promise.resolve(name === 'history_page' ? historyPage : null) },
    event: { listen: () => Promise.resolve() },
  };
  const page = loadPageScripts([...START.slice(0, 4), 'vorna.js.d/55-lanes.js', 'vorna.js.d/60-popdown-window.js', ...START.slice(4)], {
    globals: {
      __VORNA__: bridge, setInterval: () => 0,
      VornaRows: {
        detailOpen: () => true, listViewOn: () => false, showProjectRow: () => {},
        pick: (key) => { page.get('st').sel = key; },
      },
      VornaNavigation: { setHistoryOpen: () => {} },
    },
  });
  const start = page.get('VornaStart');
  const catalog = page.get('VornaCatalog');
  const lanes = page.get('VornaLanesView');
  const win = page.get('VornaWindow');
  const { st } = start;
  // A page of history read while the window is open, the refreshes after it with the window shut.
  const browse = async (answer, load) => {
    historyPage = answer;
    win.setClosed(false);
    load();
    for (let i = 0; i < 5; i++) await settle();
    win.setClosed(true);
  };
  const session = (key, at, extra = {}) => ({ key, id: key.split(':')[1], tool: 'claude', title: key, last_activity: at, started_at: at, cwd: '/w/' + key, ...extra });
  const doc = {
    generated_at: '2026-12-27T10:00:00+05:30', index_rev: 3, warnings: ['Codex skipped: no such table'],
    metadata: { indexed_from: '2026-11-01T00:00:00Z', dates_pending: 0 }, activity: { start: 1798000000, bucket_seconds: 3600 },
    metadata_projects: [{ root: '/w/a', name: 'a', counts: { quiet: 3, archived: 1 }, last_activity: '2026-12-27T04:00:00Z' }],
    accounts: [{ id: 'x', email: 'x@example.org' }],
    projects: [
      { root: '/w/a', name: 'a', counts: { quiet: 2 }, activity: [[1, 2, 0]], sessions: [session('claude:1', '2026-12-27T04:00:00Z'), session('claude:2', '2026-12-26T04:00:00Z', { archived: true })] },
      { root: '/w/b', name: 'b', sessions: [session('claude:3', '2026-12-25T04:00:00Z')] },
    ],
  };
  const text = JSON.stringify(doc);
  page.set('HIDDEN', { revision: 2, sessions: { 'claude:3': { at: Date.parse('2026-12-26T00:00:00Z'), project: 'b', key: 'claude:3' } }, projects: {} });
  assert.equal(st.closed, true, 'the window starts shut');
  start.onScan({ seq: 1, ok: true, hash: 'h', json: text, fresh: { generated_at: '2026-12-27T11:00:00+05:30' }, good_ms: Date.now() });
  const shared = start.scanRaw(page.get('scanMsg'));
  const before = JSON.stringify(shared);
  page.get('VornaRows').pick('claude:1');
  lanes.setIncludeHidden(true);
  await browse({ projects: [{ root: '/w/a', name: 'a', sessions: [{ key: 'claude:1', id: '1', title: 'older', last_activity: '2026-12-20T04:00:00Z' }, { key: 'claude:9', id: '9', title: 'kept', last_activity: '2026-12-01T04:00:00Z' }] }] },
    () => catalog.projectHistory({ root: '/w/a', name: 'a' }));
  start.refresh(false);
  const seen = [st.ds.raw.history_page, !!page.get('VornaTray').trayData];
  page.get('VornaRows').pick('claude:9');
  await browse({ projects: [] }, () => catalog.historyLoad(null, 'first'));
  start.refresh(false);
  seen.push(st.ds.readerKey);
  lanes.setIncludeHidden(false);
  catalog.historyReset();
  start.refresh(false);
  assert.deepEqual(seen, [true, true, 'claude:9'], 'the history page and the reader\'s session were laid over');
  assert.equal(start.scanRaw(page.get('scanMsg')) === shared, true);
  assert.equal(JSON.stringify(shared), before);
  assert.equal(!!st.ds.PBY.a && !st.ds.raw.history_page, true);
});

// A project's history page shown while the catalog's evidence for that
// project changes is read again, at the page it is on; other changes leave it.
test('a scan that changes the open project history\'s evidence reads its page again', async () => {
  const asked = [];
  const bridge = {
    core: {
      invoke: (name, args) => {
        if (name === 'history_page') asked.push(structuredClone(args));
        return Promise.resolve(name === 'history_page' ? { projects: [{ root: '/w/a', name: 'a', sessions: [] }] } : null);
      },
    },
    event: { listen: () => Promise.resolve() },
  };
  const page = loadPageScripts([...START.slice(0, 4), 'vorna.js.d/55-lanes.js', 'vorna.js.d/60-popdown-window.js', ...START.slice(4)], {
    globals: {
      __VORNA__: bridge, setInterval: () => 0,
      VornaRows: { detailOpen: () => false, listViewOn: () => false, showProjectRow: () => {}, pick: () => {} },
      VornaNavigation: { setHistoryOpen: () => {} },
    },
  });
  const start = page.get('VornaStart');
  const catalog = page.get('VornaCatalog');
  page.get('VornaWindow').setClosed(false);
  const scan = (seq, projects, metadata = {}) => {
    const doc = { generated_at: '2026-12-27T10:00:00+05:30', index_rev: 3, metadata: { dates_pending: 0, ...metadata }, metadata_projects: projects,
      projects: [{ root: '/w/a', name: 'a', sessions: [] }, { root: '/w/b', name: 'b', sessions: [] }] };
    start.onScan({ seq, ok: true, hash: 'h' + seq, json: JSON.stringify(doc), fresh: null, good_ms: Date.now() });
  };
  const a = (quiet) => ({ root: '/w/a', name: 'a', counts: { quiet }, last_activity: '2026-12-27T04:00:00Z' });
  const b = (quiet) => ({ root: '/w/b', name: 'b', counts: { quiet }, last_activity: '2026-12-27T04:00:00Z' });
  scan(1, [a(3), b(1)]);
  catalog.projectHistory({ root: '/w/a', name: 'a' });
  for (let i = 0; i < 5; i++) await settle();
  assert.equal(asked.length, 1, 'the project\'s history was read');
  const cases = [
    ['another project changed', [a(3), b(2)], {}, 0],
    ['the same evidence', [a(3), b(2)], {}, 0],
    ['the project\'s counts changed', [a(4), b(2)], {}, 1],
    ['dates still to read changed', [a(4), b(2)], { dates_pending: 5 }, 1],
  ];
  let seq = 2;
  for (const [what, projects, metadata, reads] of cases) {
    const before = asked.length;
    scan(seq++, projects, metadata);
    for (let i = 0; i < 5; i++) await settle();
    assert.equal(asked.length - before, reads, what);
    for (const args of asked.slice(before)) {
      assert.equal(args.projectRoot, '/w/a', `${what}: the same project`);
      assert.equal(args.cursor, asked[0].cursor, `${what}: the page it is on`);
    }
  }
});
