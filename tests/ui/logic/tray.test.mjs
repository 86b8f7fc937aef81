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
// bridge that records every set_tray_state in `sent` and refuses while
// `refusing` holds a refusal's text.
function trayPage(doc, spec = {}, globals = {}) {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/40-lines.js', 'vorna.js.d/80-tray.js']);
  const { context } = page;
  const tray = { page, sent: [], refusing: false, VornaTray: page.get('VornaTray'), trayIcon: context.trayIcon };
  Object.assign(context, { st: { filter: '' }, ...globals });
  context.invoke = (name, args) => {
    if (name !== 'set_tray_state') return Promise.resolve(null);
    tray.sent.push(args);
    return tray.refusing ? Promise.reject(new Error(tray.refusing)) : Promise.resolve(null);
  };
  context.useData(context.build(doc, { now: NOW, ...spec }));
  return tray;
}

const lastSent = (tray) => JSON.parse(JSON.stringify(tray.sent[tray.sent.length - 1]));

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
    const tray = trayPage(c.doc, c.spec, c.globals);
    tray.trayIcon();
    const sent = lastSent(tray);
    if (c.sent) assert.deepEqual(sent, c.sent, c.name);
    else {
      assert.equal(sent.title, c.title, c.name);
      assert.equal(sent.asking, c.asking, c.name);
      assert.match(sent.tooltip, c.tip, c.name);
    }
  }
});

test('a state is sent once until it changes or is forced, and again after a refusal', async () => {
  const tray = trayPage({ projects: [project('a', [session('a1', 'waiting')])] });
  const { page, trayIcon } = tray;
  trayIcon();
  trayIcon();
  assert.equal(tray.sent.length, 1);
  trayIcon(true);
  assert.equal(tray.sent.length, 2);
  tray.refusing = 'title too long';
  trayIcon(true);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(Array.from(page.window.__errs), ['set_tray_state: title too long']);
  tray.refusing = false;
  trayIcon();
  assert.equal(tray.sent.length, 4, 'the refused state goes again');
  // A run without a tray item: not the page's error, and not sent again.
  tray.refusing = 'no tray';
  trayIcon(true);
  await new Promise((resolve) => setImmediate(resolve));
  trayIcon();
  assert.equal(tray.sent.length, 5);
  assert.equal(page.window.__errs.length, 1);
  assert.equal(page.window.__tray.vived, 'asking');
});

test('a new tooltip is sent though the picture and title stay the same', () => {
  const sessions = (asking, running, quiet) => [
    ...Array.from({ length: asking }, (_, i) => session('w' + i, 'waiting')),
    ...Array.from({ length: running }, (_, i) => session('r' + i, 'running')),
    ...Array.from({ length: quiet }, (_, i) => session('q' + i, 'quiet')),
  ];
  // Icon only: no count beside the picture, so only the tooltip tells.
  const tray = trayPage({ projects: [project('a', sessions(3, 0, 0))] }, {}, { SETTINGS: { menubar: 'icon' } });
  const steps = [
    [3, 0, 0, 'Dador Vorna · 3 asking'],
    [2, 0, 0, 'Dador Vorna · 2 asking'],
    [2, 1, 0, 'Dador Vorna · 2 asking · moving'],
    [2, 0, 0, 'Dador Vorna · 2 asking'],
    [2, 0, 2, 'Dador Vorna · 2 asking · 2 left'],
    [2, 0, 1, 'Dador Vorna · 2 asking · 1 left'],
    [0, 1, 4, 'Dador Vorna · nothing asking · 4 left · moving'],
    [0, 1, 3, 'Dador Vorna · nothing asking · 3 left · moving'],
  ];
  for (const [asking, running, quiet, tooltip] of steps) {
    const { context } = tray.page;
    context.useData(context.build({ projects: [project('a', sessions(asking, running, quiet))] }, { now: NOW }));
    const before = tray.sent.length;
    tray.trayIcon();
    assert.equal(tray.sent.length, before + 1, tooltip);
    assert.deepEqual(lastSent(tray), { asking: asking > 0, title: '', tooltip }, tooltip);
    tray.trayIcon();
    assert.equal(tray.sent.length, before + 1, 'and once: ' + tooltip);
  }
});

test('the count comes from the model without hidden sessions', () => {
  const tray = trayPage({ projects: [project('a', [session('a1', 'waiting'), session('a2', 'waiting')])] });
  const { build } = tray.page.context;
  const narrow = { projects: [project('a', [session('a1', 'waiting')])] };
  tray.VornaTray.setTrayData(build(narrow, { now: tray.page.get('DS').now }));
  tray.trayIcon();
  assert.equal(lastSent(tray).title, '1');
});

test('the count\'s own model is made again only when what it is made of changed, not with the time', () => {
  const doc = { projects: [project('a', [session('a1', 'waiting')])] };
  const { page, VornaTray } = trayPage(doc);
  const first = VornaTray.trayModel(doc, { now: 1 });
  const cases = [
    ['a later time', () => VornaTray.trayModel(doc, { now: 2 }), false],
    ['new hidden marks', () => {
      page.context.HIDDEN = { revision: 1, sessions: {}, projects: {} };
      return VornaTray.trayModel(doc, { now: 3 });
    }, true],
    ['a new document', () => VornaTray.trayModel({ projects: doc.projects }, { now: 4 }), true],
    ['a stale scan', () => VornaTray.trayModel(doc, { now: 5, lag: 2 }), true],
  ];
  let last = first;
  for (const [what, make, again] of cases) {
    const model = make();
    assert.equal(model !== last, again, what);
    last = model;
  }
  assert.equal(VornaTray.trayModel(doc, { now: 6, lag: 2 }).PROJ[0].asks.length, 1);
});
