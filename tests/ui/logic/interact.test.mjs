// The main page's interactions that need no page: the multi-selection's
// ranges and boxes, stepping through what asks, Escape's order, the
// first-click rule, the toast's timing and the peek's words and place.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const FILES = ['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/40-lines.js', 'vorna.js.d/62-wiring.js', 'vorna.js.d/64-peek.js',
  'vorna.js.d/66-rows.js', 'vorna.js.d/68-multi.js'];

// A page with projects a..e in lane order, each one lane of the last layout.
function pageWith({ names = ['a', 'b', 'c', 'd', 'e'], sessions = [] } = {}) {
  const page = loadPageScripts(FILES);
  const PROJ = names.map((name, i) => ({ name, root: '/' + name, lines: [], open: [], hidden: name === 'h1' || name === 'h2' }));
  const PBY = Object.fromEntries(PROJ.map((p) => [p.name, p]));
  const SBY = Object.fromEntries(sessions.map((s) => [s.key, s]));
  const layout = { Y: { lanes: PROJ.map((p, i) => ({ p, y: 2 + i * 24, rh: 24 })) } };
  // The page state the rows and the multi-selection read and write, stood in.
  page.st = page.context.st = { ds: { PROJ, PBY, SBY }, multi: new Set(), multiAnchor: null, os: new Set(), gs: {}, closed: true,
    probe: null, cluster: null, stepRow: null, leftI: null, askI: null, last: () => layout };
  page.context.errorText = (e) => (e && e.message) || String(e);
  page.fn = page.context;
  return page;
}

// A value out of the page's realm, as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));
const selected = (page) => Array.from(page.st.multi).join(' ');

describe('the multi-selection', () => {
  test('Shift-click ranges run from the anchor, Ctrl+Shift adds, a root outside the lanes toggles', () => {
    const page = pageWith();
    const { rangeMultiRoot } = page.fn;
    rangeMultiRoot('/b', false);
    assert.equal(selected(page), '/b', 'no anchor and no ring: just that row');
    rangeMultiRoot('/d', false);
    assert.equal(selected(page), '/b /c /d');
    page.st.multiAnchor = '/e';
    rangeMultiRoot('/d', true);
    assert.equal(selected(page), '/b /c /d /e');
    rangeMultiRoot('/a', false);
    assert.equal(selected(page), '/a /b /c /d /e', 'upward from the kept anchor');
    page.st.multi.clear();
    page.st.multiAnchor = null;
    rangeMultiRoot('/gone', false);
    assert.equal(selected(page), '/gone');
  });

  test('the focus ring stands in for a missing anchor', () => {
    const page = pageWith();
    page.fn.KF = { kind: 'row', name: 'e' };
    page.fn.rangeMultiRoot('/c', false);
    assert.equal(selected(page), '/c /d /e');
  });

  test('select all keeps an anchor among the lanes; a vanished project leaves the selection', () => {
    const page = pageWith();
    const { st } = page;
    st.multiAnchor = '/c';
    page.fn.selectAllMulti();
    assert.equal(selected(page), '/a /b /c /d /e');
    assert.equal(st.multiAnchor, '/c');
    st.ds = { PROJ: st.ds.PROJ.filter((p) => p.name !== 'c'), PBY: {}, SBY: {} };
    page.fn.pruneMulti();
    assert.equal(selected(page), '/a /b /d /e');
    assert.equal(st.multiAnchor, null);
  });

  test('the bar offers to show hidden projects only when all are hidden', () => {
    const page = pageWith({ names: ['a', 'b', 'h1', 'h2'] });
    const text = (roots) => page.get('VornaMulti').multiAction(roots.map((r) => page.st.ds.PBY[r])).text;
    assert.equal(text(['h1', 'h2']), 'Show 2 projects');
    assert.equal(text(['h1']), 'Show 1 project');
    assert.equal(text(['a', 'h1', 'b']), 'Hide 2 projects');
    assert.equal(text(['a', 'h2']), 'Hide 1 project');
  });

  test('a drag box replaces, adds to or flips the selection it started from', () => {
    const page = pageWith();
    const pick = (mode) => Array.from(page.get('VornaMulti').marqueePick(mode, new Set(['/a', '/b']), ['/b', '/c'])).sort().join(' ');
    assert.equal(pick('replace'), '/b /c');
    assert.equal(pick('add'), '/a /b /c');
    assert.equal(pick('flip'), '/a /c');
  });
});

describe('stepping through what asks', () => {
  const asking = [{ key: 'k1', proj: 'a' }, { key: 'k2', proj: 'c' }];

  test('each step opens its row and closes the row the previous step opened, wrapping', () => {
    const page = pageWith({ sessions: asking });
    const { st } = page;
    page.fn.askList = () => asking;
    page.fn.jumpAsk();
    assert.deepEqual(plain([Array.from(st.os).join(' '), st.stepRow, st.sel, st.askI]), ['a', 'a', 'k1', 0]);
    page.fn.jumpAsk();
    assert.deepEqual(plain([Array.from(st.os).join(' '), st.stepRow, st.sel, st.askI]), ['c', 'c', 'k2', 1]);
    page.fn.jumpAsk();
    assert.deepEqual(plain([st.sel, st.askI]), ['k1', 0]);
  });

  test("a row the user opened stays open when the step moves on", () => {
    const page = pageWith({ sessions: asking });
    page.fn.askList = () => asking;
    page.st.os.add('a');
    page.fn.jumpAsk();
    page.fn.jumpAsk();
    assert.equal(Array.from(page.st.os).sort().join(' '), 'a c');
    assert.equal(page.st.leftI, null);
  });

  test('an empty list clears its position and answers null', () => {
    const page = pageWith();
    page.fn.leftList = () => [];
    page.st.leftI = 3;
    assert.equal(page.fn.jumpLeft(), null);
    assert.equal(page.st.leftI, null);
  });

  test('the project step stops at both ends', () => {
    const page = pageWith();
    const rows = page.get('VornaRows');
    const lines = [{ key: 'x' }, { key: 'y' }];
    assert.equal(rows.stepTarget(lines, 'x', 1).key, 'y');
    assert.equal(rows.stepTarget(lines, 'y', 1), null);
    assert.equal(rows.stepTarget(lines, 'x', -1), null);
    assert.deepEqual([rows.probeIndex(0, -1, 10), rows.probeIndex(9, 1, 10), rows.probeIndex(4, 1, 10)], [0, 9, 5]);
  });
});

describe('keys and clicks', () => {
  test("Escape's order", () => {
    const page = pageWith();
    const cases = [
      [{ smenu: true, proj: 'a', mode: 'inside', multi: ['/a'] }, 'scale menu'],
      [{ historyOpen: true, cluster: {} }, 'history bar'],
      [{ historyOpen: true, proj: 'a', mode: 'sheet' }, 'detail'],
      [{ cluster: {}, probe: Infinity }, 'cluster'],
      [{ probe: Infinity, multi: ['/a'] }, 'probe'],
      [{ probe: Infinity, multi: ['/a'], proj: 'a', mode: 'inside' }, 'selection'],
      [{ proj: 'a', mode: 'inside' }, 'detail'],
      [{ proj: 'a', mode: null }, 'window'],
      [{}, 'window'],
    ];
    const wiring = page.get('VornaWiring');
    for (const [state, want] of cases) {
      Object.assign(page.st, { smenu: false, historyOpen: false, cluster: null, probe: null, proj: null, mode: null },
        state, { multi: new Set(state.multi || []) });
      assert.equal(wiring.escapeAction(), want, JSON.stringify(state));
    }
  });

  test('a click is held only on a torn-off window whose press is or may be a first click', () => {
    const page = pageWith();
    const cases = [
      [{ docked: true, first: null }, false],
      [{ docked: false, first: false }, false],
      [{ docked: false, first: true }, true],
      [{ docked: false, first: null }, true],
    ];
    const wiring = page.get('VornaWiring');
    for (const [rec, want] of cases) assert.equal(wiring.holdsClick(rec), want, JSON.stringify(rec));
  });

  test('a press asks to activate the application outside a self-test run, and in one only when a step allows it', () => {
    const wiring = pageWith().get('VornaWiring');
    const cases = [
      ['a real run', { __boot: { selftest: '' } }, true],
      ['no boot payload yet', {}, true],
      ['a self-test run', { __boot: { selftest: 'standin' } }, false],
      ['a self-test step that lets presses activate', { __boot: { selftest: 'standin' }, __pressActivates: true }, true],
      ['the name of another hook is not read', { __boot: { selftest: 'standin' }, __selftestActivate: true }, false],
    ];
    for (const [what, win, want] of cases) assert.equal(wiring.pressActivates(win), want, what);
  });

  test('a toast stays as asked, else 10 s with an action and 2.2 s without', () => {
    const page = pageWith();
    const { toastMs } = page.get('VornaMulti');
    assert.deepEqual([toastMs(4200, true), toastMs(undefined, true), toastMs(0, false), toastMs(null, false)], [4200, 10000, 2200, 2200]);
  });
});

describe('the peek', () => {
  const six = Array.from({ length: 6 }, (_, i) => ({ key: 's' + i, title: i === 2 ? '' : 'Task ' + i, a: i + 0.5,
    tool: 'claude', st: i === 5 ? 'ask' : 'done', t: Date.now() - (i + 0.5) * 3600000 }));

  test('a stack of six lists the newest four and reads "+2 more"', () => {
    const page = pageWith({ sessions: six });
    const target = { dataset: { ks: 's5,s3,s1,s0,s2,s4', anchor: 's5', p: 'a' }, classList: { contains: () => true } };
    const c = plain(page.get('VornaPeek').markContent(target));
    assert.equal(c.title, '6 sessions');
    assert.equal(c.meta, '1 asking');
    assert.deepEqual(c.rows.map((r) => r.title), ['Task 0', 'Task 1', 'untitled session', 'Task 3']);
    assert.equal(c.rows[0].when, '30 min ago');
    assert.equal(c.more, '+2 more');
  });

  test('one session names its product, state and time', () => {
    const page = pageWith({ sessions: [{ key: 'k', title: 'Fix it', a: 3, tool: 'codex', st: 'run', kids: [{}, {}] }] });
    const target = { dataset: { ks: 'k', anchor: 'k', p: 'a' } };
    assert.equal(page.get('VornaPeek').markContent(target).meta, 'Codex · moving · 3 h ago · +2 sub-agents');
  });

  test('it sits above its anchor, below it when the header is in the way, inside the window', () => {
    const page = pageWith();
    const spot = (a) => plain(page.get('VornaPeek').peekSpot(a));
    assert.deepEqual(spot({ mid: 200, top: 120, bottom: 134, w: 100, h: 40, winW: 496 }), { left: 150, top: 73, below: false, arrow: 46 });
    assert.deepEqual(spot({ mid: 200, top: 60, bottom: 74, w: 100, h: 40, winW: 496 }), { left: 150, top: 81, below: true, arrow: 46 });
    assert.deepEqual(spot({ mid: 10, top: 200, bottom: 214, w: 100, h: 40, winW: 496 }), { left: 6, top: 153, below: false, arrow: 8 });
    assert.deepEqual(spot({ mid: 490, top: 200, bottom: 214, w: 100, h: 40, winW: 496 }).left, 390);
  });
});

describe('the rows under the list view', () => {
  // A list view that records what it is asked.
  function withList(page, on) {
    const asked = [];
    page.context.VornaStrata = {
      on: () => on,
      step: (key, d) => (asked.push(['step', key, d]), 'k2'),
      filter: { apps: [], state() { return { apps: this.apps }; }, set(kind, apps) { asked.push([kind, apps]); this.apps = apps; } },
    };
    return asked;
  }

  test('the list view counts only while it is the base', () => {
    for (const on of [true, false]) {
      const page = pageWith();
      withList(page, on);
      assert.equal(page.get('VornaRows').listViewOn(), on);
    }
  });

  test('stepping with the reader open asks the list and enters the session it names', () => {
    const page = pageWith({ sessions: [{ key: 'k1', proj: 'a' }, { key: 'k2', proj: 'b' }] });
    withList(page, true);
    const { st } = page;
    const entered = [];
    Object.assign(st, { proj: 'a', sel: 'k1' });
    page.get('VornaHooks').register('selectConv', (k) => entered.push([st.proj, k]));
    assert.deepEqual(plain(page.fn.step(1)), { project: 'b', key: 'k2' });
    assert.deepEqual(plain(entered), [['b', 'k2']]);
  });

  test('an app picked alone narrows the list to it; picking it again lets it go', () => {
    const page = pageWith();
    const asked = withList(page, true);
    const rows = page.get('VornaRows');
    assert.equal(rows.setTool('codex'), 'codex');
    assert.equal(rows.setTool('codex'), null);
    assert.deepEqual(plain(asked), [['apps', ['codex']], ['apps', []]]);
  });
});
