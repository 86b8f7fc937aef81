// The pop-down's geometry in node: where the docked pop-down hangs under
// the tray item, how a torn-off window is limited, the frames sent to the
// application, reopening in the same place, and the page's own drags.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadPageScripts, memoryStorage } from '../support/page_scripts.mjs';

const ITEM = { x: 600, y: 0, w: 30, h: 24, wx: 0, wy: 25, ww: 1000, wh: 875, scale: 1, hidden: false };

const BRIDGE = { core: { invoke: () => Promise.resolve(null) }, event: { listen: () => Promise.resolve() } };

// Values out of the page's realm, as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value) ?? 'null');

// The geometry parts over a stubbed application: `answers` maps a command
// to its answer (a function of the arguments; throwing refuses), and every
// call is kept in `calls`. The page's state stands in for the start's, with
// the window element `win` when one is given; `clock` is the page's clock
// when given.
function geometryPage({ answers = {}, storage = memoryStorage(), zoom = 1, app = true, win, clock } = {}) {
  const globals = { screen: { width: 1440, height: 900 }, ...(app ? { __VORNA__: BRIDGE } : {}) };
  if (clock) globals.Date = class extends Date { static now() { return clock.now; } };
  // The time view and the rows own the state a close resets.
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/58-navigation.js', 'vorna.js.d/60-popdown-geometry.js', 'vorna.js.d/60-popdown-window.js', 'vorna.js.d/61-popdown-native.js', 'vorna.js.d/65-drags.js', 'vorna.js.d/66-rows.js'], {
    // With the application there, a bridge stands in for it; invoke is then replaced below.
    storage, globals,
  });
  page.st = { closed: true, geo: null, item: null, O: 0, os: new Set(), gs: {}, last: () => null, ...(win ? { win } : {}) };
  page.set('st', page.st);
  page.get('VornaBase').setZoom(zoom);
  page.answers = answers;
  const calls = [];
  page.set('invoke', (name, args) => {
    calls.push({ name, args });
    const answer = answers[name];
    try {
      return Promise.resolve(typeof answer === 'function' ? answer(args) : answer === undefined ? null : answer);
    } catch (error) {
      return Promise.reject(error);
    }
  });
  page.calls = (name) => plain(calls).filter((c) => !name || c.name === name).map((c) => c.args);
  page.names = () => calls.map((c) => c.name);
  page.geometry = page.get('VornaPopdownGeometry');
  page.win = page.get('VornaWindow');
  page.native = page.get('VornaNative');
  page.drags = page.get('VornaDrags');
  // The pop-down open under the tray item `item`, through the window's and the geometry's own changes.
  page.openUnder = (item) => {
    page.geometry.setItem(item);
    page.win.setClosed(false);
  };
  return page;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

describe('placing the pop-down', () => {
  const cases = [
    { name: 'the default pop-down hangs from the anchor 46 pt right of the item', item: ITEM, geo: { w: 496, h: 536 },
      want: { x: 165, y: 31, w: 496, right: 661, R: 0 } },
    { name: 'its right edge goes at most 6 pt inside the display', item: ITEM, geo: { w: 496, h: 536, R: 1000 },
      want: { x: 498, w: 496, right: 994, R: 333 } },
    { name: 'an item at x 900 leaves 33 pt past the anchor', item: { ...ITEM, x: 900 }, geo: { w: 496, h: 400, R: 100 },
      want: { right: 994, R: 33 } },
    { name: 'an item near the left edge keeps the pop-down 6 pt inside', item: { ...ITEM, x: 40 }, geo: { w: 300, h: 300 },
      want: { x: 6, w: 300 } },
    { name: 'a width beyond the work area is cut to it less 12 pt', item: ITEM, geo: { w: 2000, h: 300 },
      want: { x: 6, w: 988 } },
    { name: 'the height stops 6 pt above the work area bottom', item: ITEM, geo: { w: 496, h: 5000 },
      want: { h: 863, hs: 863 } },
    { name: 'never below the least width and height', item: ITEM, geo: { w: 10, h: 10 }, want: { w: 280, h: 130, hs: 130 } },
    { name: 'the own height survives a taller geometry', item: ITEM, geo: { w: 496, h: 700, hs: 300 },
      want: { h: 300, hs: 300 } },
    { name: 'without an item the made-up one stands 260 pt from the screen right', item: null, geo: { w: 496, h: 536 },
      want: { x: 1440 - 260 + 15 + 46 - 496, y: 31 } },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const page = geometryPage({ app: false });
      page.openUnder(c.item);
      page.geometry.place({ attached: true, ...c.geo });
      const g = plain(page.st.geo);
      const got = { x: g.x, y: g.y, w: g.w, h: g.h, hs: g.hs, R: g.R, right: g.x + g.w };
      for (const [key, value] of Object.entries(c.want)) assert.equal(got[key], value, `${key}: ${JSON.stringify(got)}`);
    });
  }

  test('zoomed, the default pop-down is POPW × ZOOM points wide and the frame holds the notch strip', () => {
    const page = geometryPage({ app: false, zoom: 1.25 });
    page.openUnder(ITEM);
    page.geometry.place(page.geometry.pop(page.geometry.popKeep()));
    const f = plain(page.geometry.frame());
    assert.deepEqual(f, { x: 661 - 620, y: 31 - 9, w: 620, h: 670 + 9 });
  });

  test('a torn-off window is limited by the largest work area less 12 pt, and notes the clamp', () => {
    const page = geometryPage({ app: false });
    page.openUnder(ITEM);
    page.geometry.setScreens([
      { x: 0, y: 0, w: 1000, h: 900, wx: 0, wy: 25, ww: 1000, wh: 875, scale: 1 },
      { x: 1000, y: -300, w: 2560, h: 1440, wx: 1000, wy: -300, ww: 2560, wh: 1400, scale: 2 },
    ]);
    page.native.diagOpen({ kind: 'move' });
    page.geometry.place({ attached: false, x: 1000, y: -300, w: 9000, h: 9000, hs: 3, R: 4 });
    const g = plain(page.st.geo);
    assert.deepEqual(g, { attached: false, x: 1000, y: -300, w: 2548, h: 1388 });
    assert.deepEqual(plain(page.native.diagEvent().clamps), [{ rule: 'largest display height', from: 9000, to: 1388, limit: 1388 }]);
  });

  test('the screen of a torn-off window is the display under its header', () => {
    const page = geometryPage({ app: false });
    page.geometry.setItem({ ...ITEM });
    page.geometry.setScreens([
      { x: 0, y: 0, w: 1000, h: 900, wx: 0, wy: 25, ww: 1000, wh: 875 },
      { x: 1000, y: 0, w: 800, h: 600, wx: 1000, wy: 0, ww: 800, wh: 560 },
    ]);
    const of = (g) => page.geometry.screenOf(g).wx;
    assert.equal(of({ attached: false, x: 1100, y: 100, w: 400, h: 300 }), 1000);
    assert.equal(of({ attached: false, x: 600, y: 100, w: 420, h: 300 }), 0, 'middle on the left display');
    assert.equal(of({ attached: false, x: 1700, y: 100, w: 400, h: 300 }), 1000, 'the middle off every display: the left end');
    assert.equal(of({ attached: false, x: 5000, y: 5000, w: 400, h: 300 }), 0, 'off every display: the item display');
    assert.equal(of({ attached: true, x: 1100, y: 100, w: 400, h: 300 }), 0, 'docked: the item display');
  });
});

describe('where the docked pop-down opens on any panel', () => {
  // Displays with their work areas: a top bar, a bottom panel, a panel on
  // the right, and a second display up and to the right with a bottom bar.
  const displays = [
    { name: 'top bar', x: 0, y: 0, w: 1440, h: 900, wx: 0, wy: 25, ww: 1440, wh: 875 },
    { name: 'bottom panel', x: 0, y: 0, w: 1280, h: 800, wx: 0, wy: 0, ww: 1280, wh: 770 },
    { name: 'right panel', x: 0, y: 0, w: 1920, h: 1080, wx: 0, wy: 0, ww: 1880, wh: 1080 },
    { name: 'second display, bottom bar', x: 1440, y: -200, w: 2560, h: 1440, wx: 1440, wy: -200, ww: 2560, wh: 1392 },
  ];
  // The item's place on its display.
  const places = [
    { name: 'top left', at: (d) => ({ x: d.x + 4, y: d.y }) },
    { name: 'top right', at: (d) => ({ x: d.x + d.w - 28, y: d.y }) },
    { name: 'bottom right', at: (d) => ({ x: d.x + d.w - 28, y: d.y + d.h - 26 }) },
    { name: 'right edge', at: (d) => ({ x: d.x + d.w - 30, y: d.y + Math.round(d.h * 0.4) }) },
  ];
  for (const d of displays) {
    for (const p of places) {
      for (const zoom of [1, 1.25]) {
        test(`${p.name} on a display with a ${d.name}, zoom ${zoom}`, () => {
          const page = geometryPage({ app: false, zoom });
          const I = { ...p.at(d), w: 24, h: 24, wx: d.wx, wy: d.wy, ww: d.ww, wh: d.wh, scale: 1, hidden: false };
          page.openUnder(I);
          page.geometry.place(page.geometry.pop(page.geometry.popKeep()));
          const f = plain(page.geometry.frame());
          const strip = Math.round(7 * zoom);
          const up = I.y + I.h / 2 > d.wy + d.wh / 2;
          // The window less its notch strip, which reaches toward the item.
          const body = { x: f.x, y: up ? f.y : f.y + strip, w: f.w, h: f.h - strip };
          const where = JSON.stringify({ frame: f, item: I });
          assert.ok(body.x >= d.wx + 6 && body.x + body.w <= d.wx + d.ww - 6, `across the work area: ${where}`);
          assert.ok(body.y >= d.wy + 6 && body.y + body.h <= d.wy + d.wh - 6, `down the work area: ${where}`);
          if (up) assert.equal(f.y + f.h, Math.min(I.y, d.wy + d.wh) - 6 + strip, `its foot over the item: ${where}`);
          else assert.equal(f.y, Math.max(I.y + I.h, d.wy) + 6 - strip, `its top under the item: ${where}`);
          assert.ok(f.x <= I.x + I.w / 2 && I.x + I.w / 2 <= f.x + f.w || f.x + f.w === d.wx + d.ww - 6,
            `the item's middle over the window, or the window at the work area's end: ${where}`);
        });
      }
    }
  }

  test('the notch is at the foot, pointing down, above a bottom item; at the top under a top item', () => {
    // A window element with only what the placement touches.
    const notch = { style: {} };
    const win = { classList: new Set(), style: {}, querySelector: (q) => (q === '.notch' ? notch : null) };
    win.classList.toggle = function (k, on) { on ? this.add(k) : this.delete(k); };
    const page = geometryPage({ app: false, win });
    const { geometry } = page;
    page.openUnder({ x: 1000, y: 774, w: 24, h: 24, wx: 0, wy: 0, ww: 1280, wh: 770, scale: 1, hidden: false });
    geometry.place(geometry.pop(geometry.popKeep()));
    assert.deepEqual([win.classList.has('up'), win.style.top, notch.style.display], [true, '0px', '']);
    geometry.setItem(ITEM);
    geometry.place(geometry.pop(geometry.popKeep()));
    assert.deepEqual([win.classList.has('up'), win.style.top], [false, '7px']);
  });

  test('a torn-off window is kept whole inside the work area of its display', () => {
    const page = geometryPage({ app: false });
    page.openUnder({ x: 1000, y: 774, w: 24, h: 24, wx: 0, wy: 0, ww: 1280, wh: 770, scale: 1, hidden: false });
    page.geometry.setScreens([
      { x: 0, y: 0, w: 1280, h: 800, wx: 0, wy: 0, ww: 1280, wh: 770 },
      { x: 1280, y: 0, w: 1920, h: 1200, wx: 1280, wy: 0, ww: 1920, wh: 1160 },
    ]);
    const torn = (g) => { page.geometry.place({ attached: false, ...g }); return plain(page.st.geo); };
    const cases = [
      { name: 'torn off a bottom pop-down with a taller remembered height', g: { x: 500, y: 300, w: 496, h: 700 },
        want: { x: 500, y: 70, w: 496, h: 700 } },
      { name: 'hanging off the bottom', g: { x: 500, y: 600, w: 496, h: 400 }, want: { x: 500, y: 370, w: 496, h: 400 } },
      { name: 'hanging off the right of the second display', g: { x: 3000, y: 100, w: 496, h: 400 },
        want: { x: 3200 - 496, y: 100 } },
      { name: 'across the line between the displays, whole on them: kept', g: { x: 1100, y: 100, w: 496, h: 400 },
        want: { x: 1100, y: 100, w: 496, h: 400 } },
      { name: 'across the line and off the bottom of the first display: into the display under its header',
        g: { x: 1000, y: 500, w: 496, h: 400 }, want: { x: 1280 - 496, y: 370 } },
      { name: 'taller than its display: cut to it less 12 pt', g: { x: 100, y: 0, w: 496, h: 1100 },
        want: { y: 0, h: 758 } },
      { name: 'off every display: the item display', g: { x: -5000, y: 4000, w: 496, h: 400 },
        want: { x: 0, y: 370 } },
    ];
    for (const c of cases) {
      const g = torn(c.g);
      for (const [key, value] of Object.entries(c.want)) assert.equal(g[key], value, `${c.name}: ${key} ${JSON.stringify(g)}`);
    }
  });
});

describe('frames sent to the application', () => {
  test('one win_frame in flight; of three frames asked meanwhile only the last is sent after it; no repeats', async () => {
    let release;
    const page = geometryPage({ answers: { win_frame: () => new Promise((resolve) => { release = resolve; }) } });
    for (const x of [1, 5, 6, 7.4]) page.geometry.sendFrame({ x, y: 2, w: 300, h: 200 });
    assert.equal(page.calls('win_frame').length, 1);
    release();
    await settle();
    assert.deepEqual(page.calls('win_frame'), [{ x: 1, y: 2, w: 300, h: 200 }, { x: 7, y: 2, w: 300, h: 200 }]);
    release();
    await settle();
    page.geometry.sendFrame({ x: 7, y: 2, w: 300, h: 200 });
    assert.equal(page.calls('win_frame').length, 2, 'the frame in force is not sent again');
  });

  test('a refused win_frame or win_mode lands in the error list and the waiting frame still goes', async () => {
    let refuse;
    const page = geometryPage({ answers: {
      win_frame: (args) => (args.x === 1 ? new Promise((_, reject) => { refuse = reject; }) : null),
      win_mode: () => { throw new Error('no window'); },
    } });
    page.geometry.sendFrame({ x: 1, y: 0, w: 300, h: 200 });
    page.geometry.sendFrame({ x: 2, y: 0, w: 300, h: 200 });
    page.geometry.setMode(false);
    page.geometry.setMode(false);
    refuse(new Error('no window'));
    await settle();
    assert.deepEqual(page.calls('win_frame').map((a) => a.x), [1, 2]);
    assert.equal(page.calls('win_mode').length, 1, 'a mode is sent only when it changes');
    assert.deepEqual(page.window.__errs, ['win_mode: no window', 'win_frame: no window']);
  });
});

describe('opening and closing', () => {
  test('opening sends win_mode, then win_frame and win_show with the same frame', async () => {
    const page = geometryPage();
    await page.win.openPop(ITEM);
    const names = page.names();
    assert.deepEqual(names.filter((n) => n.startsWith('win_')), ['win_mode', 'win_frame', 'win_show']);
    const frameArgs = page.calls('win_frame')[0];
    assert.deepEqual(frameArgs, { x: 165, y: 24, w: 496, h: 543 });
    assert.deepEqual(page.calls('win_show')[0], { ...frameArgs, attached: true });
    assert.equal(page.st.closed, false);
  });

  test('reopening within two minutes comes back to the same place in time; later or after a torn-off close, at now', async () => {
    const clock = { now: Date.UTC(2026, 11, 27, 10) };
    const page = geometryPage({ clock });
    const { win, st } = page;
    const navigation = page.get('VornaNavigation');
    await win.openPop(ITEM);
    navigation.setBack(30);
    win.closed();
    win.closed();
    assert.equal(st.O, 0);
    await win.openPop();
    assert.equal(st.O, 30, 'reopened at once');
    navigation.setBack(30);
    win.closed();
    clock.now += win.REOPEN_KEEP_MS;
    await win.openPop();
    assert.equal(st.O, 0, 'two minutes later');
    page.geometry.place({ attached: false, x: 10, y: 200, w: 500, h: 400 });
    navigation.setBack(30);
    win.closed();
    assert.equal(win.reopenKept(), null);
    await win.openPop();
    assert.equal(st.O, 0);
  });

  test('two hidden events for one close write the close time once', async () => {
    const storage = memoryStorage();
    const page = geometryPage({ storage });
    await page.win.openPop(ITEM);
    page.win.closed();
    const first = storage.getItem('vorna.lastLooked');
    storage.setItem('vorna.lastLooked', 'marker');
    page.win.closed();
    assert.ok(Number(first) > 0);
    assert.equal(storage.getItem('vorna.lastLooked'), 'marker');
  });

  test('a shape changed while docked survives a close; docking again after a tear-off takes the default width', async () => {
    const page = geometryPage({ storage: memoryStorage({ 'vorna.popH': '400' }) });
    const { win, geometry, st } = page;
    await win.openPop(ITEM);
    geometry.place({ ...st.geo, w: 600, hs: 350, R: 20 });
    win.closed();
    await win.openPop();
    assert.deepEqual([st.geo.w, st.geo.hs, st.geo.R], [600, 350, 20]);
    geometry.place({ attached: false, x: 50, y: 300, w: 700, h: 500 });
    win.setPreset('pop', false);
    assert.deepEqual([st.geo.w, st.geo.h, st.geo.R, st.geo.x + st.geo.w], [496, 400, 0, 661]);
  });
});

describe('the page’s own drags', () => {
  const I = ITEM;
  const cases = [
    { name: 'docked east edge leftward stops at the anchor', g: { attached: true, x: 165, y: 31, w: 496, h: 400 }, dir: 'e', dx: -200,
      want: { w: 496, R: 0 } },
    { name: 'docked east edge rightward stops 6 pt inside the display', g: { attached: true, x: 165, y: 31, w: 496, h: 400 }, dir: 'e',
      dx: 900, want: { w: 829, R: 333 } },
    { name: 'a west edge past the least width keeps the right edge', g: { attached: false, x: 100, y: 100, w: 400, h: 400 },
      dir: 'w', dx: 300, want: { x: 220, w: 280 } },
    { name: 'a north edge of a torn-off window moves its top', g: { attached: false, x: 100, y: 100, w: 400, h: 400 },
      dir: 'n', dy: -50, want: { y: 50, h: 450 } },
    { name: 'a south edge of the docked pop-down sets its own height', g: { attached: true, x: 165, y: 31, w: 496, h: 400, hs: 400 },
      dir: 'se', dx: 10, dy: 40, want: { h: 440, hs: 440, w: 506 } },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const page = geometryPage({ app: false });
      page.geometry.setItem(I);
      const g = plain(page.drags.resizeGeo(c.g, c.dir, c.dx || 0, c.dy || 0));
      for (const [key, value] of Object.entries(c.want)) assert.equal(g[key], value, `${key}: ${JSON.stringify(g)}`);
    });
  }

  test('the dock zone: within 90 pt of the item middle, from 4 pt above the item to 44 pt under the bar', () => {
    const page = geometryPage({ app: false });
    page.geometry.setItem(I);
    const table = [[615, 10, true], [705, 69, true], [706, 10, false], [615, 70, false], [525, -4, true], [615, -5, false]];
    for (const [x, y, want] of table) assert.equal(page.drags.nearItem(x, y), want, `${x},${y}`);
  });

  test('a tear-off takes the remembered size fitted to the display, else the pop-down’s own', () => {
    const page = geometryPage({ app: false });
    page.geometry.setItem(I);
    const g0 = { attached: true, x: 165, y: 31, w: 496, h: 700, hs: 420 };
    assert.deepEqual(plain(page.drags.tearSize(g0, 300, 300)), { w: 496, h: 420, used: false,
      why: 'nothing usable remembered: the pop-down size' });
    page.get('VornaHooks').register('VornaSettings', { tornSize: () => ({ v: 2, w: 1200, h: 600, x: 0, y: 0 }) });
    assert.deepEqual(plain(page.drags.tearSize(g0, 300, 300)), { w: 988, h: 600, used: true,
      why: 'remembered size fitted to the display' });
  });
});

describe('handing moves and resizes to the application', () => {
  async function opened(answers) {
    const page = geometryPage({ answers: { win_state: null, ...answers } });
    await page.win.openPop(ITEM);
    await settle();
    return page;
  }

  test('a refused begin_resize undoes the live state and tells the caller to carry on', async () => {
    const page = await opened({ begin_resize: () => { throw new Error('released'); } });
    const ok = await page.native.startNative('s', 'panel', { x: 100, y: 500 }, null);
    assert.equal(ok, false);
    assert.equal(page.st.live, null);
    const [diag] = page.calls('window_diag');
    assert.equal(diag.event.outcome, 'not started: the page carries on');
    assert.deepEqual(diag.event.press, [165, 24, 496, 543]);
  });

  test('the docked pop-down\'s bounds: the east edge between the anchor and 6 pt inside the display', async () => {
    const page = await opened({});
    const b = plain(page.native.prepLive('e', 'panel'));
    assert.deepEqual(b, { min_w: 496, max_w: 829, min_h: 137, max_h: 863 + 7 });
    page.native.endLive();
    page.geometry.place({ attached: false, x: 100, y: 300, w: 500, h: 400 });
    const north = plain(page.native.prepLive('n', 'panel'));
    assert.equal(north.max_h, 300 + 400 - 25, 'a torn-off top edge stops under the menu bar');
  });

  test('above a bottom item the docked pop-down grows from its top, its foot kept at the bar, and docks from above', async () => {
    const bottom = { x: 600, y: 874, w: 30, h: 24, wx: 0, wy: 0, ww: 1000, wh: 870, scale: 1, hidden: false };
    const page = geometryPage({ answers: { win_state: null } });
    const { geometry, native, st } = page;
    await page.win.openPop(bottom);
    await settle();
    const f = plain(geometry.frame());
    assert.equal(f.y + f.h, 870 - 6 + 7);
    assert.equal(native.prepLive('n', 'panel').max_h, 870 - 12 + 7);
    native.endLive();
    page.answers.begin_resize = { x: f.x, y: f.y - 100, w: f.w, h: f.h + 100, steps: 4 };
    assert.equal(await native.startNative('n', 'panel', { x: 300, y: 2 }, null), true);
    const g = [st.geo.y, st.geo.h, geometry.frame().y + geometry.frame().h];
    assert.deepEqual(g, [f.y - 100, f.h + 100 - 7, 870 - 6 + 7]);
    const rules = plain(native.moveRules());
    assert.deepEqual([rules.dock_y0, rules.dock_y1], [870 - 44, 874 + 24 + 4]);
  });

  test('a finished native resize of the docked pop-down takes its frame as sent and remembers its height', async () => {
    const storage = memoryStorage();
    const page = geometryPage({ storage, answers: { begin_resize: { x: 165, y: 24, w: 560, h: 607, steps: 5 } } });
    await page.win.openPop(ITEM);
    await settle();
    const sent = page.calls('win_frame').length;
    assert.equal(await page.native.startNative('se', 'panel', { x: 490, y: 540 }, null), true);
    assert.deepEqual([page.st.geo.w, page.st.geo.h, page.st.geo.R], [560, 600, 64]);
    assert.equal(page.calls('win_frame').length, sent, 'no frame is sent for the frame the window has');
    assert.equal(storage.getItem('vorna.popH'), '600');
  });

  test('a torn-off window resized past its work area is laid out as it is while live, then moved inside', async () => {
    const page = geometryPage({ answers: { begin_resize: { x: 500, y: 300, w: 900, h: 600, steps: 3 } } });
    const { geometry, native, st } = page;
    page.openUnder({ x: 1000, y: 774, w: 24, h: 24, wx: 0, wy: 0, ww: 1280, wh: 770, scale: 1, hidden: false });
    geometry.place({ attached: false, x: 500, y: 300, w: 496, h: 400 });
    await settle();
    native.prepLive('se', 'panel');
    geometry.place(native.liveGeom({ x: 500, y: 300, w: 900, h: 600 }));
    assert.deepEqual([st.geo.x, st.geo.y], [500, 300]);
    native.endLive();
    assert.equal(await native.startNative('se', 'panel', { x: 990, y: 690 }, null), true);
    await settle();
    assert.deepEqual(page.calls('win_frame').at(-1), { x: 380, y: 170, w: 900, h: 600 });
  });

  test('the move\'s answer decides: near docks under the item, elsewhere the window stays where it was dropped', async () => {
    const drop = { mode: 'loop', x: 250, y: 300, w: 700, h: 500, px: 350, py: 320, near: false, steps: 3 };
    const page = await opened({ begin_move: (args) => ({ ...drop, ...(args.frame ? {} : { near: true, x: 560, y: 20 }) }) });
    const { geometry, native, st } = page;
    const torn = { x: 150, y: 200, w: 700, h: 500 };
    // The tear-off has laid the page out torn off before it hands the move over.
    geometry.place({ attached: false, ...torn });
    assert.equal(await native.startMove({ x: 100, y: 15 }, torn, null), true);
    const [first] = page.calls('begin_move');
    assert.deepEqual(first.frame, [150, 200, 700, 500]);
    assert.equal(first.rules.dock_x, 615);
    assert.deepEqual([st.geo.x, st.geo.y, st.geo.attached, geometry.frame().x, geometry.frame().y], [250, 300, false, 250, 300]);
    assert.equal(await native.startMove({ x: 100, y: 15 }, null, null), true);
    // 700 pt wide from the anchor would leave the display: 6 pt inside it.
    assert.deepEqual([st.geo.attached, st.geo.x, st.geo.w, st.geo.hs, st.geo.y], [true, 6, 700, 500, 31]);
    assert.equal(page.calls('win_mode').at(-1).attached, true);
  });

  test('a burst of system moves asks win_state once, 150 ms after the last; under 1 pt is ignored', async () => {
    let state = null;
    const page = await opened({ win_state: () => state });
    const asked = () => page.calls('win_state').length;
    const before = asked();
    state = { x: 165.5, y: 24.4, w: 496, h: 543 };
    for (let i = 0; i < 3; i++) page.win.nativeMoved();
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(asked(), before + 1);
    assert.equal(page.window.__movedAdopts, undefined);
    state = { x: 265, y: 24, w: 496, h: 543 };
    page.win.nativeMoved();
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(page.window.__movedAdopts, 1);
    assert.deepEqual([page.st.geo.x, page.geometry.frame().x], [165, 165], 'the docked pop-down goes back under the item');
  });
});

describe('the frame laid out for a height', () => {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/60-popdown-geometry.js']);
  const { frameOf } = page.get('VornaPopdownGeometry');
  const { NOTCH } = page.get('VornaBase');
  const docked = { x: 165, y: 31, w: 496, h: 400, attached: true };
  const torn = { x: 300, y: 200, w: 600, h: 500, attached: false };
  const base = { zoom: 1, notch: NOTCH, docking: false, up: false, mode: null, overlay: false, sheetPts: 0, sideRoom: 0, box: null };
  const cases = [
    ['docked under the item: the notch strip above the window', { g: docked, hr: 400 },
      { strip: NOTCH, above: NOTCH, up: false, outside: false, corners: [11, 11, 11, 11], frame: { x: 165, y: 31 - NOTCH, w: 496, h: 400 + NOTCH }, detail: null }],
    ['docked over a panel at the foot: the strip below, the window where it is', { g: docked, hr: 400, up: true },
      { strip: NOTCH, above: 0, up: true, frame: { x: 165, y: 31, w: 496, h: 400 + NOTCH } }],
    ['torn off: no strip', { g: torn, hr: 500, up: true },
      { strip: 0, above: 0, up: false, frame: { x: 300, y: 200, w: 600, h: 500 } }],
    ['torn off and dragged near the item: the strip it would dock with', { g: torn, hr: 500, docking: true },
      { strip: NOTCH, above: NOTCH, frame: { x: 300, y: 200 - NOTCH, w: 600, h: 500 + NOTCH } }],
    ['a sheet with room beside the window goes outside it', { g: torn, hr: 500, mode: 'sheet', sheetPts: 440, sideRoom: 500 },
      { outside: true, SW: 440, corners: [11, 0, 0, 11], frame: { x: 300, y: 200, w: 1040, h: 500 },
        detail: { side: 'right', x: 600, y: 0, w: 440, h: 500 } }],
    ['the room beside it limits the sheet', { g: torn, hr: 500, mode: 'sheet', sheetPts: 440, sideRoom: 360 },
      { outside: true, SW: 360, frame: { x: 300, y: 200, w: 960, h: 500 }, detail: { side: 'right', x: 600, y: 0, w: 360, h: 500 } }],
    ['less than 340 px of room: the sheet lies over the window', { g: torn, hr: 500, mode: 'sheet', sheetPts: 440, sideRoom: 339 },
      { outside: false, frame: { x: 300, y: 200, w: 600, h: 500 }, detail: { side: 'over', x: 160, w: 440, h: 500 } }],
    ['laid over by choice, whatever the room', { g: torn, hr: 500, mode: 'sheet', overlay: true, sheetPts: 440, sideRoom: 900 },
      { outside: false, detail: { side: 'over', x: 160, w: 440, h: 500 } }],
    ['over the list the sheet leaves the names in view', { g: torn, hr: 500, mode: 'sheet', listShown: true },
      { detail: { side: 'over', x: 192, w: 408, h: 500 } }],
    ['a sheet wider than the window is cut to it', { g: { ...docked, w: 300 }, hr: 400, mode: 'sheet', sheetW: 440 },
      { detail: { side: 'over', x: 0, w: 300, h: 400 } }],
    ['inside: the box at the window\'s right', { g: docked, hr: 400, mode: 'inside', box: { w: 504, ok: true } },
      { outside: false, detail: { side: 'inside', x: -8, w: 504, h: 400 } }],
    ['at twice the size the box is in design px', { g: { ...torn, w: 1200, h: 1000 }, hr: 1000, zoom: 2, docking: true, mode: 'sheet', sheetPts: 880, sideRoom: 900 },
      { strip: Math.round(NOTCH * 2), outside: true, SW: 880, frame: { x: 300, y: 200 - Math.round(NOTCH * 2), w: 2080, h: 1000 + Math.round(NOTCH * 2) },
        detail: { side: 'right', x: 600, y: Math.round(NOTCH * 2) / 2, w: 440, h: 500 } }],
  ];
  for (const [name, given, want] of cases) {
    test(name, () => {
      let asked = 0;
      const sheetW = () => { asked++; return given.sheetW ?? 440; };
      const listShown = () => !!given.listShown;
      const laid = frameOf({ ...base, ...given, listShown, sheetW });
      const seen = Object.fromEntries(Object.keys(want).map((k) => [k, laid[k]]));
      assert.deepEqual(JSON.parse(JSON.stringify(seen)), want);
      assert.equal(asked, laid.detail && laid.detail.side === 'over' && !given.listShown ? 1 : 0, 'the sheet\'s width asked only for a sheet over the window');
    });
  }
});
