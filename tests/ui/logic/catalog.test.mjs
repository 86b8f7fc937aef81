// The catalog on the page: the light index and its patches, whole rows by
// key, and history pages, against a stubbed bridge.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

// A page whose bridge answers from handlers (name -> function(args)); every
// call is recorded. Timers are in the test's hands: page.tick() runs them.
// page.catalog is the catalog's namespace, page.INDEX and page.HISTORY the
// state it owns; page.refreshes counts the page's rebuilds.
function catalogPage(handlers = {}) {
  const calls = [];
  const timers = new Map();
  let timerId = 0;
  const bridge = {
    core: {
      invoke(name, args) {
        calls.push({ name, args: structuredClone(args) });
        const handler = handlers[name];
        if (!handler) return Promise.reject(new Error('Command ' + name + ' not found'));
        try {
          return Promise.resolve(handler(args));
        } catch (error) {
          return Promise.reject(error);
        }
      },
    },
    event: { listen: () => Promise.resolve() },
  };
  // With the time view and the rows, which own the state a project's history opens.
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/30-catalog.js', 'vorna.js.d/58-navigation.js',
    'vorna.js.d/66-rows.js'], {
    globals: {
      __VORNA__: bridge,
      setTimeout: (fn, ms) => { timers.set(++timerId, { fn, ms }); return timerId; },
      clearTimeout: (id) => { timers.delete(id); },
      refresh: () => { page.refreshes++; },
    },
  });
  page.refreshes = 0;
  page.catalog = page.get('VornaCatalog');
  page.INDEX = page.get('INDEX');
  page.HISTORY = page.get('HISTORY');
  // The page state the catalog reads, stood in; the test keeps the record.
  page.state = (value) => { page.context.st = value; return value; };
  page.calls = calls;
  page.named = (name) => calls.filter((call) => call.name === name);
  page.waiting = () => timers.size;
  // Runs the timers due now; answers their delays.
  page.tick = () => {
    const due = [...timers.values()];
    timers.clear();
    for (const timer of due) timer.fn();
    return due.map((timer) => timer.ms);
  };
  return page;
}

// A value out of the page's realm, comparable by structure.
const plain = (value) => structuredClone(value);

const settle = async () => { for (let i = 0; i < 6; i++) await new Promise((resolve) => setImmediate(resolve)); };

// A deferred answer: the test decides when the bridge answers.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => { resolve = yes; reject = no; });
  return { promise, resolve, reject };
}

// --- an index made from a catalog: key -> {tool, id, root, t, s, st, f, account, lid, par, sub, rk} ---

function indexOf(rows, extra = {}) {
  const sorted = [...rows].sort((a, b) => ((a.tool + ':' + a.id) < (b.tool + ':' + b.id) ? -1 : 1));
  const roots = [];
  const accounts = [];
  const tools = [];
  const at = (list, value) => { let i = list.indexOf(value); if (i < 0) { i = list.length; list.push(value); } return i; };
  const ix = { rev: 'r', roots, accounts, tools, ids: [], p: [], tl: [], t: [], s: [], st: [], f: [], a: [], lid: [], par: [], sub: [], rk: [], ...extra };
  sorted.forEach((row, i) => {
    ix.ids.push(row.id);
    ix.p.push(at(roots, row.root));
    ix.tl.push(at(tools, row.tool));
    ix.t.push(row.t || 0);
    ix.s.push(row.s || 0);
    ix.st.push(row.st || 0);
    ix.f.push(row.f || 0);
    ix.a.push(row.account == null ? -1 : at(accounts, row.account));
    if (row.lid != null) ix.lid.push([i, row.lid]);
    if (row.par != null) ix.par.push([i, row.par]);
    if (row.sub != null) ix.sub.push([i, row.sub]);
    if (row.rk != null) ix.rk.push([i, row.rk]);
  });
  return ix;
}

// What the page holds, comparable: per root, each session's key, state and fields.
function held(page) {
  return Array.from(page.INDEX.byRoot, ([root, list]) => [root, Array.from(list, (s) =>
    [s.key, s.st, s.why, s.sub, s.t, s.started, s.arch, s.surface, s.account, s.lid, s.par, s.subagents, s.root])]).sort();
}

test('a whole index becomes one light session per row, read from positions, flags and sparse pairs', () => {
  const page = catalogPage();
  const { catalog, INDEX } = page;
  catalog.indexAdopt({
    rev: 'r1', roots: ['/w/a', '/w/b'], accounts: ['acct-1/org'], tools: ['claude', 'codex'],
    ids: ['c1', 'c2', 'c3', 'c4', 'c5', 'x1'], p: [0, 0, 1, 1, 1, 0], tl: [0, 0, 0, 0, 0, 1],
    t: [1700000000, 0, 1700000100, 1700000200, 1700000300, 1700000400], s: [1699990000, 1699990001, 0, 0, 0, 0],
    st: [1, 2, 4, 4, 9, 3], f: [2 | 8, 1, 16 | 64, 16, 32, 0], a: [0, -1, 0, 0, 0, 0],
    lid: [[0, 'L0']], par: [[1, 'c1']], sub: [[0, 3]], rk: [[2, 'unread'], [3, 'permission']],
  });
  const s = (key) => plain(INDEX.byKey.get(key));
  assert.equal(INDEX.rev, 'r1');
  assert.deepEqual(plain(catalog.indexSessions('/w/a').map((s) => s.key)), ['claude:c1', 'claude:c2', 'codex:x1']);
  const c1 = s('claude:c1');
  assert.deepEqual(
    [c1.st, c1.surface, c1.auto, c1.account, c1.t, c1.started, c1.lid, c1.subagents, c1.light, c1.a, c1.title, c1.raw, c1.live],
    ['ask', 'desktop', true, 'acct-1/org', 1700000000000, 1699990000000, 'L0', 3, true, Infinity, '', null, null],
  );
  const c2 = s('claude:c2');
  assert.deepEqual([c2.st, c2.why, c2.sub, c2.arch, c2.t, c2.par, c2.account, c2.surface], ['left', 'a next step was suggested', 'next', true, null, 'c1', null, 'cli']);
  assert.deepEqual([s('claude:c3').st, s('claude:c3').why, s('claude:c3').purged], ['left', 'unread reply', 'claude-cleanup']);
  assert.deepEqual([s('claude:c4').st, s('claude:c4').purged], ['ask', 'gone']);
  assert.deepEqual([s('claude:c5').st, s('claude:c5').why, s('claude:c5').gone], ['left', '', true]);
  assert.deepEqual([s('codex:x1').tool, s('codex:x1').st], ['codex', 'left']);

  // Without tools the Codex flag names the product; a state 4 row without a kind is left with no words.
  catalog.indexAdopt({ rev: 'r2', roots: ['/w'], accounts: [], ids: ['a', 'b'], p: [0, 0], t: [0, 0], s: [0, 0], st: [4, 0], f: [4, 0], a: [-1, -1] });
  assert.deepEqual(plain(catalog.indexSessions('/w').map((s) => [s.key, s.st, s.why])), [['codex:a', 'left', ''], ['claude:b', 'left', '']]);
});

// A small seeded generator, so a failing sequence can be replayed.
function random(seed) {
  let x = seed >>> 0;
  return () => { x = (x * 1664525 + 1013904223) >>> 0; return x / 2 ** 32; };
}

test('patched indexes equal whole reads of the same revision and keep unchanged records', () => {
  for (let seed = 1; seed <= 25; seed++) {
    const rnd = random(seed);
    const pick = (n) => Math.floor(rnd() * n);
    const roots = ['/p/a', '/p/b', '/p/c'];
    const make = (id) => ({ tool: pick(3) ? 'claude' : 'codex', id, root: roots[pick(3)], t: 1700000000 + pick(1000), st: pick(6), f: pick(64), account: pick(2) ? 'acct' : null, rk: pick(2) ? 'error' : null });
    let catalog = new Map();
    for (let i = 0; i < 30; i++) { const row = make('s' + pick(100)); catalog.set(row.tool + ':' + row.id, row); }
    const patched = catalogPage();
    patched.catalog.indexAdopt(indexOf([...catalog.values()], { rev: 'v0' }));
    for (let step = 1; step <= 4; step++) {
      const next = new Map(catalog);
      const changed = [];
      const gone = [];
      for (const key of [...next.keys()]) if (rnd() < 0.15) { next.delete(key); gone.push(key); }
      for (let i = 0; i < 6; i++) {
        const row = make('s' + pick(100));
        const key = row.tool + ':' + row.id;
        next.set(key, row);
        changed.push(key);
      }
      const unchanged = [...next.keys()].filter((key) => !changed.includes(key));
      const before = new Map(unchanged.map((key) => [key, patched.INDEX.byKey.get(key)]));
      patched.catalog.indexPatch(indexOf(changed.map((key) => next.get(key)), { rev: 'v' + step, base: 'v' + (step - 1), gone: gone.filter((key) => !next.has(key)) }));
      const whole = catalogPage();
      whole.catalog.indexAdopt(indexOf([...next.values()], { rev: 'v' + step }));
      assert.deepEqual(held(patched), held(whole), `seed ${seed}, step ${step}`);
      assert.equal(patched.INDEX.rev, 'v' + step);
      for (const [key, record] of before) assert.equal(patched.INDEX.byKey.get(key), record, `${key} kept its record`);
      catalog = next;
    }
  }
});

test('a changed row held whole keeps its title and is asked for again at once; a gone key leaves the cache', async () => {
  const page = catalogPage({ catalog_rows: () => ({ rows: [] }) });
  const { catalog, INDEX } = page;
  catalog.indexAdopt(indexOf([{ tool: 'claude', id: 'a', root: '/r' }, { tool: 'claude', id: 'b', root: '/r' }], { rev: 'v1' }));
  catalog.fullArrived([{ key: 'claude:a', title: 'Old title' }, { key: 'claude:b', title: '' }], ['claude:a', 'claude:b']);
  assert.deepEqual(plain(catalog.indexSessions('/r').map((s) => s.title)), ['Old title', 'untitled session']);
  catalog.indexPatch(indexOf([{ tool: 'claude', id: 'a', root: '/r', st: 1 }], { rev: 'v2', base: 'v1', gone: ['claude:b'] }));
  const a = INDEX.byKey.get('claude:a');
  assert.deepEqual([a.title, a.raw.title, a.st], ['Old title', 'Old title', 'ask']);
  assert.deepEqual(page.named('catalog_rows').map((call) => call.args.keys), [['claude:a']]);
  assert.equal(catalog.FULL.has('claude:b') || INDEX.byKey.has('claude:b'), false);
  await settle();
  // The catalog no longer answers for it: it is held as missing, not asked again.
  catalog.wantFull(['claude:a']);
  assert.equal(page.named('catalog_rows').length, 1);
  assert.equal(catalog.FULL.get('claude:a'), null);
});

test('a history page\'s rows give their light sessions titles; the same row again changes nothing', async () => {
  const page = catalogPage({ history_page: pagedHistory({ projects: [{ root: '/r', name: 'r', sessions: [{ key: 'claude:a', title: 'Fix it', cwd: '/r' }] }] }) });
  const { catalog, INDEX } = page;
  catalog.indexAdopt(indexOf([{ tool: 'claude', id: 'a', root: '/r' }, { tool: 'claude', id: 'b', root: '/r' }], { rev: 'v1' }));
  catalog.historyLoad(null, 'first');
  await settle();
  assert.deepEqual([INDEX.byKey.get('claude:a').title, INDEX.byKey.get('claude:a').raw.cwd, catalog.FULL.get('claude:a').title], ['Fix it', '/r', 'Fix it']);
  const serial = INDEX.touchSerial;
  catalog.fullArrived([{ key: 'claude:a', title: 'Fix it', cwd: '/r' }], []);
  assert.equal(INDEX.touchSerial, serial, 'the same row');
  catalog.fullArrived([{ key: 'claude:a', title: 'Fix it', cwd: '/r/app' }], []);
  assert.deepEqual([INDEX.touchSerial, INDEX.byKey.get('claude:a').raw.cwd], [serial + 1, '/r/app']);
});

test('the index is asked for once per new revision; changes for another base and refusals are dropped', async () => {
  let answer = null;
  const page = catalogPage({ catalog_index: () => answer() });
  const { catalog, INDEX } = page;
  const whole = indexOf([{ tool: 'claude', id: 'a', root: '/r' }], { rev: 'v1' });
  let gate = deferred();
  answer = () => gate.promise;
  catalog.indexWanted({ index_rev: 'v1' });
  catalog.indexWanted({ index_rev: 'v1' });
  assert.deepEqual(page.named('catalog_index').map((call) => call.args), [{ since: null }]);
  gate.resolve(JSON.stringify(whole));
  await settle();
  assert.equal(INDEX.rev, 'v1');
  assert.equal(page.refreshes, 1);
  catalog.indexWanted({ index_rev: 'v1' });
  catalog.indexWanted({});
  assert.equal(page.named('catalog_index').length, 1);

  // A change for a base the page does not hold, and text that is not JSON, are dropped; the next build asks again.
  for (const text of [JSON.stringify(indexOf([{ tool: 'claude', id: 'z', root: '/r' }], { rev: 'v3', base: 'v2' })), '{not json']) {
    answer = () => text;
    catalog.indexWanted({ index_rev: 'v3' });
    await settle();
    assert.equal(INDEX.rev, 'v1');
    assert.equal(INDEX.byKey.has('claude:z'), false);
  }
  assert.deepEqual(page.named('catalog_index').slice(1).map((call) => call.args), [{ since: 'v1' }, { since: 'v1' }]);

  // A refused call waits three seconds before asking again.
  answer = () => { throw new Error('Command catalog_index not found'); };
  catalog.indexWanted({ index_rev: 'v3' });
  await settle();
  catalog.indexWanted({ index_rev: 'v3' });
  assert.equal(page.named('catalog_index').length, 4);
  // Three seconds on by the page's clock.
  const clock = page.get('Date');
  const now = clock.now;
  clock.now = () => now.call(clock) + 3001;
  answer = () => JSON.stringify(indexOf([{ tool: 'claude', id: 'z', root: '/r' }], { rev: 'v3', base: 'v1' }));
  catalog.indexWanted({ index_rev: 'v3' });
  await settle();
  assert.equal(INDEX.rev, 'v3');
  assert.deepEqual(plain(catalog.indexSessions('/r').map((s) => s.key)), ['claude:a', 'claude:z']);

  // The page's refresh names the revision alone.
  catalog.indexWanted('v3');
  catalog.indexWanted(null);
  catalog.indexWanted('v4');
  assert.deepEqual(page.named('catalog_index').slice(5).map((call) => call.args), [{ since: 'v3' }]);
});

test('whole rows are asked in batches of 256, each key once, and the cache keeps the newest 2048', async () => {
  const gates = [];
  const page = catalogPage({ catalog_rows: (args) => { const gate = deferred(); gates.push({ keys: [...args.keys], gate }); return gate.promise; } });
  const { catalog } = page;
  const keys = Array.from({ length: 1100 }, (_, i) => 'claude:k' + String(i).padStart(4, '0'));
  catalog.wantFull(keys);
  // One batch out, the rest waiting up to 1024 keys; noting them again adds nothing.
  assert.equal(gates.length, 1);
  assert.equal(gates[0].keys.length, 256);
  assert.equal(catalog.FULL_WANT.length, 1024 - 256);
  catalog.wantFull(keys.slice(0, 300));
  assert.equal(catalog.FULL_WANT.length, 1024 - 256);
  assert.equal(gates.length, 1);

  // A refused batch is ignored and the next one goes out.
  gates[0].gate.reject(new Error('Command catalog_rows not found'));
  await settle();
  assert.equal(gates.length, 2);
  assert.deepEqual(gates[1].keys, keys.slice(256, 512));
  gates[1].gate.resolve({ rows: gates[1].keys.slice(1).map((key) => ({ key, title: 'T ' + key })) });
  await settle();
  assert.equal(catalog.FULL.get(keys[256]), null);
  assert.equal(catalog.FULL.get(keys[257]).title, 'T ' + keys[257]);
  assert.deepEqual(gates[2].keys, keys.slice(512, 768));
  catalog.wantFull([keys[256], keys[257]]);
  assert.equal(catalog.FULL_WANT.length, 256);

  // Past 2048 rows the oldest goes, and its light session loses its title.
  const other = catalogPage();
  const { catalog: otherCatalog, INDEX: otherIndex } = other;
  otherCatalog.indexAdopt(indexOf([{ tool: 'claude', id: 'first', root: '/r' }], { rev: 'v1' }));
  otherCatalog.fullArrived([{ key: 'claude:first', title: 'First' }], []);
  assert.equal(otherIndex.byKey.get('claude:first').title, 'First');
  otherCatalog.fullArrived(Array.from({ length: 2048 }, (_, i) => ({ key: 'claude:n' + i, title: 'n' })), []);
  assert.equal(otherCatalog.FULL.size, 2048);
  assert.equal(otherCatalog.FULL.has('claude:first'), false);
  assert.deepEqual([otherIndex.byKey.get('claude:first').title, otherIndex.byKey.get('claude:first').raw], ['', null]);
  // A row that arrives again is the newest.
  otherCatalog.fullArrived([{ key: 'claude:n0', title: 'again' }], []);
  otherCatalog.fullArrived([{ key: 'claude:extra', title: 'x' }], []);
  assert.equal(otherCatalog.FULL.has('claude:n0') && !otherCatalog.FULL.has('claude:n1'), true);
});

test('the Active aggregate is asked once per scan and hidden revision, and only while something is hidden', async () => {
  let answer = (args) => ({ seq: 7, revision: 3, projects: [{ root: '/w/a', name: 'a', counts: { quiet: 2 } }] });
  const page = catalogPage({ active_project_scaffolds: (args) => answer(args) });
  const { catalog } = page;
  const st = page.state({ closed: false, includeHidden: false });
  const doc = { metadata: {}, metadata_projects: [] };
  const hidden = { revision: 3, sessions: { 'claude:x': { at: 1 } }, projects: {} };
  const ask = (msg, lists) => plain(catalog.activeScaffoldsFor(doc, msg, lists));

  // No tag: nothing hidden, the "All" view, a closed window, or no integer seq.
  assert.equal(ask({ seq: 7 }, { revision: 3, sessions: {}, projects: {} }), null);
  st.includeHidden = true;
  assert.equal(ask({ seq: 7 }, hidden), null);
  st.includeHidden = false;
  st.closed = true;
  assert.equal(ask({ seq: 7 }, hidden), null);
  st.closed = false;
  assert.equal(ask({ seq: '7' }, hidden), null);
  assert.equal(page.named('active_project_scaffolds').length, 0);

  assert.equal(ask({ seq: 7 }, hidden), null);
  assert.equal(ask({ seq: 7 }, hidden), null);
  assert.equal(page.named('active_project_scaffolds').length, 1);
  await settle();
  assert.equal(page.refreshes, 1);
  assert.deepEqual(ask({ seq: 7 }, hidden), [{ root: '/w/a', name: 'a', counts: { quiet: 2 } }]);

  // An answer for another scan is not taken, and no new request goes for three seconds.
  assert.equal(ask({ seq: 8 }, hidden), null);
  await settle();
  assert.equal([catalog.activeIndex.ready, catalog.activeIndex.retryAt > page.get('Date').now()].join(), '7/3,true');
  assert.equal(ask({ seq: 8 }, hidden), null);
  assert.equal(page.named('active_project_scaffolds').length, 2);
  answer = () => ({ seq: 8, revision: 4, projects: [] });
  assert.equal(ask({ seq: 8 }, { ...hidden, revision: 4 }), null);
  await settle();
  assert.deepEqual(ask({ seq: 8 }, { ...hidden, revision: 4 }), []);
  assert.equal(page.named('active_project_scaffolds').length, 3);
});

// A history_page stand-in over 10 pages of one session each; cursor "c<n>" is page n.
function pagedHistory(extra = {}) {
  return (args) => {
    const n = args.cursor == null ? 0 : Number(String(args.cursor).slice(1));
    return {
      revision: 4, total: 10, next_cursor: n < 9 ? 'c' + (n + 1) : null,
      coverage: { complete: false, older_exhausted: false, window_evicted: false, sources_unavailable: false },
      projects: [{ root: '/r', name: 'r', sessions: [{ key: 'claude:s' + n }] }],
      ...extra,
    };
  };
}

const shownKeys = (page) => plain(page.HISTORY.page.projects.flatMap((p) => p.sessions.map((s) => s.key)));

test('history pages: next then prev shows the first page again, two adjacent pages held, the way back capped at 64', async () => {
  const page = catalogPage({ history_page: pagedHistory() });
  const { catalog, HISTORY } = page;
  const cursors = () => plain([HISTORY.cursor, HISTORY.cursors, HISTORY.pages.map((p) => p.cursor)]);
  catalog.historyLoad(null, 'first');
  await settle();
  assert.deepEqual(page.named('history_page')[0].args, { query: null, cursor: null, roots: [], projectRoot: null, openOnly: false, visibility: 'active' });
  assert.deepEqual(shownKeys(page), ['claude:s0']);
  catalog.historyAction('next');
  await settle();
  assert.deepEqual(shownKeys(page), ['claude:s0', 'claude:s1']);
  assert.deepEqual(cursors(), ['c1', [null], [null, 'c1']]);
  catalog.historyAction('prev');
  await settle();
  assert.deepEqual(shownKeys(page), ['claude:s0', 'claude:s1']);
  assert.deepEqual(cursors(), [null, [], [null, 'c1']]);
  // A refresh replaces the current page.
  catalog.historyLoad(null, 'refresh');
  await settle();
  assert.deepEqual(plain(HISTORY.pages.map((p) => p.cursor)), [null]);
  assert.deepEqual(shownKeys(page), ['claude:s0']);

  const long = catalogPage({ history_page: (args) => ({ revision: 4, total: 1, next_cursor: 'c' + (Number(String(args.cursor || 'c0').slice(1)) + 1), projects: [] }) });
  long.catalog.historyLoad(null, 'first');
  await settle();
  for (let i = 0; i < 70; i++) {
    long.catalog.historyAction('next');
    await settle();
  }
  assert.equal(long.HISTORY.cursors.length, 64);
  assert.deepEqual([long.HISTORY.cursors[0], long.HISTORY.cursors[63], long.HISTORY.cursor], ['c6', 'c69', 'c70']);
});

test('history answers of an older generation are dropped, and one load waits while another is out', async () => {
  const gates = [];
  const page = catalogPage({ history_page: (args) => { const gate = deferred(); gates.push({ args, gate }); return gate.promise; } });
  const { catalog, HISTORY } = page;
  catalog.historySearch('alpha');
  assert.equal(HISTORY.busy, true);
  assert.deepEqual(page.tick(), [180]);
  assert.equal(gates.length, 1);
  // A new search while the first is out: the first answer is dropped, the second waits its turn.
  catalog.historySearch('beta');
  page.tick();
  assert.equal(gates.length, 1);
  gates[0].gate.resolve(pagedHistory({ projects: [{ root: '/r', name: 'r', sessions: [{ key: 'claude:old' }] }] })(gates[0].args));
  await settle();
  assert.equal(HISTORY.page, null);
  assert.equal(gates.length, 1 + 1);
  assert.equal(gates[1].args.query, 'beta');
  gates[1].gate.resolve(pagedHistory()(gates[1].args));
  await settle();
  assert.deepEqual(shownKeys(page), ['claude:s0']);
  assert.equal(HISTORY.busy, false);

  // An empty search goes back to the scan without reading.
  catalog.historySearch('   ');
  assert.deepEqual([HISTORY.page, HISTORY.busy, page.waiting()], [null, false, 0]);
});

test('the search names the roots of matching projects, and a hidden-lists change fails with the visibility message', async () => {
  const page = catalogPage({ history_page: pagedHistory({ revision: 5 }) });
  const { catalog, HISTORY } = page;
  const st = page.state({ closed: false, ds: { PROJ: [{ root: '/w/Alpha', name: 'Alpha app' }, { root: '/w/beta', name: 'Beta' }] } });
  page.set('HIDDEN', { revision: 4, sessions: {}, projects: {} });
  // The person's own names match whatever their case, as the scan's do.
  page.get('VornaHooks').register('MINE', { on: true, doc: { projects: { '/w/own': { name: 'My Alpha' }, '/w/Alpha': { name: 'alpha again' } } } });
  catalog.historySearch(' ALPHA ');
  page.tick();
  await settle();
  assert.deepEqual(page.named('history_page')[0].args.roots, ['/w/own', '/w/Alpha']);
  assert.equal(page.named('history_page')[0].args.query, 'ALPHA');
  assert.deepEqual([HISTORY.page, HISTORY.busy, HISTORY.error], [null, false, 'Visibility changed while reading history. Please browse again.']);
  assert.match(catalog.historyBar(), /data-history="retry"/);
  // The "All" view reads every session and is not checked against the hidden lists.
  st.includeHidden = true;
  catalog.historyLoad(null, 'first');
  await settle();
  assert.equal(page.named('history_page')[1].args.visibility, 'all');
  assert.equal(HISTORY.error, '');
});

test('a busy catalog is retried three times, 180 ms apart; other failures show at once', async () => {
  let failure = 'The catalog is busy';
  const page = catalogPage({ history_page: () => { throw new Error(failure); } });
  const { catalog, HISTORY } = page;
  catalog.historyLoad(null, 'first');
  for (let retry = 1; retry <= 3; retry++) {
    await settle();
    assert.deepEqual([HISTORY.busy, HISTORY.error], [true, '']);
    assert.deepEqual(page.tick(), [180]);
  }
  await settle();
  assert.equal(page.named('history_page').length, 4);
  assert.deepEqual([HISTORY.busy, HISTORY.error], [false, 'The catalog is busy']);
  assert.deepEqual(page.tick(), []);

  for (const text of ['History is loading', 'already in progress', 'Already being read']) {
    failure = text;
    catalog.historyReset();
    catalog.historyLoad(null, 'first');
    await settle();
    assert.equal(HISTORY.retries, 1, text);
  }
  failure = 'disk <full> & "gone"';
  catalog.historyReset();
  catalog.historyLoad(null, 'first');
  await settle();
  assert.deepEqual([HISTORY.busy, HISTORY.error, page.waiting()], [false, failure, 0]);
  assert.match(catalog.historyBar(), /disk &lt;full&gt; &amp; &quot;gone&quot;/);
});

test('the history bar: coverage words, Load older and Reload history', async () => {
  const page = catalogPage({ load_older_history: () => null });
  const { catalog, HISTORY } = page;
  const cases = [
    [null, 'History coverage unknown', 'Load older', false],
    [{ sources_unavailable: true, window_evicted: true }, 'Some history is unavailable · older history can be reloaded', 'Load older', false],
    [{ sources_unavailable: true }, 'Some history is unavailable', 'Load older', false],
    [{ complete: true }, 'All history available', null, null],
    [{ older_exhausted: true, window_evicted: true }, 'Older history can be reloaded', 'Reload history', false],
    [{ older_exhausted: true }, 'Available history loaded', 'Load older', true],
    [{}, 'Older history not fully loaded', 'Load older', false],
  ];
  for (const [metadata, words, older, disabled] of cases) {
    page.state({ ds: { raw: metadata ? { metadata } : {} } });
    const bar = catalog.historyBar();
    assert.match(bar, new RegExp(`<span class="coverage">${words}</span>`), words);
    const button = /<button type="button" data-history="older"( disabled)?>([^<]*)<\/button>/.exec(bar);
    if (older === null) assert.equal(button, null, words);
    else assert.deepEqual([button[2], !!button[1]], [older, disabled], words);
  }
  // Exhausted and nothing evicted: nothing to read. Otherwise older history is asked for, busy and indexing.
  page.state({ ds: { raw: { metadata: { older_exhausted: true } } } });
  catalog.historyOlder();
  assert.equal(page.named('load_older_history').length, 0);
  page.state({ ds: { raw: { metadata: { older_exhausted: true, window_evicted: true } } } });
  catalog.historyOlder();
  assert.deepEqual([page.named('load_older_history').length, HISTORY.busy, HISTORY.indexing], [1, true, true]);
  assert.match(catalog.historyBar(), /<span class="history-status"[^>]*>Loading history…<\/span><button type="button" data-history="browse" disabled>/);
});

test("one project's history: open sessions first, then archived ones, with its own words", async () => {
  const page = catalogPage({ history_page: pagedHistory({ total: 1234, next_cursor: null }) });
  const { catalog, HISTORY } = page;
  const st = page.state({ closed: false, os: new Set(), probe: {}, cluster: {}, filter: 'x' });
  // the filter bar, which owns the filter words
  page.get('VornaHooks').register('VornaFilterBar', { clearFilter: () => { st.filter = ''; } });
  catalog.projectHistory({ name: 'Alpha', root: '/w/a' });
  await settle();
  assert.deepEqual(page.named('history_page')[0].args, { query: null, cursor: null, roots: [], projectRoot: '/w/a', openOnly: true, visibility: 'active' });
  assert.deepEqual([st.historyOpen, st.rowProject, st.os.has('Alpha'), st.probe, st.cluster, st.filter], [true, '/w/a', true, null, null, '']);
  let bar = catalog.historyBar();
  assert.match(bar, /<span class="history-status">1,234 indexed open sessions<\/span><button type="button" data-history="scope">Include archived<\/button><button type="button" data-history="recent">Back to recent<\/button><span class="coverage">Older history not fully loaded<\/span>/);
  catalog.historyAction('scope');
  await settle();
  assert.equal(page.named('history_page')[1].args.openOnly, false);
  bar = catalog.historyBar();
  assert.match(bar, /1,234 indexed sessions including archived/);
  assert.match(bar, />Open only</);
  catalog.historyAction('recent');
  assert.deepEqual([HISTORY.page, HISTORY.projectRoot, HISTORY.openOnly], [null, null, true]);
});

test('while history is browsed the page projects take what the scan knows of them', () => {
  const { catalog } = catalogPage();
  const overlayDoc = {
    generated_at: '2026-12-27T10:00:00+01:00',
    projects: [
      { root: '/w/app', name: 'app (scan)', colour: 'teal', sessions: [
        { key: 'claude:a', account: 'me', last_activity: '2026-12-27T09:00:00Z', started_at: '2026-12-27T08:00:00Z' },
        { key: 'claude:z', last_activity: '2026-12-27T09:30:00Z' },
      ] },
      { root: '/w/other', name: 'other', sessions: [{ key: 'codex:o', last_activity: '2026-12-27T09:10:00Z' }] },
    ],
  };
  const overlayPage = { projects: [
    { root: '/w/app', name: 'app (page)', sessions: [
      { key: 'claude:a', account: 'me', last_activity: '2026-12-26T09:00:00Z' },
      { key: 'claude:a', account: 'you', last_activity: '2026-12-26T07:00:00Z' },
      { key: 'claude:b', last_activity: '2026-12-20T09:00:00Z', started_at: '2026-12-20T08:00:00Z' },
    ] },
    { root: '/w/old', name: 'old', sessions: [{ key: 'claude:c', last_activity: '2026-11-01T09:00:00Z' }] },
  ] };
  const all = plain(catalog.historyOverlay(overlayDoc, overlayPage, null));
  assert.equal(all.history_page, true);
  assert.equal(all.history_root, null);
  assert.deepEqual(all.projects.map((p) => [p.root, p.name, p.sessions.length]),
    [['/w/app', 'app (scan)', 3], ['/w/old', 'old', 1], ['/w/other', 'other', 0]]);
  const [mine, theirs, older] = all.projects[0].sessions;
  assert.equal(all.projects[0].colour, 'teal');
  assert.deepEqual([mine.last_activity, mine.started_at], ['2026-12-27T09:00:00Z', '2026-12-27T08:00:00Z']);
  assert.deepEqual([theirs.last_activity, theirs.started_at], ['2026-12-26T07:00:00Z', undefined], 'another account is another session');
  assert.equal(older.started_at, '2026-12-20T08:00:00Z');

  const one = plain(catalog.historyOverlay(overlayDoc, overlayPage, '/w/app'));
  assert.equal(one.history_root, '/w/app');
  assert.equal(one.projects.find((p) => p.root === '/w/other').sessions.length, 1, 'other projects stay as they are');

  // The same overlay again is the same document; another page keeps the
  // emptied copy of a project on neither page.
  assert.equal(catalog.historyOverlay(overlayDoc, overlayPage, '/w/app') === catalog.historyOverlay(overlayDoc, overlayPage, '/w/app'), true);
  const other = (pages) => catalog.historyOverlay(overlayDoc, pages, null).projects.find((p) => p.root === '/w/other');
  assert.equal(other(overlayPage) === other({ projects: [{ root: '/w/new', name: 'new', sessions: [] }] }), true);
});

test('the reader\'s session keeps its record in the lanes while history is browsed', () => {
  const { catalog } = catalogPage();
  const raw = { key: 'claude:r', title: 'Fix the sync engine', last_activity: '2026-12-01T09:00:00Z' };
  const carryDoc = { projects: [
    { root: '/w/app', name: 'app', sessions: [{ key: 'claude:a' }] },
    { root: '/w/lib', name: 'lib', sessions: [{ key: 'claude:r' }] },
  ] };
  const reader = { key: 'claude:r', root: '/w/app', proj: 'app', title: 'Fix the sync engine', arch: true, raw };
  const carry = (history, s = reader) => plain(catalog.readerCarry(carryDoc, s, history));
  const open = { projectRoot: null, openOnly: true, query: '' };

  assert.equal(carry(open), null, 'a document that has it keeps its own');
  carryDoc.projects[1].sessions = [];
  const carried = carry(open);
  assert.deepEqual(carried.projects.map((p) => [p.root, p.sessions.map((s) => s.key)]), [['/w/app', ['claude:a', 'claude:r']], ['/w/lib', []]]);
  assert.deepEqual(carried.projects[0].sessions[1], raw, 'its own record');
  assert.equal(carryDoc.projects[0].sessions.length, 1, 'the document in hand is not changed');

  const cases = [
    [{ ...open, projectRoot: '/w/lib' }, false, 'another project\'s history'],
    [{ ...open, projectRoot: '/w/app' }, false, 'archived while only open sessions show'],
    [{ ...open, projectRoot: '/w/app', openOnly: false }, true, 'its project\'s whole history'],
    [{ ...open, query: 'SYNC' }, true, 'the words are in its title'],
    [{ ...open, query: 'APP' }, true, 'the words are in its project\'s name'],
    [{ ...open, query: 'billing' }, false, 'the words are elsewhere'],
  ];
  for (const [history, kept, why] of cases) assert.equal(carry(history) !== null, kept, why);

  carryDoc.projects = [{ root: '/w/lib', name: 'lib', sessions: [] }];
  assert.deepEqual(carry(open).projects.map((p) => [p.root, p.name, p.sessions.length]), [['/w/lib', 'lib', 0], ['/w/app', 'app', 1]],
    'a project of its own when the document has none');
  assert.equal(carry(open, { key: 'claude:r', root: '/w/app', proj: 'app' }), null, 'a light index entry has no record');
});
