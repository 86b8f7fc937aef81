// The week band's controls in the window, in Debian's chromium over the
// bridge host. The first opening after launch kept in the real window's
// order: the page boots hidden, draws its view once while closed (the warm
// draw, before the list's style sheet has arrived), then opens docked
// under the tray item; over homes of 0, 9 and 200 sessions the band's "⋯"
// (Settings, Help, Quit) and its filter button lie inside the window and
// are what a click at their centres reaches. With a reader open, the
// filter menu opens above it. Photographs each, light and dark
// (/var/tmp/vorna-band-opening-*.png, /var/tmp/vorna-band-menu-reader-*.png).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { emptyHome } from './support/home.mjs';
import { addSession } from './support/list_suite.mjs';
import { ITEM, fitViewport, followFrames, openDocked, openStubbed } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';
const DAY = 86400000;

// A home of `count` finished sessions over a week, in a dozen projects.
function prepareSessions(count) {
  return (home) => {
    const now = Date.now();
    for (let i = 0; i < count; i++) {
      addSession(home, 'project-' + (i % 12), now - (i % 7) * DAY - (20 + i * 7) * 60000, 'Step ' + (i + 1) + ' of the work');
    }
  };
}

// In the page: where the window, the "⋯" and the filter button are, and
// what lies at the two controls' centres.
function controlsNow() {
  const win = document.querySelector('.win').getBoundingClientRect();
  const box = (r) => ({ left: Math.round(r.left), right: Math.round(r.right), top: Math.round(r.top), bottom: Math.round(r.bottom) });
  const inside = (r) => r.width > 0 && r.left >= win.left && r.right <= win.right && r.top >= win.top && r.bottom <= win.bottom;
  const more = document.querySelector('.fmore');
  const mr = more.getBoundingClientRect();
  const atMore = document.elementFromPoint(mr.left + mr.width / 2, mr.top + mr.height / 2);
  const root = VornaStrata.root();
  const filter = root ? root.querySelector('.ffb') : null;
  const fr = filter && !filter.hidden ? filter.getBoundingClientRect() : null;
  const atFilter = fr ? root.elementFromPoint(fr.left + fr.width / 2, fr.top + fr.height / 2) : null;
  return {
    band: document.querySelector('.win').classList.contains('sv-band'),
    more: { inside: inside(mr), hit: !!atMore && !!atMore.closest('.fmore'), at: box(mr) },
    filter: fr ? { inside: inside(fr), hit: !!atFilter && !!atFilter.closest('.ffb'), at: box(fr) } : null,
    win: box(win),
  };
}

for (const count of [0, 9, 200]) {
  describe(`the first opening over a home of ${count} sessions`, () => {
    let suite;

    before(async () => {
      suite = await startSuite({ home: emptyHome, prepare: prepareSessions(count) });
    });

    after(() => suite?.stop());

    test('the band\'s "⋯" and filter button lie inside the window and take a click at their centres', async () => {
      // The page's view as large as the screen's, so that the draw while
      // closed lays the window out at the width it opens at, as the real
      // window's hidden page does.
      const { page, errors } = await openStubbed(suite.browser, suite.host.url, { view: 'list', viewport: { width: 1200, height: 900 } });
      // Drawn while closed, as the real window first draws its page.
      await page.waitForFunction(() => VornaWarm.done() === true, null, { timeout: 15000 });
      await openDocked(page);
      await page.waitForFunction(() => VornaStrata.root() && !VornaStrata.root().querySelector('.ffb').hidden);
      const shown = await page.evaluate(controlsNow);
      assert.equal(shown.band, true, JSON.stringify(shown));
      assert.deepEqual([shown.more.inside, shown.more.hit], [true, true], JSON.stringify(shown));
      assert.deepEqual([shown.filter?.inside, shown.filter?.hit], [true, true], JSON.stringify(shown));
      // The filter button sits right of the gear, both in the band's header row.
      assert.ok(shown.filter.at.left >= shown.more.at.right && shown.filter.at.top < 40, JSON.stringify(shown));
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
        await page.waitForTimeout(150);
        await page.screenshot({ path: `${SHOTS}/vorna-band-opening-${count}-${scheme}.png` });
      }
      // The "⋯" opens the window's menu from there.
      await page.mouse.click(shown.more.at.left + 7, shown.more.at.top + 10);
      await page.waitForFunction(() => {
        const menu = document.querySelector('.fmenu');
        return !!menu && !menu.hidden;
      });
      assert.deepEqual(await page.evaluate(() => window.__errs), []);
      assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
      await page.close();
    });
  });
}

// In the page: the filter menu's rows, whether what lies at each one's
// centre and near its right end is that row, and whether that end lies
// over the reader's box.
function menuOverReader() {
  const root = VornaStrata.root();
  const det = document.querySelector('.det').getBoundingClientRect();
  const rows = Array.from(root.querySelectorAll('.ffm:not([hidden]) .fmi')).map((row) => {
    const r = row.getBoundingClientRect();
    const y = r.top + r.height / 2;
    const reaches = (x) => {
      const at = root.elementFromPoint(x, y);
      return !!at && at.closest('.fmi') === row;
    };
    const end = r.right - 6;
    return { f: row.getAttribute('data-f'), reached: reaches(r.left + r.width / 2) && reaches(end), overReader: end >= det.left && end <= det.right && y >= det.top && y <= det.bottom };
  });
  return { rows, reader: det.width > 0, det: [det.left, det.top, det.right, det.bottom] };
}

describe('the filter menu with a reader open', () => {
  let suite;

  before(async () => {
    suite = await startSuite({ home: emptyHome, prepare: prepareSessions(9) });
  });

  after(() => suite?.stop());

  test('opens above the reader: every row is what a click at its centre reaches', async () => {
    const { page, errors } = await openStubbed(suite.browser, suite.host.url, { view: 'list', viewport: { width: 620, height: 640 } });
    await page.waitForFunction(() => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length > 0);
    // Without the reader's slide the menu is measured where the reader
    // comes to rest, not somewhere along its way in.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    // Under an item at the screen's right edge the reader has no room
    // beside the window: it lies over the list, under the filter button.
    await openDocked(page, { ...ITEM, x: 1880 });
    await followFrames(page);
    const key = await page.evaluate(() => window.__state.ds.PROJ[0].ss[0].key);
    await page.evaluate((k) => pickLine(k), key);
    await page.waitForFunction((k) => {
      const sc = document.querySelector('.det .dscroll');
      return !!sc && sc.dataset.k === k;
    }, key);
    await fitViewport(page);
    await page.waitForFunction(() => !window.__state.drawerReveal);
    const button = await page.evaluate(() => {
      const r = VornaStrata.root().querySelector('.ffb').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.click(button.x, button.y);
    await page.waitForFunction(() => VornaStrata.filter.state().menu === true);
    const seen = await page.evaluate(menuOverReader);
    assert.equal(seen.reader, true);
    assert.ok(seen.rows.length >= 2 && seen.rows.some((row) => row.overReader), JSON.stringify(seen));
    assert.deepEqual(seen.rows.filter((row) => !row.reached), [], JSON.stringify(seen));
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.waitForTimeout(150);
      await page.screenshot({ path: `${SHOTS}/vorna-band-menu-reader-${scheme}.png` });
    }
    // A pick in the menu over the reader reaches the menu.
    const needs = await page.evaluate(() => {
      const r = VornaStrata.root().querySelector('.ffm .fmi[data-f="needs"]').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.click(needs.x, needs.y);
    assert.equal(await page.evaluate(() => VornaStrata.filter.state().needs), true);
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });
});
