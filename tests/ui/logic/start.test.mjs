// The page start's two-part fetch of the scan document, and the check of
// remembered values at load, with a stubbed bridge.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts, memoryStorage } from '../support/page_scripts.mjs';

const DOC = JSON.stringify({ generated_at: '2026-12-27T10:00:00+05:30', projects: [{ name: 'café', root: '/p', sessions: [] }] });

// The start's part over a bridge whose scan_json answers come from `answers`
// (a function of the call's number); `built` lists the documents drawn.
// Timers the test runs by hand: { run(ms) } calls those due within ms.
function handTimers() {
  let next = 1;
  const pending = new Map();
  return {
    setTimeout: (fn, ms) => { pending.set(next, { fn, ms }); return next++; },
    clearTimeout: (id) => { pending.delete(id); },
    setInterval: () => 0,
    count: () => pending.size,
    run(ms) {
      for (const [id, timer] of Array.from(pending)) {
        if (timer.ms <= ms) { pending.delete(id); timer.fn(); }
      }
    },
  };
}

function startPage({ answers = () => null, storage, timers = handTimers(), globals = {} } = {}) {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/30-catalog.js', 'vorna.js.d/40-lines.js', 'vorna.js.d/80-tray.js', 'vorna.js.d/90-start.js'], {
    storage, globals: { setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout, setInterval: timers.setInterval, ...globals },
  });
  page.timers = timers;
  page.run(`
    var built = [];
    var calls = 0;
    function build(doc, spec) { built.push(doc); return { SBY: {}, PROJ: [] }; }
    function useData() {}
  `);
  page.set('answerOf', answers);
  page.run(`var asked = [];
  invoke = (name) => {
    asked.push(name);
    if (name !== 'scan_json') return Promise.resolve(null);
    calls++;
    const answer = answerOf(calls);
    return answer && answer.fail ? Promise.reject(new Error(answer.fail)) : Promise.resolve(answer);
  }`);
  return page;
}

const bytes = (text) => new TextEncoder().encode(text);

test('a boot payload with its document draws at once, and the same hash again needs no fetch', async () => {
  const page = startPage();
  await page.run(`onScanEvent({ hash: 'h1', ok: true, json: ${JSON.stringify(DOC)} })`);
  await page.run(`onScanEvent({ hash: 'h1', ok: true, json: null, fresh: { generated_at: '2026-12-27T11:00:00+05:30' } })`);
  assert.equal(page.run('calls'), 0);
  assert.equal(page.run('built.length'), 2);
  assert.equal(page.run('built[1].generated_at'), '2026-12-27T11:00:00+05:30', 'fresh members laid over the held document');
  assert.equal(page.run('VornaBase.offset()'), 5.5 * 3600000, 'the scan zone comes from generated_at');
});

test('events that queue for one hash cause one fetch, and only the newest draws', async () => {
  const page = startPage({ answers: () => bytes('h2\n' + DOC) });
  await Promise.all([1, 2, 3].map((seq) => page.run(`onScanEvent({ seq: ${seq}, hash: 'h2', ok: true })`)));
  assert.equal(page.run('calls'), 1);
  assert.equal(page.run('built.length'), 1);
  assert.equal(page.run('scanMsg.seq'), 3);
});

test('answers as bytes, buffers or arrays of byte numbers decode alike, non-ASCII text included', async () => {
  for (const shape of ['bytes', 'buffer', 'numbers']) {
    const answer = (() => {
      const b = bytes('h3\n' + DOC);
      return shape === 'bytes' ? b : shape === 'buffer' ? b.buffer : Array.from(b);
    })();
    const page = startPage({ answers: () => answer });
    await page.run(`onScanEvent({ hash: 'h3', ok: true })`);
    assert.equal(page.run('built[0].projects[0].name'), 'café', shape);
  }
});

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('a failed fetch draws nothing, records one error and retries once; a retry draws when it succeeds', async () => {
  for (const retrySucceeds of [false, true]) {
    const page = startPage({ answers: (n) => (n === 1 || !retrySucceeds ? { fail: 'gone' } : bytes('h4\n' + DOC)) });
    await page.run(`onScanEvent({ hash: 'h4', ok: true })`);
    assert.equal(page.run('built.length'), 0);
    assert.deepEqual(Array.from(page.window.__errs), ['scan_json: gone']);
    assert.equal(page.timers.count(), 1, 'one retry is pending');
    page.timers.run(3000);
    for (let i = 0; i < 5; i++) await settle();
    assert.equal(page.run('calls'), 2);
    assert.equal(page.run('built.length'), retrySucceeds ? 1 : 0);
    assert.equal(page.timers.count(), 0, 'a retry is not retried');
  }
});

test('an answer without a hash line is no document', async () => {
  const page = startPage({ answers: (n) => (n === 1 ? bytes('\n{}') : bytes('no newline')) });
  await page.run(`onScanEvent({ hash: 'h5', ok: true })`);
  await page.run(`onScanEvent({ hash: 'h6', ok: true }, false, true)`);
  assert.deepEqual(Array.from(page.window.__errs), ['scan_json: no document', 'scan_json: no document']);
  assert.equal(page.run('built.length'), 0);
});

test('a newer event makes a pending retry do nothing, and retries never stack', async () => {
  let failing = true;
  const page = startPage({ answers: () => (failing ? { fail: 'busy' } : bytes('h8\n' + DOC)) });
  await page.run(`onScanEvent({ hash: 'h7', ok: true })`);
  await page.run(`onScanEvent({ hash: 'h7b', ok: true })`);
  assert.equal(page.timers.count(), 1, 'the second failure replaced the first retry');
  failing = false;
  await page.run(`onScanEvent({ hash: 'h8', ok: true })`);
  const calls = page.run('calls');
  page.timers.run(3000);
  for (let i = 0; i < 5; i++) await settle();
  assert.equal(page.run('calls'), calls, 'the older message\'s retry fetched nothing');
  assert.equal(page.run('scanMsg.hash'), 'h8');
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
  await page.run(`onScanEvent({ hash: 'h1', ok: true, json: ${JSON.stringify(doc)} })`);
  assert.ok(page.run("asked.includes('catalog_index')"), page.run('asked.join()'));
});

test('a refresh with something hidden asks for the Active aggregate of its scan and hidden revision, and builds from it', async () => {
  const answers = { active_project_scaffolds: () => ({ seq: 9, revision: 4, projects: [{ root: '/w/a', name: 'a', counts: { quiet: 2 } }] }) };
  const bridge = {
    core: { invoke: (name) => (answers[name] ? Promise.resolve(answers[name]()) : Promise.reject(new Error('Command ' + name + ' not found'))) },
    event: { listen: () => Promise.resolve() },
  };
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/30-catalog.js', 'vorna.js.d/40-lines.js', 'vorna.js.d/80-tray.js', 'vorna.js.d/90-start.js'], {
    globals: { __VORNA__: bridge, setInterval: () => 0 },
  });
  page.run(`var specs = [];
    var asked = [];
    const realBuild = build;
    build = (doc, spec) => { specs.push(spec); return realBuild(doc, spec); };
    const realInvoke = invoke;
    invoke = (name, args) => { asked.push(name); return realInvoke(name, args); };
    var HIDDEN = { revision: 4, sessions: { 'claude:x': { at: 1, project: 'a' } }, projects: {} };
    st.closed = false;`);
  const doc = JSON.stringify({ generated_at: '2026-12-27T10:00:00+05:30', metadata: {}, metadata_projects: [{ root: '/w/a', name: 'a', counts: { quiet: 3 } }], projects: [] });
  page.run(`onScan({ seq: 9, ok: true, hash: 'h', json: ${JSON.stringify(doc)} })`);
  assert.deepEqual(Array.from(page.run("asked.filter((n) => n === 'active_project_scaffolds')")), ['active_project_scaffolds']);
  for (let i = 0; i < 5; i++) await settle();
  const last = page.run('specs[specs.length - 1].activeScaffolds');
  assert.equal(JSON.stringify(last), JSON.stringify([{ root: '/w/a', name: 'a', counts: { quiet: 2 } }]), 'the answer came back into the model');
  assert.equal(page.run("st.ds.PBY.a.indexedCount"), 2, 'the counts are the aggregate\'s, not the scan\'s');
  // The same scan and revision again ask nothing more; a newer hidden revision asks again.
  page.run('refresh(false)');
  assert.equal(page.run("asked.filter((n) => n === 'active_project_scaffolds').length"), 1);
  page.run("HIDDEN = { ...HIDDEN, revision: 5 }; refresh(false)");
  assert.equal(page.run("asked.filter((n) => n === 'active_project_scaffolds').length"), 2);
});

// The parsed document is kept between refreshes of one message; a new
// text or a new fresh record must give the new document.
test('the parsed document is kept for the same text and fresh record, and follows a new one', () => {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/30-catalog.js', 'vorna.js.d/40-lines.js', 'vorna.js.d/80-tray.js', 'vorna.js.d/90-start.js'], {
    globals: { setInterval: () => 0 },
  });
  const text = JSON.stringify({ generated_at: 'a', index_rev: 1, projects: [{ root: '/p', name: 'p', sessions: [] }] });
  const other = JSON.stringify({ generated_at: 'b', projects: [] });
  page.set('text', text);
  page.set('other', other);
  page.run(`var fresh1 = { generated_at: 'f1', index_rev: 2 };
    var first = VornaStart.scanRaw({ json: text, fresh: fresh1 });`);
  const cases = [
    ['the same text and fresh record', 'VornaStart.scanRaw({ json: text, fresh: fresh1 }) === first', true],
    ['a copy of the same text', "VornaStart.scanRaw({ json: text.slice(0, 5) + text.slice(5), fresh: fresh1 }) === first", true],
    ['new fresh members', "VornaStart.scanRaw({ json: text, fresh: { generated_at: 'f2' } }).generated_at", 'f2'],
    ['no fresh record: the document as sent', 'VornaStart.scanRaw({ json: text }).generated_at', 'a'],
    ['the first answer is left as it was', 'first.generated_at + first.index_rev', 'f12'],
    ['a new text', 'VornaStart.scanRaw({ json: other, fresh: null }).generated_at', 'b'],
    ['the first text again', "VornaStart.scanRaw({ json: text, fresh: fresh1 }).projects[0].root", '/p'],
  ];
  for (const [name, expr, want] of cases) assert.equal(page.run(expr), want, name);
  assert.equal(page.run("VornaStart.scanRaw({ json: '{', fresh: null }).projects.length"), 0);
  assert.equal(page.run("VornaStart.scanRaw({ json: '{', fresh: null }) === VornaStart.scanRaw({ json: '{', fresh: null })"), false, 'a broken text is never kept');
  assert.equal(page.run('window.__errs.length'), 3, 'each broken read is reported');
});

// Every refresh shares the parsed document: no step of it may change the
// document, whatever is laid over it.
test('a refresh over history, hidden marks and the reader leaves the shared document as it came', () => {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/30-catalog.js', 'vorna.js.d/40-lines.js', 'vorna.js.d/80-tray.js', 'vorna.js.d/90-start.js'], {
    globals: { setInterval: () => 0 },
  });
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
  page.set('text', text);
  page.run(`var HIDDEN = { revision: 2, sessions: { 'claude:3': { at: Date.parse('2026-12-26T00:00:00Z'), project: 'b', key: 'claude:3' } }, projects: {} };
    var VornaRows = { detailOpen: () => true, listViewOn: () => false };
    st.closed = true;
    onScan({ seq: 1, ok: true, hash: 'h', json: text, fresh: { generated_at: '2026-12-27T11:00:00+05:30' }, good_ms: Date.now() });
    var shared = VornaStart.scanRaw(scanMsg);`);
  const before = page.run('JSON.stringify(shared)');
  page.run(`st.sel = 'claude:1';
    st.includeHidden = true;
    HISTORY.page = { projects: [{ root: '/w/a', name: 'a', sessions: [{ key: 'claude:1', id: '1', title: 'older', last_activity: '2026-12-20T04:00:00Z' }, { key: 'claude:9', id: '9', title: 'kept', last_activity: '2026-12-01T04:00:00Z' }] }] };
    HISTORY.projectRoot = '/w/a';
    HISTORY.root = '/w/a';
    refresh(false);
    var seen = [st.ds.raw.history_page, !!VornaTray.trayData];
    st.sel = 'claude:9';
    HISTORY.page = { projects: [] };
    refresh(false);
    seen.push(st.ds.readerKey);
    st.includeHidden = false;
    HISTORY.page = null;
    refresh(false);`);
  assert.deepEqual(Array.from(page.run('seen')), [true, true, 'claude:9'], 'the history page and the reader\'s session were laid over');
  assert.equal(page.run('VornaStart.scanRaw(scanMsg) === shared'), true);
  assert.equal(page.run('JSON.stringify(shared)'), before);
  assert.equal(page.run("!!st.ds.PBY.a && !st.ds.raw.history_page"), true);
});
