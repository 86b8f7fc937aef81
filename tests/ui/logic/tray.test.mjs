// The menu-bar state the page sends: the picture, the title beside it and
// the tooltip, from the model of the latest scan, sent only when it changed.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const NOW = Date.UTC(2026, 11, 27, 12, 0, 0);
const ago = (hours) => new Date(NOW - hours * 3600000).toISOString();
const session = (key, status, hoursAgo = 1) => ({ key, tool: 'claude', id: key, title: key, status, last_activity: ago(hoursAgo) });
const project = (name, sessions) => ({ name, root: '/w/' + name, sessions });

// The page with its model built from doc (spec as the start gives it) and a
// bridge that records every set_tray_state and refuses while `refusing`.
function trayPage(doc, spec = {}, globals = {}) {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/40-lines.js', 'vorna.js.d/80-tray.js']);
  page.run('var st = { filter: "" }; var sent = []; var refusing = false;');
  for (const [name, value] of Object.entries(globals)) page.set(name, value);
  page.run(`invoke = (name, args) => {
    if (name !== 'set_tray_state') return Promise.resolve(null);
    sent.push(args);
    return refusing ? Promise.reject(new Error(refusing)) : Promise.resolve(null);
  }`);
  page.set('doc', doc);
  page.set('spec', { now: NOW, ...spec });
  page.run('useData(build(doc, spec))');
  return page;
}

const lastSent = (page) => JSON.parse(JSON.stringify(page.run('sent[sent.length - 1]')));

test('the picture, title and tooltip follow the model', () => {
  const three = { projects: [project('a', [session('a1', 'waiting'), session('a2', 'waiting'), session('a3', 'waiting')])] };
  const running = { projects: [project('b', [session('b1', 'running'), session('b2', 'quiet'), session('b3', 'quiet'),
    session('b4', 'quiet'), session('b5', 'quiet')])] };
  const cases = [
    { name: 'three asking', doc: three, sent: { asking: true, title: '3', tooltip: 'Dador Vorna · 3 asking' } },
    { name: 'with an update', doc: three, globals: { UPD: { available: '1.1.0', installed: null } },
      sent: { asking: true, title: '3↑', tooltip: 'Dador Vorna · 3 asking · Update 1.1.0 available' } },
    { name: 'icon only', doc: three, globals: { SETTINGS: { menubar: 'icon' } }, sent: { asking: true, title: '', tooltip: 'Dador Vorna · 3 asking' } },
    { name: 'late with two asking', doc: { projects: [project('a', [session('a1', 'waiting'), session('a2', 'waiting')])] },
      spec: { lag: 2 }, title: '2?', asking: true, tip: /^Dador Vorna · 2 asking as of \d{1,2}:\d\d [ap]m$/ },
    { name: 'a first scan that failed', doc: { projects: [] }, spec: { failed: true },
      sent: { asking: false, title: '?', tooltip: 'Dador Vorna · could not read your sessions' } },
    { name: 'no sessions yet', doc: { projects: [] }, sent: { asking: false, title: '', tooltip: 'Dador Vorna · no sessions yet' } },
    { name: 'still reading', doc: { projects: [] }, spec: { loading: true }, sent: { asking: false, title: '', tooltip: 'Dador Vorna · looking for sessions' } },
    { name: 'running and nothing asking', doc: running,
      sent: { asking: false, title: '', tooltip: 'Dador Vorna · nothing asking · 4 left · moving' } },
    { name: 'with the catalog', doc: { ...three, metadata: { indexed_sessions: 120 } },
      sent: { asking: true, title: '3', tooltip: 'Dador Vorna · 3 asking · loaded view of 120 available sessions' } },
  ];
  for (const c of cases) {
    const page = trayPage(c.doc, c.spec, c.globals);
    page.run('trayIcon()');
    const sent = lastSent(page);
    if (c.sent) assert.deepEqual(sent, c.sent, c.name);
    else {
      assert.equal(sent.title, c.title, c.name);
      assert.equal(sent.asking, c.asking, c.name);
      assert.match(sent.tooltip, c.tip, c.name);
    }
  }
});

test('a state is sent once until it changes or is forced, and again after a refusal', async () => {
  const page = trayPage({ projects: [project('a', [session('a1', 'waiting')])] });
  page.run('trayIcon(); trayIcon()');
  assert.equal(page.run('sent.length'), 1);
  page.run('trayIcon(true)');
  assert.equal(page.run('sent.length'), 2);
  page.run("refusing = 'title too long'; trayIcon(true)");
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(Array.from(page.window.__errs), ['set_tray_state: title too long']);
  page.run('refusing = false; trayIcon()');
  assert.equal(page.run('sent.length'), 4, 'the refused state goes again');
  // A run without a tray item: not the page's error, and not sent again.
  page.run("refusing = 'no tray'; trayIcon(true)");
  await new Promise((resolve) => setImmediate(resolve));
  page.run('trayIcon()');
  assert.equal(page.run('sent.length'), 5);
  assert.equal(page.window.__errs.length, 1);
  assert.equal(page.run('window.__tray.vived'), 'asking');
});

test('the count comes from the model without hidden sessions', () => {
  const page = trayPage({ projects: [project('a', [session('a1', 'waiting'), session('a2', 'waiting')])] });
  page.set('narrow', { projects: [project('a', [session('a1', 'waiting')])] });
  page.run('VornaTray.setTrayData(build(narrow, { now: DS.now })); trayIcon()');
  assert.equal(lastSent(page).title, '1');
});

test('the count\'s own model is made again only when what it is made of changed, not with the time', () => {
  const doc = { projects: [project('a', [session('a1', 'waiting')])] };
  const page = trayPage(doc);
  const first = page.run('VornaTray.trayModel(doc, { now: 1 })');
  const cases = [
    ['a later time', 'VornaTray.trayModel(doc, { now: 2 })', false],
    ['new hidden marks', 'HIDDEN = { revision: 1, sessions: {}, projects: {} }; VornaTray.trayModel(doc, { now: 3 })', true],
    ['a new document', 'VornaTray.trayModel({ projects: doc.projects }, { now: 4 })', true],
    ['a stale scan', 'VornaTray.trayModel(doc, { now: 5, lag: 2 })', true],
  ];
  let last = first;
  for (const [what, expr, again] of cases) {
    const model = page.run(expr);
    assert.equal(model !== last, again, what);
    last = model;
  }
  assert.equal(page.run('VornaTray.trayModel(doc, { now: 6, lag: 2 }).PROJ[0].asks.length'), 1);
});
