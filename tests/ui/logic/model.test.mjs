// The page's model of a scan: families, hidden and cleared marks, counts,
// row order, stepping lists and the words, over small documents written
// like the engine's scan document.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const NOW = Date.UTC(2026, 11, 27, 12, 0, 0);
const H = 3600000;
const ago = (hours) => new Date(NOW - hours * H).toISOString();

// A page of the model, with the catalog behind it when asked (which owns the
// light index); globals: values the page's other modules would hold.
// p.model is the model's namespace, p.st the page state stood in.
function page(globals = {}, { catalog = false } = {}) {
  const files = ['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js'];
  if (catalog) files.push('vorna.js.d/30-catalog.js');
  const p = loadPageScripts(files);
  p.st = p.context.st = { filter: '' };
  for (const [name, value] of Object.entries(globals)) p.set(name, value);
  p.model = p.get('VornaModel');
  p.ds = () => p.get('DS');
  return p;
}

// Builds and installs the model of doc; answers the model in use.
function built(p, doc, spec = {}) {
  p.model.useData(p.model.build(doc, { now: NOW, ...spec }));
  return p.ds();
}

// The catalog's index of light sessions, each row {key, root, t (ms), st
// ('ask' or 'left'), arch, lid, par}, in the order given; the titles the
// rows carry arrive as whole rows do.
function adoptLight(p, rows, rev = 'v1') {
  const roots = [];
  const tools = [];
  const at = (list, value) => { let i = list.indexOf(value); if (i < 0) { i = list.length; list.push(value); } return i; };
  const ix = { rev, roots, tools, accounts: [], ids: [], p: [], tl: [], t: [], s: [], st: [], f: [], a: [], lid: [], par: [] };
  rows.forEach((row, i) => {
    const [tool, id] = row.key.split(':');
    ix.ids.push(id);
    ix.p.push(at(roots, row.root));
    ix.tl.push(at(tools, tool));
    ix.t.push(row.t == null ? 0 : row.t / 1000);
    ix.s.push(0);
    ix.st.push(row.st === 'ask' ? 1 : 0);
    ix.f.push(row.arch ? 1 : 0);
    ix.a.push(-1);
    if (row.lid != null) ix.lid.push([i, row.lid]);
    if (row.par != null) ix.par.push([i, row.par]);
  });
  const catalog = p.get('VornaCatalog');
  catalog.indexAdopt(ix);
  const titled = rows.filter((row) => row.title);
  if (titled.length) catalog.fullArrived(titled.map((row) => ({ key: row.key, title: row.title })), []);
  return ix;
}

const session = (key, hoursAgo, extra = {}) => ({
  key, tool: key.split(':')[0], id: key.split(':')[1], title: key, status: 'quiet',
  last_activity: hoursAgo == null ? null : ago(hoursAgo), ...extra,
});

// Values of the page's realm, compared as plain data.
const same = (actual, expected, message) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), expected, message);

const project = (name, sessions, extra = {}) => ({ name, root: '/w/' + name, sessions, ...extra });

describe('status mapping', () => {
  test('scan status and reason kind give the family and its words', () => {
    const p = page();
    const cases = [
      [{ status: 'running', reason_kind: 'error' }, 'run', null, null],
      [{ status: 'waiting' }, 'ask', null, null],
      [{ status: 'waiting', reason_kind: null }, 'ask', null, null],
      [{ status: 'waiting', reason_kind: 'needs action' }, 'ask', null, null],
      [{ status: 'waiting', reason_kind: 'permission' }, 'ask', null, null],
      [{ status: 'waiting', reason_kind: 'error' }, 'left', 'ended with an error', null],
      [{ status: 'waiting', reason_kind: 'cut off' }, 'left', 'cut off mid-turn', null],
      [{ status: 'waiting', reason_kind: 'stopped' }, 'left', 'stopped mid-task', null],
      [{ status: 'waiting', reason_kind: 'unread' }, 'left', 'unread reply', null],
      [{ status: 'waiting', reason_kind: '' }, 'left', null, null],
      [{ status: 'waiting', reason_kind: 'toString' }, 'left', null, null],
      [{ status: 'suggested' }, 'left', 'a next step was suggested', 'next'],
      [{ status: 'moved' }, 'left', null, null],
      [{ status: 'quiet' }, 'left', null, null],
      [{ status: 'whatever' }, 'left', null, null],
    ];
    for (const [raw, st, why, sub] of cases) {
      same({ ...p.model.stOf(raw) }, { st, why, sub }, JSON.stringify(raw));
    }
  });

  test('the state a session shows: quiet is done, suggested is left, archived and hidden are done', () => {
    const p = page();
    const cases = [
      [{ st: 'run' }, 'run'],
      [{ st: 'run', arch: true }, 'done'],
      [{ st: 'ask', hidden: true }, 'done'],
      [{ st: 'ask' }, 'ask'],
      [{ st: 'left', why: 'unread reply' }, 'left'],
      [{ st: 'left', sub: 'next' }, 'left'],
      [{ st: 'left' }, 'done'],
    ];
    for (const [s, shown] of cases) {
      assert.equal(p.model.shownSt(s), shown, JSON.stringify(s));
    }
    p.set('VornaStrata', { stateOf: () => 'from the list' });
    assert.equal(p.model.shownSt({ st: 'run' }), 'from the list');
  });
});

describe('time and order', () => {
  test('dates that do not parse give no time and sort after every dated session', () => {
    const p = page();
    const { model } = p;
    assert.equal(model.evidenceTime('not a date'), null);
    assert.equal(model.evidenceTime(12), null);
    assert.equal(model.evidenceTime(ago(1)), NOW - H);
    assert.equal(model.ageOf(NOW + H, NOW), 0);
    assert.equal(model.ageOf(null, NOW), Infinity);
    const m = built(p, {
      projects: [project('p', [
        session('claude:undated-early', null, { started_at: ago(50) }),
        session('claude:old', 30),
        session('claude:undated-late', null, { started_at: ago(10) }),
        session('claude:new', 1),
        session('claude:undated-unstarted', null),
      ])],
    });
    same(m.PBY.p.openAll.map((s) => s.key), [
      'claude:new', 'claude:old', 'claude:undated-late', 'claude:undated-early', 'claude:undated-unstarted',
    ]);
  });
});

describe('families', () => {
  const doc = () => ({
    projects: [project('fam', [
      session('claude:parent', 2, { status: 'running', local_id: 'L1' }),
      session('claude:kid', 1, { status: 'waiting', spawned_from: { id: 'L1' } }),
      session('claude:grandkid', 3, { spawned_from: { id: 'kid' } }),
      session('claude:loop-a', 5, { spawned_from: { id: 'loop-b' } }),
      session('claude:loop-b', 6, { spawned_from: { id: 'loop-a' } }),
      session('claude:orphan', 4, { spawned_from: { id: 'nobody' } }),
    ])],
  });

  test('a family counts once, by its most urgent member, and asking stepping lands on the child', () => {
    const p = page();
    const m = built(p, doc());
    const fam = m.PBY.fam;
    same(fam.open.map((s) => s.key), ['claude:parent', 'claude:orphan', 'claude:loop-a', 'claude:loop-b']);
    same(fam.lines.map((s) => s.key), [
      'claude:parent', 'claude:kid', 'claude:grandkid', 'claude:orphan', 'claude:loop-a', 'claude:loop-b',
    ]);
    assert.equal(fam.folded, 2);
    assert.equal(fam.open[0].fam, 'ask');
    assert.equal(p.model.waitingOf(m), 1);
    assert.equal(p.model.movingOf(m), 0);
    assert.equal(p.model.leftOf(m), 3);
    same(p.model.askList(m).map((s) => s.key), ['claude:kid']);
  });

  test('hiding the parent makes its sub-agent a family of its own, in the Active and the All view', () => {
    const hidden = { revision: 1, sessions: { 'claude:parent': { key: 'claude:parent', at: NOW, last: NOW - 2 * H, project: 'fam' } }, projects: {} };
    for (const includeHidden of [false, true]) {
      const p = page({ HIDDEN: hidden });
      const m = built(p, doc(), { includeHidden });
      const work = m.PBY.fam.activeWork || m.PBY.fam;
      assert.equal(work.open[0].key, 'claude:kid', `includeHidden ${includeHidden}`);
      assert.equal(work.open[0].fam, 'ask');
      assert.equal(p.model.waitingOf(m), 1);
      assert.equal(m.hid, includeHidden ? 0 : 1);
      if (includeHidden) {
        // the drawn record keeps the hidden parent on top; the copies do not touch it
        assert.equal(m.PBY.fam.open[0].key, 'claude:parent');
        assert.equal(m.PBY.fam.open[0].hidden, true);
        assert.equal(m.SBY['claude:kid'].root0.key, 'claude:parent');
      }
    }
  });
});

describe('hidden marks', () => {
  test('mark keys and marks are scoped to a Claude account', () => {
    const p = page();
    const { model } = p;
    assert.equal(model.sessionMarkKey('claude:x', 'acct1'), '["claude:x","acct1"]');
    assert.equal(model.sessionMarkKey('claude:x', 'unknown'), 'claude:x');
    assert.equal(model.sessionMarkKey('codex:x', 'acct1'), 'codex:x');
    const marks = {
      sessions: {
        '["claude:a","acct1"]': { key: 'claude:a', account: 'acct1', at: 5 },
        'claude:b': { key: 'claude:b', at: 6 },
        'claude:c': { key: 'claude:c', account: 'acct1', at: 7 },
      },
    };
    const cases = [
      ['claude:a', 'acct1', 5], ['claude:a', 'acct2', null],
      ['claude:b', 'acct1', 6], ['claude:b', 'acct2', 6],
      ['claude:c', 'acct1', 7], ['claude:c', 'acct2', null],
    ];
    for (const [key, account, at] of cases) {
      assert.equal((model.sessionMark(marks, key, account) || {}).at ?? null, at, `${key} ${account}`);
    }
  });

  test('the cut-off is the smaller of last and at; newer activity brings a session back', () => {
    const p = page();
    const cases = [
      [null, 5, false], [{ at: 10 }, null, true],
      [{ at: 10 }, 10, true], [{ at: 10 }, 11, false],
      [{ at: 10, last: 4 }, 4, true], [{ at: 10, last: 4 }, 5, false],
      [{ at: 3, last: 4 }, 4, false], [{ at: 0, last: 4 }, 4, true],
      [{ last: 4 }, 4, true], [{ at: 10, last: 0 }, 10, true], [{}, 1, false],
    ];
    for (const [mark, t, hidden] of cases) {
      assert.equal(p.model.hiddenThrough(mark, t), hidden, JSON.stringify([mark, t]));
    }
  });

  test('hidden sessions leave the Active view and are counted off the catalog counts', () => {
    const hidden = {
      revision: 3,
      sessions: {
        'claude:quiet-hidden': { key: 'claude:quiet-hidden', at: NOW - H, project: 'p' },
        'claude:back': { key: 'claude:back', at: NOW - 5 * H, project: 'p' },
        'claude:undated': { key: 'claude:undated', at: NOW - 5 * H, project: 'p' },
        'claude:arch': { key: 'claude:arch', at: NOW, project: 'p' },
        'claude:elsewhere': { key: 'claude:elsewhere', at: NOW, project: 'nowhere' },
      },
      projects: {},
    };
    const doc = {
      metadata: { indexed_projects: 1 },
      metadata_projects: [{ root: '/w/p', name: 'p', counts: { quiet: 10, archived: 4 }, last_activity: ago(1) }],
      projects: [project('p', [
        session('claude:quiet-hidden', 2),
        session('claude:back', 1),
        session('claude:undated', null),
        session('claude:arch', 3, { archived: true }),
        session('claude:open', 4),
      ])],
    };
    const p = page({ HIDDEN: hidden });
    let m = built(p, doc);
    const proj = m.PBY.p;
    same(proj.ss.map((s) => s.key).sort(), ['claude:back', 'claude:open']);
    assert.equal(m.hid, 3);
    assert.equal(proj.indexedArchived, 3);
    assert.equal(proj.indexedCount, 11);
    assert.equal(proj.indexedOpen, 8);
    assert.equal(proj.partialOpen, true);
    assert.equal(m.PBY.nowhere, undefined, 'a mark of a project not in the scan makes none');

    m = built(p, doc, { includeHidden: true });
    assert.equal(m.hid, 0);
    assert.equal(m.PBY.p.ss.length, 5);
    assert.equal(m.PBY.p.lines.some((s) => s.arch), false, 'the All view adds no archived line');
    assert.equal(m.PBY.p.indexedCount, 14, 'the All view counts what is hidden');
    same(m.PBY.p.activeWork.openAll.map((s) => s.key), ['claude:back', 'claude:open']);
  });

  test('a Claude session hidden under one account shows through another', () => {
    const hidden = { sessions: { '["claude:s","a1"]': { key: 'claude:s', account: 'a1', at: NOW, project: 'p' } }, projects: {} };
    const p = page({ HIDDEN: hidden });
    const m = built(p, { projects: [project('p', [session('claude:s', 1, { account: 'a2' })]), project('q', [session('claude:s', 1, { account: 'a1' })])] });
    assert.equal(m.PBY.p.ss.length, 1);
    assert.equal(m.PBY.q, undefined);
  });

  test('a hidden project is left out until it moves again; the Active aggregate overrides its mark', () => {
    const hidden = { revision: 2, sessions: {}, projects: { '/w/p': { at: NOW - 2 * H, name: 'p' } } };
    const doc = (hours) => ({ projects: [project('p', [session('claude:a', hours), session('claude:b', 5)]), project('q', [session('claude:c', 1)])] });
    const p = page({ HIDDEN: hidden });
    let m = built(p, doc(3));
    same(m.PROJ.map((x) => x.name), ['q']);
    assert.equal(m.hid, 2);
    m = built(p, doc(1));
    same(m.PROJ.map((x) => x.name), ['p', 'q']);
    m = built(p, doc(3), { includeHidden: true });
    assert.equal(m.PBY.p.hidden, true);
    assert.equal(m.PBY.p.activeWork.open.length, 0);
    m = built(p, doc(3), { activeScaffolds: [{ root: '/w/p', name: 'p', counts: { quiet: 2 } }] });
    assert.equal(m.PBY.p.hidden, false);
  });

  test('the catalog projects the Active aggregate leaves out count as hidden, the scan\'s own apart', () => {
    const summary = (name) => ({ root: '/w/' + name, name, counts: { quiet: 1 } });
    const metadata_projects = [summary('a'), summary('b'), summary('b'), summary('c'), summary('q')];
    const p = page();
    const scaffolds = [summary('a')];
    const cases = [
      [[], 4],
      [[project('q', [session('claude:q1', 1)])], 3],
      [[project('b', [session('claude:b1', 1)])], 2],
    ];
    for (const [projects, hid] of cases) {
      const m = built(p, { metadata: {}, metadata_projects, projects }, { activeScaffolds: scaffolds });
      assert.equal(m.hid, hid, projects.map((x) => x.name).join() || 'no scan projects');
    }
  });
});

describe('cleared marks', () => {
  test('a cleared session stops asking until it moves again; a running one is never cleared', () => {
    const marks = { 'claude:ask': { at: NOW - H, last: NOW - 2 * H }, 'claude:run': { at: NOW, last: NOW } };
    const p = page();
    p.get('VornaHooks').register('VornaClear', { markOf(key, t) {
      const m = marks[key]; if (!m) return null;
      return !(t > 0) || t <= (m.last > 0 ? m.last : m.at) ? m : null; } });
    const doc = (hours) => ({ projects: [project('p', [
      session('claude:ask', hours, { status: 'waiting' }),
      session('claude:run', 3, { status: 'running' }),
    ])] });
    let m = built(p, doc(3));
    const s = m.SBY['claude:ask'];
    same([s.st, s.why, s.cleared, s.clearedFrom], ['left', null, NOW - H, 'ask']);
    assert.equal(m.SBY['claude:run'].st, 'run');
    assert.equal(p.model.waitingOf(m), 0);
    assert.equal(p.model.shownSt(m.SBY['claude:ask']), 'done');
    m = built(p, doc(1));
    assert.equal(m.SBY['claude:ask'].st, 'ask');
  });
});

describe('light sessions and counts', () => {
  test('light sessions of a root join its project, keep their record and their remembered state', () => {
    const p = page({}, { catalog: true });
    adoptLight(p, [
      { key: 'claude:resident', root: '/w/p', st: 'left', t: NOW - H },
      { key: 'codex:light', root: '/w/p', st: 'ask', t: NOW - 3 * H },
      { key: 'claude:gone', root: '/w/p', st: 'left', t: NOW - 50 * H, arch: true },
      { key: 'claude:only', root: '/w/scaffold', st: 'left', t: null },
    ]);
    const doc = {
      metadata: { indexed_projects: 4 },
      metadata_projects: [
        { root: '/w/p', name: 'p', counts: { quiet: 3, archived: 1 } },
        { root: '/w/scaffold', name: 'scaffold', counts: { quiet: 1 } },
        { root: '/w/empty', name: 'empty', counts: {} },
      ],
      projects: [project('p', [session('claude:resident', 2)])],
    };
    let m = built(p, doc);
    same(m.PROJ.map((x) => x.name), ['p', 'scaffold']);
    const light = m.SBY['codex:light'];
    assert.equal(light, p.get('INDEX').byRoot.get('/w/p')[1], 'the index record itself');
    assert.equal(light.proj, 'p');
    assert.equal(light.a, 3);
    assert.equal(m.SBY['claude:resident'].light, undefined, 'the document copy wins');
    assert.equal(m.PBY.p.archived, 1);
    assert.equal(m.PBY.scaffold.scaffold, false);
    assert.equal(m.PBY.scaffold.open[0].a, Infinity);
    assert.equal(p.model.footCounts(m, p.model.model()).projectsWord, '2 of 3 projects');

    light.st = 'left'; // a later build takes its remembered index state again
    // made afresh: an unchanged build would hand out the kept record whole
    p.model.forgetKeptBuilds();
    m = built(p, doc);
    assert.equal(m.SBY['codex:light'].st, 'ask');
    assert.equal(m.SBY['codex:light'], light);
  });

  test('counts come from the catalog summary; without metadata from the project itself', () => {
    const p = page();
    let m = built(p, { projects: [project('p', [session('claude:a', 1)], { counts: { quiet: 5, archived: 2 } })] });
    same([m.PBY.p.indexedCount, m.PBY.p.indexedOpen, m.PBY.p.partialOpen], [7, 5, true]);
    m = built(p, { metadata: {}, metadata_projects: [], projects: [project('p', [session('claude:a', 1)], { counts: { quiet: 5 } })] });
    same([m.PBY.p.indexedCount, m.PBY.p.indexedOpen, m.PBY.p.uncountedRoot], [null, null, true]);
  });

  test('a partly loaded project takes its recency from the latest open activity unless a hidden mark owns it', () => {
    const summary = { root: '/w/p', name: 'p', counts: { quiet: 3 }, last_open_activity: ago(1) };
    const doc = {
      metadata: {},
      metadata_projects: [summary],
      projects: [project('p', [session('claude:a', 6), session('claude:h', 1)]), project('q', [session('claude:b', 2)])],
    };
    let p = page();
    let m = built(p, doc);
    assert.equal(m.PBY.p.lead, 1);
    // the newest open work is a hidden session: its mark owns that time
    p = page({ HIDDEN: { sessions: { 'claude:h': { key: 'claude:h', at: NOW, project: 'p' } }, projects: {} } });
    m = built(p, doc);
    assert.equal(m.PBY.p.partialOpen, true);
    assert.equal(m.PBY.p.lead, 6);
    same(p.model.model().items.map((i) => i.name), ['q', 'p']);
    m = built(p, doc, { activeScaffolds: [{ ...summary, last_open_activity: ago(3) }, { root: '/w/q', name: 'q', counts: { quiet: 1 } }] });
    assert.equal(m.PBY.p.lead, 3, 'the aggregate gives the newest work that is not hidden');
  });
});

describe('project records kept between builds', () => {
  // A catalog of three projects the scan does not hold, one with a session
  // waiting and one with two sessions of a family, and a scan project.
  function catalogPage() {
    const p = page({}, { catalog: true });
    const light = (root, key, hoursAgo, extra) => ({ key, root, st: 'left', t: NOW - hoursAgo * H, title: key, ...extra });
    p.catalog = p.get('VornaCatalog');
    p.ix = adoptLight(p, [
      light('/w/a', 'claude:a1', 30),
      light('/w/a', 'claude:a2', 5, { st: 'ask' }),
      light('/w/b', 'codex:b1', 50, { lid: 'b1' }),
      light('/w/b', 'codex:b2', 48, { par: 'b1' }),
      light('/w/c', 'claude:c1', 200, { arch: true }),
      light('/w/c', 'claude:c2', 100),
    ]);
    return p;
  }
  const docAt = (residents = []) => ({
    metadata: {},
    metadata_projects: ['a', 'b', 'c'].map((name) => ({ root: '/w/' + name, name, counts: { quiet: 2 }, last_activity: ago(5) })),
    activity: { start: NOW / 1000 - 86400, bucket_seconds: 3600 },
    projects: [project('s', [session('claude:s1', 1), ...residents], { activity: [[20, 3, 0], [22, 1, 1]] })],
  });
  // What the views read of a model, as plain data.
  const view = (m) => JSON.parse(JSON.stringify(m.PROJ.map((x) => ({
    name: x.name, lead: x.lead, act: x.act, folded: x.folded, archived: x.archived, hidden: x.hidden, count: x.indexedCount,
    ss: x.ss.map((s) => [s.key, s.a, s.st, s.hidden, s.fam ?? null]),
    lines: x.lines.map((s) => s.key), asks: x.asks.map((s) => s.key), kids: x.open.map((s) => s.kids.map((k) => k.key)),
  })).concat([{ hid: m.hid }])));
  const fresh = (p, doc, now, spec = {}) => {
    p.model.forgetKeptBuilds();
    const m = view(built(p, doc, { now, ...spec }));
    p.model.forgetKeptBuilds();
    return m;
  };
  const byName = (m) => Object.fromEntries(m.PROJ.map((x) => [x.name, x]));

  test('a later build hands out the same records with their ages at its own time, as a fresh build makes them', () => {
    const p = catalogPage();
    const doc = docAt();
    const first = byName(built(p, doc));
    const later = built(p, doc, { now: NOW + 2 * H });
    for (const name of ['a', 'b', 'c', 's']) assert.equal(byName(later)[name], first[name], name + ' kept');
    assert.equal(byName(later).a.sealed, true);
    const seen = view(later);
    same(seen, fresh(p, doc, NOW + 2 * H));
    assert.equal(seen.find((x) => x.name === 'a').lead, 7);
  });

  test('the catalog\'s sessions of a kept record are aged again once their ages are a minute behind', () => {
    const p = catalogPage();
    const doc = docAt();
    const ageOfA1 = (m) => byName(m).a.ss.find((s) => s.key === 'claude:a1').a;
    built(p, doc);
    const soon = built(p, doc, { now: NOW + 50 * 1000 });
    assert.equal(ageOfA1(soon), 30, 'still the ages of the build 50 s before');
    assert.equal(byName(soon).s.ss[0].a, 1 + 50 / 3600, 'a resident session is aged at once');
    const later = built(p, doc, { now: NOW + 70 * 1000 });
    assert.equal(ageOfA1(later), 30 + 70 / 3600);
    same(view(later), fresh(p, doc, NOW + 70 * 1000));
  });

  test('two kinds of build in one refresh share the sessions and their ages', () => {
    const p = catalogPage();
    const cold = catalogPage();
    const doc = docAt();
    const paged = { ...docAt(), history_page: true };
    let kept = null;
    for (const now of [NOW, NOW + 2 * H, NOW + 5 * H]) {
      const shown = built(p, paged, { now });
      const tray = built(p, doc, { now });
      if (kept) assert.equal(byName(shown).a, kept, 'kept at ' + now);
      kept = byName(shown).a;
      same(view(shown), fresh(cold, paged, now), 'the page at ' + now);
      same(view(tray), fresh(cold, doc, now), 'the tray at ' + now);
    }
  });

  test('builds with hidden sessions shown and without, in turns, each see their own view', () => {
    // The hidden session is a subagent: the two views give its parent
    // different families.
    const hidden = { revision: 1, projects: {}, sessions: { 'codex:b2': { key: 'codex:b2', at: NOW, last: NOW - 48 * H, project: 'b' } } };
    const p = catalogPage();
    const cold = catalogPage();
    for (const one of [p, cold]) one.set('HIDDEN', hidden);
    const doc = docAt();
    const turns = [false, true, false, false, true, true, false];
    turns.forEach((includeHidden, i) => {
      const now = NOW + i * H;
      const m = built(p, doc, { now, includeHidden });
      same(view(m), fresh(cold, doc, now, { includeHidden }), `turn ${i}`);
      assert.equal(byName(m).b.ss.some((s) => s.key === 'codex:b2'), includeHidden, `turn ${i}: the hidden session`);
    });
  });

  test('what a record is made of changing makes it again, and only it', () => {
    const cases = [
      ['a session of it hidden', '/w/a', (p) => p.set('HIDDEN', { revision: 1, projects: {},
        sessions: { 'claude:a2': { key: 'claude:a2', at: NOW, last: NOW - 5 * H, project: 'a' } } })],
      ['the project hidden', '/w/b', (p) => p.set('HIDDEN', { revision: 1, sessions: {},
        projects: { '/w/b': { at: NOW, last: NOW, name: 'b' } } })],
      ['its index list patched', '/w/c', (p) => p.catalog.indexPatch({ rev: 'v2', base: 'v1', gone: ['claude:c2'] })],
      ['a title arrived on a record', '/w/a', (p) => p.catalog.fullArrived([{ key: 'claude:a1', title: 'Fix the parser' }], [])],
      ['its summary', '/w/b', (p, doc) => {
        doc.metadata_projects = doc.metadata_projects.map((m) => (m.name === 'b' ? { ...m, counts: { quiet: 9 } } : m));
      }],
      ['the summaries again, the same', '', (p, doc) => { doc.metadata_projects = doc.metadata_projects.map((m) => ({ ...m })); }],
      ['one of its sessions now in the scan (a new project of the document)', '/w/a /w/s', (p, doc) => { doc.projects[0] = project('s', [session('claude:s1', 1), session('claude:a1', 1)]); }],
      ['its project in a new document', '/w/s', (p, doc) => { doc.projects[0] = project('s', [session('claude:s1', 1)]); }],
      ['a resident session hidden', '/w/s', (p) => p.set('HIDDEN', { revision: 1, projects: {},
        sessions: { 'claude:s1': { key: 'claude:s1', at: NOW, last: NOW, project: 'renamed since' } } })],
    ];
    for (const [what, root, change] of cases) {
      const p = catalogPage();
      p.set('HIDDEN', { revision: 0, sessions: {}, projects: {} });
      const doc = docAt();
      const first = built(p, doc);
      const before = Object.fromEntries(first.PROJ.map((x) => [x.root, x]));
      change(p, doc);
      const after = built(p, doc, { now: NOW + H });
      for (const x of after.PROJ) {
        if (root.split(' ').includes(x.root)) assert.notEqual(x, before[x.root], what + ': ' + x.root + ' made again');
        else assert.equal(x, before[x.root], what + ': ' + x.root + ' kept');
      }
      same(view(after), fresh(p, doc, NOW + H), what);
    }
  });

  test('new cleared marks or a new index make every record again', () => {
    const p = catalogPage();
    const doc = docAt();
    const first = byName(built(p, doc));
    const marks = { revision: 1, sessions: { 'claude:a2': { at: NOW, last: 0 } } };
    p.get('VornaHooks').register('VornaClear', { marks: () => marks, markOf: (key) => marks.sessions[key] || null });
    let m = built(p, doc);
    assert.notEqual(byName(m).b, first.b);
    assert.equal(byName(m).a.asks.length, 0, 'the cleared session no longer asks');
    const second = byName(m);
    p.catalog.indexAdopt(p.ix);
    m = built(p, doc);
    assert.notEqual(byName(m).c, second.c);
  });
});


describe('rows', () => {
  const doc = () => ({
    projects: [
      project('alpha', [session('claude:a1', 5, { title: 'Fix the parser' })]),
      project('beta', [session('claude:b1', 2, { status: 'running' })]),
      project('gamma', [session('claude:g1', 9, { archived: true })]),
      project('delta', [session('claude:d1', 5)]),
      project('eps', [session('claude:e1', 1, { title: 'parser notes' })]),
    ],
  });

  test('projects go newest first; ties keep the document order; all-archived projects go last', () => {
    const p = page();
    const m = built(p, doc());
    assert.equal(m.PBY.gamma.lead, Infinity);
    const rows = p.model.model();
    same(rows.items.map((i) => i.name), ['eps', 'beta', 'alpha', 'delta', 'gamma']);
    same([rows.shown, rows.of, rows.filtering], [5, 5, false]);
  });

  test('groups: two members merge, one member is its own row carrying the group name, bad entries drop', () => {
    const p = page();
    const groups = [
      { id: 'g one', name: 'Work', members: ['alpha', 'delta', 'missing'] },
      { name: 'Solo', members: ['gamma'] },
      { id: 'x', name: '', members: ['beta'] },
      { id: 'y', name: 'No members' },
    ];
    const m = built(p, doc(), { groups });
    same(m.groups.map((g) => g.id), ['g_one', 'g1']);
    const items = p.model.model().items;
    same(items.map((i) => i.kind + ':' + i.name), ['project:eps', 'project:beta', 'group:Work', 'project:gamma']);
    const work = items[2];
    assert.equal(work.key, 'g:g_one');
    assert.equal(work.p.count, 2);
    same(work.members.map((x) => x.name), ['alpha', 'delta']);
    assert.equal(items[3].group, 'Solo');
  });

  test('the filter keeps projects by name or by matching titles, and the pins reorder the rows', () => {
    const p = page();
    built(p, doc());
    p.st.filter = '  PARSER ';
    const rows = p.model.model();
    same(rows.items.map((i) => i.name), ['eps', 'alpha']);
    same(rows.items.map((i) => i.lines.map((s) => s.key)), [['claude:e1'], ['claude:a1']]);
    same([rows.shown, rows.of, rows.filtering], [2, 5, true]);
    p.st.filter = 'alp';
    assert.equal(p.model.filtered().get('alpha'), null);
    p.st.filter = '';
    p.get('VornaHooks').register('mineOrder', (items) => items.reverse());
    assert.equal(p.model.model().items[0].name, 'gamma');
  });

  test('left stepping takes what was left before the working stretch first', () => {
    const p = page();
    const m = built(p, { projects: [project('p', [
      session('claude:l2', 2), session('claude:l30', 30), session('claude:l13', 13),
      session('codex:tie', 5), session('claude:tie', 5),
    ])] });
    same(p.model.leftList(m).map((s) => s.key), ['claude:l13', 'claude:l30', 'claude:l2', 'claude:tie', 'codex:tie']);
  });
});

describe('the menu-bar state and the foot', () => {
  test('iconState', () => {
    const p = page();
    const cases = [
      [{ projects: [project('p', [session('claude:a', 1, { status: 'waiting' })])] }, {}, 'ask'],
      [{ projects: [project('p', [session('claude:a', 1, { status: 'running' })])] }, {}, 'run'],
      [{ projects: [project('p', [session('claude:a', 1)])] }, {}, 'quiet'],
      [{ projects: [] }, {}, 'none'],
      [{ projects: [project('p', [session('claude:a', 1, { status: 'waiting' })])] }, { lag: 0.5 }, 'stale'],
      [{ projects: [] }, { drop: 'codex' }, 'stale'],
      [{ projects: [] }, { failed: true }, 'stale'],
    ];
    for (const [doc, spec, state] of cases) {
      assert.equal(p.model.iconState(built(p, doc, spec)), state, JSON.stringify(spec));
    }
  });

  test('the foot counts the catalog open sessions unless filtering', () => {
    const p = page();
    const m = built(p, { projects: [project('p', [session('claude:a', 1)], { counts: { quiet: 4 } }), project('q', [session('claude:b', 1, { title: 'x' })])] });
    same({ ...p.model.footCounts(m, p.model.model()) }, { sessions: 5, projects: 2, projectsWord: '2 projects' });
    p.st.filter = 'q';
    same({ ...p.model.footCounts(m, p.model.model()) }, { sessions: 1, projects: 1, projectsWord: '1 project' });
  });
});

describe('products and words', () => {
  test('what this machine has, and the words for it', () => {
    const p = page();
    const { model } = p;
    const cases = [
      [undefined, ['claude', 'codex', 'antigravity', 'opencode'], 'Claude Code, Codex, Antigravity, and OpenCode'],
      [{ claude: 'present', codex: 'absent', antigravity: 'unread' }, ['claude', 'antigravity'], 'Claude Code or Antigravity'],
      [{ codex: 'present', opencode: 'present' }, ['codex', 'opencode'], 'Codex or OpenCode'],
      [{ claude: 'absent', codex: 'absent', antigravity: 'absent' }, [], 'Claude Code, Codex, Antigravity, or OpenCode'],
    ];
    for (const [products, present, words] of cases) {
      const doc = { products, accounts: [{ id: 'a', tool: 'claude' }, { id: 'b', tool: 'claude' }] };
      const has = model.productsOf(doc);
      same([...has.present], present);
      assert.equal(has.multi, present.length >= 2);
      assert.equal(has.one, present.length === 1 ? present[0] : null);
      assert.equal(has.none, present.length === 0);
      assert.equal(has.several, true);
      assert.equal(model.productsWord(model.productsOf(doc), present.length === 4 ? undefined : 'or'), words);
    }
    const doc = { products: { claude: 'unread', codex: 'present' } };
    assert.equal(model.productsOf(doc).unread.claude, true);
    assert.equal(model.productDirs(model.productsOf(doc)), '~/.claude and ~/.codex');
    assert.equal(model.productDirs({ present: ['antigravity', 'opencode'] }), '~/.gemini and ~/.local/share/opencode');
    assert.equal(model.joinWords(['a', 'b'], 'or'), 'a or b');
    assert.equal(model.joinWords([]), '');
    same(
      [model.PRODUCT({ tool: 'codex' }), model.PRODUCT({ tool: 'zed' }), model.PRODUCT(null), model.AGENT({}), model.AGENT({ tool: 'opencode' }), model.NOUN('codex'), model.NOUN({ tool: 'claude' }), model.NOUN(null)],
      ['Codex', 'zed', 'Claude Code', 'Claude', 'OpenCode', 'thread', 'session', 'session'],
    );
  });

  test('accounts take the user names, and the scan warnings stay the start code\'s', () => {
    const p = page({ SETTINGS: { account_names: { a1: 'Work' } } });
    p.get('VornaHooks').register('OpenCta', { apply: (list, names) => list.map((a) => Object.assign(a, { label: names[a.id] || a.label })) });
    const m = built(p, { accounts: [{ id: 'a1', tool: 'claude', label: 'x' }], claude_app: { last_known_account: 'a1' } });
    assert.equal(m.accounts[0].label, 'Work');
    assert.equal(m.claudeApp.last_known_account, 'a1');
    assert.equal(m.protectedSkipped, null);
  });
});

describe('spans and activity', () => {
  test('the fitting span covers what is open and the recorded buckets, from 24 hours up to MAXH', () => {
    const p = page();
    built(p, { projects: [] });
    assert.equal(p.model.fitS(), 24);
    built(p, { projects: [project('p', [session('claude:a', 30.5), session('claude:b', 900, { archived: true })])] });
    assert.equal(p.model.fitS(), 32);
    const start = (NOW - 100 * H) / 1000;
    const m = built(p, {
      activity: { start, bucket_seconds: 1800 },
      projects: [project('p', [session('claude:a', 2)], { activity: [[0, 3, 2], [190, 1], [5, 0, 0]] })],
    });
    same(m.PBY.p.act, [[5, 1], [100, 5]]);
    assert.equal(m.act.BH, 0.5);
    assert.equal(p.model.fitS(), 100);
    built(p, { projects: [project('p', [session('claude:a', 2000)])] });
    assert.equal(p.model.fitS(), 504);
  });

  test('scale names and the reference rate', () => {
    const p = page();
    const names = [[0.5, '0.5 hours'], [2.25, '2.3 hours'], [60, '2.5 days'], [100, '4 days'], [170, '1 week'], [12.2, '12 hours'], [17, '17 hours'], [23.5, '1 day'], [23, '1 days']];
    for (const [S, name] of names) assert.equal(p.model.scaleName(S), name, String(S));
    assert.equal(p.model.actRef([], 1), 60);
    const ps = [{ act: Array.from({ length: 10 }, (_, i) => [i, (i + 1) * 100]) }, { act: null }];
    assert.equal(p.model.actRef(ps, 2), 500);
  });
});

describe('the pinch report', () => {
  test('reports at most once per 120 ms and writes its lines only while the display is on', async () => {
    const calls = [];
    const p = page();
    const { model } = p;
    p.set('invoke', (name, args) => { calls.push([name, args]); return Promise.reject(new Error('refused')); });
    p.st.closed = false;
    // the counters the application keeps on the window
    p.window.__pinchSeen.wheel = 3;
    model.pinchSeenShow();
    model.pinchSeenShow();
    model.pinchSeenShow(true);
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(calls.length, 1);
    assert.equal(calls[0][0], 'pinch_diag');
    assert.equal(calls[0][1].page.shown, true);
    assert.equal(calls[0][1].page.hoursAcross, null);
    assert.equal(calls[0][1].page.wheel, 3);
    assert.equal(model.pinchLine(), 'monitor 0 · web view 0 · page 0 · Ctrl-scroll 3 · zoomed 0 · last phase none yet');
    assert.equal(model.pinchMore(), 'pinches driven by the page 0 · by the fallback 0 · other gestures 0 · app-level Ctrl-scrolls 0');
  });
});

test('at load the model is an empty loading model', () => {
  const p = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js']);
  const DS = p.get('DS');
  assert.equal(DS.loading, true);
  assert.equal(DS.PROJ.length, 0);
  assert.equal(p.get('VornaModel').iconState(DS), 'none');
});
