// The pop-down's window in Debian's chromium over the bridge host, with the
// application's window commands stood in for: opening places the window
// under the tray item and shows it, closing fades and hides it, a header
// drag tears it off and hands the move to the application, an edge press
// hands the resize over and falls back to the page's own.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ITEM, addHeader, fitViewport, openDocked, openStubbed, winCalls } from './support/popdown.mjs';
import { makeLanesHome } from './support/lanes_home.mjs';
import { startSuite } from './support/suite.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

const answer = (page, name, spec) => page.evaluate(([n, s]) => { window.__winAnswers[n] = s; }, [name, spec]);

// The frame the page should ask for under ITEM for its default pop-down.
function dockedFrame(zoom, h) {
  const w = Math.round(496 * zoom);
  const strip = Math.round(7 * zoom);
  const anchor = ITEM.x + ITEM.w / 2 + 46;
  return { x: Math.round(anchor - w), y: 25 + 6 - strip, w, h: h + strip };
}

// Where the application drops the window torn off in most tests.
const DROP = { mode: 'loop', x: 300, y: 400, w: 496, h: 536, px: 450, py: 420, near: false, steps: 4 };

async function centre(page, selector) {
  return page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector);
}

async function headerPoint(page) {
  await addHeader(page);
  return page.evaluate(() => {
    const r = document.querySelector('.stage .head').getBoundingClientRect();
    return { x: r.left + 150, y: r.top + 15 };
  });
}

// Tears the docked pop-down off by a header drag that the application
// takes over and ends where `result` says.
async function tearOff(page, result) {
  await answer(page, 'begin_move', { value: result });
  const at = await headerPoint(page);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.move(at.x + 4, at.y + 3);
  const early = await winCalls(page, 'begin_move');
  await page.mouse.move(at.x + 40, at.y + 60, { steps: 3 });
  await page.mouse.up();
  await page.waitForFunction(() => window.__winCalls.some((c) => c.name === 'begin_move'));
  return early;
}

// A page whose pop-down has been opened and torn off, the viewport given
// the torn-off frame.
async function openTorn(browser, url, drop = DROP) {
  const { page } = await openStubbed(browser, url);
  await openDocked(page);
  await tearOff(page, drop);
  await fitViewport(page);
  return page;
}

describe('the pop-down window', () => {
  let suite;

  before(async () => {
    suite = await startSuite();
  });

  after(async () => {
    await suite?.stop();
  });

  test('opening sends win_frame, then win_show with the frame under the item', async () => {
    const { page, errors } = await openStubbed(suite.browser, suite.host.url);
    // A first scan that lands after the opening places the window again.
    await page.waitForFunction(() => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length > 0);
    await openDocked(page);
    const zoom = await page.evaluate(() => ZOOM);
    // win_state: the viewport given the frame is a resize the page checks.
    const calls = (await winCalls(page)).filter((c) => c.name.startsWith('win_') && c.name !== 'win_state');
    assert.deepEqual(calls.map((c) => c.name), ['win_mode', 'win_frame', 'win_show']);
    // The docked pop-down is as tall as what it holds, at most its own height.
    const shown = calls[1].args;
    assert.ok(shown.h > 130 * zoom && shown.h <= Math.round(536 * zoom) + Math.round(7 * zoom), JSON.stringify(shown));
    const want = dockedFrame(zoom, shown.h - Math.round(7 * zoom));
    assert.deepEqual(calls[1].args, want);
    assert.deepEqual(calls[2].args, { ...want, attached: true });
    assert.deepEqual(calls[0].args, { attached: true });
    const look = await page.evaluate(() => {
      const win = document.querySelector('.win');
      const notch = win.querySelector('.notch');
      return { cls: win.className, top: win.style.top, notch: getComputedStyle(notch).display, left: notch.style.left };
    });
    assert.match(look.cls, /\battached\b/);
    assert.equal(look.notch, 'block');
    // The notch points at the item's middle: 8 px left of it is the box's left.
    assert.equal(look.left, Math.round((ITEM.x + 15 - want.x) / zoom - 8) + 'px');
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    assert.deepEqual(errors.filter((t) => !t.startsWith('Failed to load resource')), []);
    await page.close();
  });

  test('the hidden page draws its view once the scan lands, asks nothing of the window, and opens as it later reopens', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url, { view: 'list' });
    await page.waitForFunction(() => VornaWarm.done() === true);
    const hidden = await page.evaluate(() => ({
      calls: window.__winCalls.filter((c) => c.name.startsWith('win_')).map((c) => c.name),
      closed: window.__state.closed, geo: window.__state.geo, frame: VornaPopdownGeometry.frame(),
    }));
    assert.deepEqual(hidden, { calls: [], closed: true, geo: null, frame: null });
    // What an opening shows: the frame asked for and the list's rows.
    const opening = async () => {
      await openDocked(page);
      return page.evaluate(() => ({
        calls: window.__winCalls.filter((c) => c.name.startsWith('win_') && c.name !== 'win_state')
          .map((c) => [c.name, c.args]),
        rows: VornaStrata.root().textContent,
      }));
    };
    const first = await opening();
    assert.deepEqual(first.calls.map(([name]) => name), ['win_mode', 'win_frame', 'win_show']);
    const zoom = await page.evaluate(() => ZOOM);
    const shown = first.calls[2][1];
    assert.deepEqual(shown, { ...dockedFrame(zoom, shown.h - Math.round(7 * zoom)), attached: true });
    assert.ok(first.rows.length > 0);
    await page.evaluate(() => window.__emit('vorna://hidden', 'item'));
    await page.waitForFunction(() => window.__state.closed);
    const again = await opening();
    assert.deepEqual(again.calls.find(([name]) => name === 'win_show'), first.calls[2]);
    assert.equal(again.rows, first.rows);
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    await page.close();
  });

  test('above an item in a bottom panel the window stands over it with the notch at its foot, pointing down', async () => {
    const bottom = { x: 1500, y: 1050, w: 30, h: 30, wx: 0, wy: 0, ww: 1920, wh: 1048, scale: 1, hidden: false };
    const { page } = await openStubbed(suite.browser, suite.host.url);
    await openDocked(page, bottom);
    const zoom = await page.evaluate(() => ZOOM);
    const strip = Math.round(7 * zoom);
    const [shown] = await winCalls(page, 'win_show');
    assert.equal(shown.args.y + shown.args.h, 1048 - 6 + strip, 'its foot 6 pt above the work area, the strip below');
    assert.ok(shown.args.y >= 6, JSON.stringify(shown.args));
    const look = await page.evaluate(() => {
      const win = document.querySelector('.win').getBoundingClientRect();
      const notch = document.querySelector('.win .notch').getBoundingClientRect();
      const tip = document.querySelector('.win .notch');
      return { winTop: win.top, winBottom: win.bottom, notchTop: notch.top, notchBottom: notch.bottom,
        shown: getComputedStyle(tip).display, view: window.innerHeight };
    });
    assert.equal(look.winTop, 0);
    assert.equal(look.shown, 'block');
    assert.ok(look.notchTop >= look.winBottom - 1 && look.notchBottom <= look.view + 0.5, JSON.stringify(look));
    await page.screenshot({ path: `${SHOTS}/vorna-popdown-above-bottom-item.png` });
    // An item in a panel on the right lies past the window's end: the notch
    // stays over the window's corner.
    await page.evaluate(() => window.__emit('vorna://hidden', 'item'));
    await openDocked(page, { x: 1890, y: 300, w: 30, h: 30, wx: 0, wy: 0, ww: 1880, wh: 1080, scale: 1, hidden: false });
    const side = await page.evaluate(() => {
      const win = document.querySelector('.win').getBoundingClientRect();
      const notch = document.querySelector('.win .notch').getBoundingClientRect();
      return { right: win.right, notchLeft: notch.left, notchRight: notch.right, top: notch.top };
    });
    assert.ok(side.notchRight <= side.right - 11 && side.notchLeft > side.right - 60 && side.top < 1, JSON.stringify(side));
    await page.screenshot({ path: `${SHOTS}/vorna-popdown-right-panel-item.png` });
    await page.close();
  });

  test('Escape and Ctrl+W fade the window out, then win_hide; the close plays once', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url);
    for (const key of ['Escape', 'Control+w']) {
      await openDocked(page);
      await page.keyboard.press(key);
      await page.keyboard.press(key);
      const fading = await page.evaluate(() => ({
        closing: document.querySelector('.win').classList.contains('closing'),
        hides: window.__winCalls.filter((c) => c.name === 'win_hide').length,
      }));
      assert.deepEqual(fading, { closing: true, hides: 0 }, key);
      await page.waitForFunction(() => window.__state.closed);
      const after = await page.evaluate(() => ({
        closing: document.querySelector('.win').classList.contains('closing'),
        hides: window.__winCalls.filter((c) => c.name === 'win_hide').length,
        looked: JSON.parse(localStorage.getItem('vorna.lastLooked')),
      }));
      assert.equal(after.closing, false, key);
      assert.equal(after.hides, 1, key);
      assert.ok(Date.now() - after.looked < 60000, key);
    }
    await page.close();
  });

  test('the echo of a hide the page asked for, landing after the next opening, leaves that opening open and unlooked at', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url);
    await openDocked(page);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__state.closed);
    const looked = await page.evaluate(() => VornaBase.lastLooked());
    await openDocked(page);
    await page.evaluate(() => window.__emit('vorna://hidden', 'page'));
    const late = await page.evaluate(() => ({ closed: window.__state.closed, looked: VornaBase.lastLooked() }));
    assert.deepEqual(late, { closed: false, looked });
    // A hide the window made on its own still closes the page.
    await page.evaluate(() => window.__emit('vorna://hidden', 'blur'));
    assert.equal(await page.evaluate(() => window.__state.closed), true);
    await page.close();
  });

  test('the close dot of a torn-off window closes it; a torn-off close leaves no place to come back to', async () => {
    const page = await openTorn(suite.browser, suite.host.url);
    await page.click('.win .close');
    await page.waitForFunction(() => window.__state.closed && window.__winCalls.some((c) => c.name === 'win_hide'));
    assert.equal(await page.evaluate(() => VornaWindow.reopenKept()), null);
    await page.close();
  });

  test('a header drag tears off after 10 pt and hands the move over; dropped near the item it docks', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url);
    await openDocked(page);
    const before = await page.evaluate(() => ({ ...window.__winFrame }));
    const early = await tearOff(page, DROP);
    assert.deepEqual(early, [], 'no tear before 10 pt of travel');
    const [move] = await winCalls(page, 'begin_move');
    assert.deepEqual(move.args.rules, {
      bar_x: 0, bar_w: 1920, bar_top: 0, bar_bottom: 25, dock_x: 915, dock_dx: 90, dock_y0: -4, dock_y1: 69,
    });
    assert.equal(move.args.frame.length, 4, 'the tear-off frame goes first');
    assert.notEqual(move.args.frame[1], before.y, 'the torn-off window follows the pointer');
    const modes = (await winCalls(page, 'win_mode')).map((c) => c.args.attached);
    assert.deepEqual(modes, [true, false]);
    const torn = await page.evaluate(() => ({ geo: window.__state.geo, cls: document.querySelector('.win').className }));
    assert.equal(torn.geo.attached, false);
    assert.match(torn.cls, /\btorn\b/);
    assert.equal(Math.round(torn.geo.x), 300);

    // Torn off, a press hands the move over at once with no frame; near: docked.
    await page.evaluate(() => { window.__winCalls.length = 0; });
    await fitViewport(page);
    await answer(page, 'begin_move', { value: { ...DROP, x: 500, y: 10, near: true } });
    const at = await headerPoint(page);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.waitForFunction(() => window.__winCalls.some((c) => c.name === 'begin_move'));
    await page.mouse.up();
    const [again] = await winCalls(page, 'begin_move');
    assert.equal(again.args.frame, null);
    await page.waitForFunction(() => window.__state.geo.attached);
    assert.deepEqual((await winCalls(page, 'win_mode')).map((c) => c.args.attached), [true]);
    const frameArgs = (await winCalls(page, 'win_frame')).at(-1).args;
    const zoom = await page.evaluate(() => ZOOM);
    assert.equal(frameArgs.x + frameArgs.w, ITEM.x + 15 + 46, 'hung again from the anchor');
    assert.equal(frameArgs.y, 31 - Math.round(7 * zoom));
    await page.close();
  });

  test('when the application declines the move, the page drags the window and docks it only in the dock zone', async () => {
    // Torn off just under the menu bar, left of the item.
    const page = await openTorn(suite.browser, suite.host.url, { ...DROP, x: 700, y: 40, px: 850, py: 55 });
    await answer(page, 'begin_move', { refuse: 'released' });
    const drag = async (dx, dy) => {
      const at = await headerPoint(page);
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.mouse.move(at.x + dx, at.y + dy, { steps: 4 });
      const docking = await page.evaluate(() => document.querySelector('.win').classList.contains('docking'));
      await page.mouse.up();
      return docking;
    };
    // The header's point 150 px in lies at x 700 + 150 × zoom: 90 pt from the item's middle at most.
    assert.equal(await drag(0, 120), false, 'dragged well under the bar');
    assert.equal(await page.evaluate(() => window.__state.geo.attached), false, 'stays torn off');
    const y = await page.evaluate(() => window.__state.geo.y);
    assert.ok(y > 40 + 100, 'the page moved the window itself');
    await page.evaluate((top) => { VornaPopdownGeometry.updateGeo({ x: 700, y: top }); window.__state.place(); }, 40);
    assert.equal(await drag(10, 0), true, 'in the dock zone the notch shows where it will hang');
    assert.equal(await page.evaluate(() => window.__state.geo.attached), true, 'docked');
    assert.deepEqual((await winCalls(page, 'win_mode')).map((c) => c.args.attached).slice(-2), [false, true]);
    await page.close();
  });

  test('an edge press hands the resize over with its bounds, and on "released" the page resizes itself', async () => {
    const page = await openTorn(suite.browser, suite.host.url);
    await page.evaluate(() => { window.__winCalls.length = 0; });
    const zoom = await page.evaluate(() => ZOOM);
    const w0 = await page.evaluate(() => window.__state.geo.w);
    const edge = await centre(page, '.hdl.e');
    await page.mouse.move(edge.x, edge.y);
    await page.mouse.down();
    await page.waitForFunction(() => window.__winCalls.some((c) => c.name === 'begin_resize'));
    await page.mouse.move(edge.x + 60, edge.y, { steps: 4 });
    await page.mouse.up();
    const [resize] = await winCalls(page, 'begin_resize');
    assert.equal(resize.args.dir, 'e');
    const b = resize.args.bounds;
    assert.ok(b.min_w <= w0 && w0 <= b.max_w && b.min_h <= b.max_h, JSON.stringify(b));
    assert.ok(Math.abs(b.min_w - 280 * zoom) < 0.01, 'the least width');
    assert.deepEqual(resize.args.start.map(Math.round), [Math.round(edge.x * zoom), Math.round(edge.y * zoom)]);
    const w1 = await page.evaluate(() => window.__state.geo.w);
    assert.equal(Math.round(w1 - w0), Math.round(60 * zoom), 'the page carried the resize');
    assert.equal((await winCalls(page, 'win_frame')).at(-1).args.w, Math.round(w1));

    // Carried by the application: its final frame is taken as it is.
    await fitViewport(page);
    await page.evaluate(() => { window.__winCalls.length = 0; });
    await answer(page, 'begin_resize', { value: { x: 300, y: 400, w: 700, h: 520, steps: 9 } });
    // The web view already has the size the application ends the resize at:
    // the page checks its drawn layout against it.
    const height = await page.evaluate(() => window.innerHeight);
    await page.setViewportSize({ width: Math.round(700 / zoom), height: Math.max(height, Math.round(520 / zoom)) });
    const edge2 = await centre(page, '.hdl.s');
    await page.mouse.move(edge2.x, edge2.y);
    await page.mouse.down();
    await page.waitForFunction(() => window.__state.geo.w === 700);
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => [window.__state.geo.h, window.__state.live]), [520, null]);
    assert.deepEqual(await winCalls(page, 'win_frame'), [], 'the window already has that frame');
    await page.close();
  });

  test('the item clicked while torn off docks the window again, animated, then shows it docked', async () => {
    const page = await openTorn(suite.browser, suite.host.url);
    await page.evaluate(() => { window.__winCalls.length = 0; window.__emit('vorna://dock', null); });
    await page.waitForFunction(() => window.__winCalls.some((c) => c.name === 'win_show'));
    const calls = await winCalls(page);
    const frames = calls.filter((c) => c.name === 'win_frame');
    assert.ok(frames.length >= 3, 'the way back is animated');
    const show = calls.find((c) => c.name === 'win_show').args;
    assert.equal(show.attached, true);
    assert.equal(show.x + show.w, ITEM.x + 15 + 46);
    await page.close();
  });

  test('pictures of the docked pop-down and the torn-off window, light and dark', async () => {
    for (const scheme of ['light', 'dark']) {
      const { page } = await openStubbed(suite.browser, suite.host.url);
      await page.emulateMedia({ colorScheme: scheme });
      await openDocked(page);
      await page.evaluate((dark) => { document.body.style.background = dark ? '#2b2d30' : '#c9ccd1'; }, scheme === 'dark');
      await page.screenshot({ path: `${SHOTS}/popdown-docked-${scheme}.png` });
      await page.evaluate(() => {
        VornaDrags.markDocking();
        window.__state.place();
        document.querySelector('.win').classList.add('docking');
      });
      await page.screenshot({ path: `${SHOTS}/popdown-docking-${scheme}.png` });
      await page.evaluate(() => { VornaDrags.notDocking(); });
      await tearOff(page, DROP);
      await fitViewport(page);
      await page.mouse.move(30, 30);
      await page.screenshot({ path: `${SHOTS}/popdown-torn-${scheme}.png` });
      assert.deepEqual(await page.evaluate(() => window.__errs), []);
      await page.close();
    }
  });
});

describe('the first opening over a home with many projects', () => {
  let suite;

  before(async () => {
    const projects = Array.from({ length: 24 }, (_, i) => ({
      name: 'project-' + String(i).padStart(2, '0'),
      sessions: [{ title: 'Step ' + i, from: 40 + i * 15, to: 5 + i * 15 }],
    }));
    suite = await startSuite({ home: () => makeLanesHome(projects) });
  });

  after(async () => {
    await suite?.stop();
  });

  test('it draws the list once, at the height the warm draw found, as a later opening does', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url, { view: 'list' });
    await page.waitForFunction(() => VornaWarm.done() === true);
    await page.evaluate(() => {
      const draw = renderList;
      renderList = (...args) => {
        window.__listDraws += 1;
        return draw(...args);
      };
    });
    const opening = async () => {
      await page.evaluate(() => { window.__listDraws = 0; });
      await openDocked(page);
      return page.evaluate(() => ({
        draws: window.__listDraws,
        shown: window.__winCalls.find((c) => c.name === 'win_show').args,
      }));
    };
    const first = await opening();
    await page.evaluate(() => window.__emit('vorna://hidden', 'item'));
    await page.waitForFunction(() => window.__state.closed);
    const again = await opening();
    assert.equal(first.draws, 1);
    assert.deepEqual(again, first);
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    await page.close();
  });
});
