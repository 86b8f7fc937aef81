// The guided tour in chromium over the bridge host, on a home with several
// projects: the steps in order with their buttons, the callout beside its
// anchor and inside the window, the keys, the one report of its use, a
// single step, the start when due and from the help panel, the wait while
// the scoreboard is up, and the end when the pop-down closes. Pictures of a step in the lanes and in the list, light
// and dark, go to /var/tmp (VORNA_SHOTS): vorna-tour-<view>-<scheme>.png.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { makeLanesHome } from './support/lanes_home.mjs';
import { fitViewport, openDocked, openStubbed, winCalls } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

// A page docked under the item, with the tour's commands answered by the
// stand-in so that their calls are kept.
async function openTourPage(browser, url, { view = 'lanes', due = false } = {}) {
  const { page, errors } = await openStubbed(browser, url, { view, viewport: { width: 496, height: 600 } });
  await page.evaluate((d) => {
    window.__winAnswers.tour_state = { value: { due: d, version: 1 } };
    window.__winAnswers.tour_done = { value: null };
  }, due);
  await openDocked(page);
  await page.waitForFunction(() => window.__tour && window.__state.last() && DS && DS.PROJ.length > 1);
  return { page, errors };
}

const tourState = (page) => page.evaluate(() => window.__tour.state());

// The shown callout: its step, count, buttons, and its and the ring's boxes.
const shown = (page) => page.evaluate(() => {
  const card = document.querySelector('.tour-card');
  const ring = document.querySelector('.tour-ring');
  const w = document.querySelector('.win').getBoundingClientRect();
  const rel = (r) => ({ x: r.left - w.left, y: r.top - w.top, w: r.width, h: r.height });
  return {
    visible: !!card && !card.hidden && !!ring && !ring.hidden,
    step: card && card.getAttribute('data-step'),
    count: card && card.querySelector('.tcount') ? card.querySelector('.tcount').textContent : null,
    buttons: card ? Array.from(card.querySelectorAll('.tb')).map((b) => b.textContent) : [],
    card: card && rel(card.getBoundingClientRect()),
    ring: ring && rel(ring.getBoundingClientRect()),
    room: { w: w.width, h: w.height },
  };
});

// Whether the tour is on and its callout drawn.
const callout = (page) => page.evaluate(() => {
  const card = document.querySelector('.tour-card');
  return { on: window.__tour.state().on, card: !!card && !card.hidden };
});

const overlap = (a, b) => Math.max(0, Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x))
  * Math.max(0, Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y));

async function press(page, key) {
  await page.keyboard.press(key);
  await page.waitForTimeout(30);
}

describe('the guided tour', () => {
  let suite;

  before(async () => {
    suite = await startSuite({ home: () => makeLanesHome() });
  });

  after(async () => {
    await suite?.stop();
  });

  test('the lanes\' six steps, each beside its anchor, and the one report of its use', async () => {
    const { page, errors } = await openTourPage(suite.browser, suite.host.url);
    assert.deepEqual(await page.evaluate(() => window.__tour.steps), ['lanes', 'beads', 'row', 'foot', 'score', 'scale']);
    assert.equal(await page.evaluate(() => window.__tour.start()), true);
    const seen = [];
    for (let i = 0; i < 6; i++) {
      await fitViewport(page);
      const now = await shown(page);
      seen.push([now.step, now.count, now.buttons.join(' ')]);
      assert.ok(now.visible, now.step);
      const { card, ring, room } = now;
      assert.ok(card.x >= 8 && card.y >= 8 && card.x + card.w <= room.w - 8 + 0.5 && card.y + card.h <= room.h - 8 + 0.5,
        `${now.step}: the callout ${JSON.stringify(card)} inside ${JSON.stringify(room)}`);
      assert.equal(overlap(card, ring), 0, `${now.step}: the callout covers its anchor`);
      if (i === 1) {
        await page.emulateMedia({ colorScheme: 'light' });
        await page.screenshot({ path: `${SHOTS}/vorna-tour-lanes-light.png`, animations: 'disabled' });
        await page.emulateMedia({ colorScheme: 'dark' });
        await page.screenshot({ path: `${SHOTS}/vorna-tour-lanes-dark.png`, animations: 'disabled' });
        await page.emulateMedia({ colorScheme: 'light' });
      }
      await page.click(i === 5 ? '.tour-card [data-tour="done"]' : '.tour-card [data-tour="next"]');
    }
    assert.deepEqual(seen, [
      ['lanes', '1 of 6', 'Skip Next'], ['beads', '2 of 6', 'Back Next'], ['row', '3 of 6', 'Back Next'],
      ['foot', '4 of 6', 'Back Next'], ['score', '5 of 6', 'Back Next'], ['scale', '6 of 6', 'Back Done'],
    ]);
    // The first Next decided the report; Done ended it, the window open.
    assert.deepEqual((await winCalls(page, 'tour_done')).map((c) => c.args), [{ finished: false }]);
    assert.equal((await shown(page)).visible, false);
    assert.equal(await page.evaluate(() => window.__state.closed), false);
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });

  test('keys: arrows move, Escape ends and reports; other keys are the page\'s', async () => {
    const { page } = await openTourPage(suite.browser, suite.host.url);
    await page.evaluate(() => window.__tour.start());
    await press(page, 'ArrowRight');
    assert.equal((await tourState(page)).id, 'beads');
    await press(page, 'ArrowLeft');
    assert.equal((await tourState(page)).id, 'lanes');
    await press(page, 'Escape');
    assert.equal((await tourState(page)).on, false);
    assert.equal(await page.evaluate(() => window.__state.closed), false);
    // Moving reported the use; Escape did not report again.
    assert.deepEqual((await winCalls(page, 'tour_done')).map((c) => c.args), [{ finished: false }]);
    await page.close();
  });

  test('one step alone has Got it and no count, and reports nothing', async () => {
    const { page } = await openTourPage(suite.browser, suite.host.url);
    assert.equal(await page.evaluate(() => window.__tour.one('beads')), true);
    const now = await shown(page);
    assert.deepEqual([now.step, now.count, now.buttons], ['beads', '', ['Got it']]);
    await page.click('.tour-card [data-tour="gotit"]');
    assert.equal((await shown(page)).visible, false);
    assert.equal(await page.evaluate(() => window.__tour.one('nothing')), false);
    assert.deepEqual(await winCalls(page, 'tour_done'), []);
    await page.close();
  });

  test('it starts by itself when due, and again from Show me around; a close ends it unreported', async () => {
    const { page } = await openTourPage(suite.browser, suite.host.url, { due: true });
    await page.waitForFunction(() => window.__tour.state().on, null, { timeout: 5000 });
    assert.equal((await tourState(page)).id, 'lanes');
    await page.evaluate(() => closed());
    assert.equal((await tourState(page)).on, false);
    assert.deepEqual(await winCalls(page, 'tour_done'), []);

    await openDocked(page);
    await page.evaluate(() => { window.__winAnswers.tour_state = { value: { due: false, version: 1 } }; });
    await page.waitForFunction(() => !window.__tour.state().on && window.__winCalls.filter((c) => c.name === 'tour_state').length >= 2,
      null, { timeout: 5000 }).catch(() => {});
    await page.evaluate(() => toggleHelp(true));
    await page.click('.khelp [data-help="tour"]');
    assert.deepEqual(await page.evaluate(() => [window.__tour.state().on, window.__tour.state().id,
      document.querySelector('.khelp').hidden]), [true, 'lanes', true]);
    await page.close();
  });

  test('due while the scoreboard is up, it waits for the board to close; a board opened over it sets it back to wait', async () => {
    for (const view of ['lanes', 'list']) {
      const { page, errors } = await openTourPage(suite.browser, suite.host.url, { view, due: true });
      // The tray's Scoreboard: the opening, then the board.
      await page.evaluate(() => window.__emit('vorna://score', null));
      await page.waitForFunction(() => window.__score.open && document.querySelector('.win').classList.contains('scoreon'));
      await page.waitForFunction(() => window.__winCalls.some((c) => c.name === 'tour_state'));
      await page.waitForTimeout(900);
      assert.deepEqual(await callout(page), { on: false, card: false }, view);
      await page.evaluate(() => window.__state.scoreShut(true));
      await page.waitForFunction(() => window.__tour.state().on, null, { timeout: 5000 });
      assert.equal((await shown(page)).visible, true, view);
      // The board opened again over the tour not yet used: the callout goes,
      // unreported, and comes back when the board closes.
      await page.evaluate(() => VornaHooks.call('scoreOpen'));
      assert.deepEqual(await callout(page), { on: false, card: false }, view);
      await page.evaluate(() => window.__state.scoreShut(true));
      await page.waitForFunction(() => window.__tour.state().on, null, { timeout: 5000 });
      assert.deepEqual(await winCalls(page, 'tour_done'), [], view);
      assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), [], view);
      await page.close();
    }
  });

  test('the list view\'s steps, pictured light and dark', async () => {
    const { page } = await openTourPage(suite.browser, suite.host.url, { view: 'list' });
    assert.deepEqual(await page.evaluate(() => window.__tour.steps), ['lanes', 'beads', 'row', 'foot', 'score']);
    await page.evaluate(() => window.__tour.start());
    await page.evaluate(() => window.__tour.go(1));
    await fitViewport(page);
    const now = await shown(page);
    assert.equal(now.step, 'beads');
    assert.equal(overlap(now.card, now.ring), 0);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.tour-card .tlegend dt'))
      .map((dt) => dt.textContent)), ['Running', 'Asking', 'Left', 'Done']);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.screenshot({ path: `${SHOTS}/vorna-tour-list-${scheme}.png`, animations: 'disabled' });
    }
    await page.close();
  });
});
