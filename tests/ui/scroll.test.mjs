// Scrolling and pressing the window's visible view, in chromium over the
// bridge host: the wheel, End and Page Down move the list's scroller in the
// list view and the rows' body in the lanes view; the list's scroll bar lies
// clear of the window's resize strip; a short drag of the lanes ends in no
// click; an opened lanes row's session lines carry their actions, upright
// titles, and forget their scroll when the window closes; a focused time
// tick keeps the focus while now moves on.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { makeLanesHome } from './support/lanes_home.mjs';
import { openDocked, openStubbed, winCalls } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

// Eighty projects an hour or so apart, more rows than either view shows at
// once, and a busy project at the top with more sessions than its opened
// row shows.
const BUSY = 'busy-project';
const BUSY_LIST = `.stage .lane-sessions[data-p="${BUSY}"]`;
const PROJECTS = [
  { name: BUSY, sessions: Array.from({ length: 10 }, (_, k) => ({ title: 'Step ' + (k + 1) + ' of the busy work', from: 40 + k * 12, to: 8 + k * 12, every: 16 })) },
  ...Array.from({ length: 80 }, (_, i) => ({
    name: 'project-' + String(i).padStart(2, '0'),
    sessions: [{ title: 'Work on part ' + i, from: 260 + i * 40, to: 220 + i * 40, every: 20 }],
  })),
];

let suite;

before(async () => {
  suite = await startSuite({ home: () => makeLanesHome(PROJECTS) });
});

after(() => suite?.stop());

async function openView(view) {
  const opened = await openStubbed(suite.browser, suite.host.url, { view });
  const { page } = opened;
  await page.waitForFunction((n) => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length >= n,
    PROJECTS.length, { timeout: 15000 });
  await openDocked(page);
  if (view === 'lanes') await page.waitForSelector('.stage .lane-row');
  return opened;
}

// Two frames: a scroll's own event has come and gone.
const settle = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// The scroller of the view shown and the lanes' body, where they stand.
const scrolls = (page) => page.evaluate(() => {
  const body = document.querySelector('.stage .body');
  const list = VornaStrata.on() ? VornaStrata.root().querySelector('.scroll') : null;
  const shown = list || body;
  return {
    top: shown.scrollTop, range: shown.scrollHeight - shown.clientHeight, height: shown.clientHeight,
    lanes: list && body ? body.scrollTop : null, O: window.__state.O, zoom: ZOOM,
  };
});

// A point over the middle of the shown view's rows.
const rowsPoint = (page) => page.evaluate(() => {
  const shown = VornaStrata.on() ? VornaStrata.root().querySelector('.scroll') : document.querySelector('.stage .body');
  const box = shown.getBoundingClientRect();
  return { x: Math.round(box.left + box.width * 0.4), y: Math.round(box.top + box.height / 2) };
});

describe('the wheel and the keys scroll the view shown', () => {
  const INPUTS = {
    async wheel(page) {
      const at = await rowsPoint(page);
      await page.mouse.move(at.x, at.y);
      await page.mouse.wheel(0, 200);
    },
    End: (page) => page.keyboard.press('End'),
    PageDown: (page) => page.keyboard.press('PageDown'),
  };
  const EXPECT = {
    wheel: (seen) => assert.ok(Math.abs(seen.top - Math.min(200 / seen.zoom, seen.range)) <= 1, `${seen.top} of ${seen.range}`),
    End: (seen) => assert.ok(Math.abs(seen.top - seen.range) <= 1, `${seen.top} of ${seen.range}`),
    PageDown: (seen) => assert.equal(seen.top, Math.min(seen.height - 24, seen.range)),
  };

  for (const view of ['list', 'lanes']) {
    describe(`in the ${view} view`, () => {
      let page;
      before(async () => {
        ({ page } = await openView(view));
      });
      after(() => page?.close());

      for (const [input, give] of Object.entries(INPUTS)) {
        test(input, async () => {
          await page.evaluate(() => {
            const list = VornaStrata.on() ? VornaStrata.root().querySelector('.scroll') : null;
            for (const node of [list, document.querySelector('.stage .body')]) if (node) node.scrollTop = 0;
          });
          await settle(page);
          const start = await scrolls(page);
          assert.ok(start.range > start.height, 'more rows than the view shows');
          await give(page);
          await settle(page);
          const seen = await scrolls(page);
          assert.ok(seen.top > 0, 'the view moved');
          EXPECT[input](seen);
          assert.equal(seen.O, start.O, 'time stays where it was');
          if (view === 'list') assert.equal(seen.lanes, 0, 'the hidden lanes stay put');
        });
      }
    });
  }
});

describe('the list\'s scroll bar', () => {
  test('lies left of the window\'s east resize strip, which still resizes from the edge', async () => {
    const { page } = await openView('list');
    const spots = await page.evaluate(() => {
      const sc = VornaStrata.root().querySelector('.scroll').getBoundingClientRect();
      const strip = document.querySelector('.win .hdl.e').getBoundingClientRect();
      const y = Math.round(sc.top + sc.height / 2);
      return { bar: { x: sc.right - 3, y }, edge: { x: strip.left + strip.width / 2, y }, gap: strip.left - sc.right };
    });
    assert.ok(spots.gap >= 0, `the scroll bar reaches ${-spots.gap} px into the strip`);
    const under = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y).className, spots.bar);
    assert.equal(under, 'sv', 'the list is under the scroll bar');
    for (const [spot, resizes] of [[spots.bar, false], [spots.edge, true]]) {
      await page.evaluate(() => { window.__winCalls.length = 0; });
      await page.mouse.move(spot.x, spot.y);
      await page.mouse.down();
      await page.mouse.up();
      assert.equal((await winCalls(page, 'begin_resize')).length > 0, resizes, JSON.stringify(spot));
    }
    await page.close();
  });
});

describe('the lanes\' rows', () => {
  let page;
  before(async () => {
    ({ page } = await openView('lanes'));
  });
  after(() => page?.close());

  // A point in the plot over the row of a project.
  const rowAt = (name) => page.evaluate((p) => {
    const hit = document.querySelector('.stage .row-hit[data-p="' + p + '"]').getBoundingClientRect();
    const G = window.__state.last().G;
    const stage = window.__state.stage.getBoundingClientRect();
    return { x: Math.round(stage.left + (G.x0 + G.x1) / 2), y: Math.round(hit.top + hit.height / 2) };
  }, name);
  const opened = () => page.evaluate(() => [...window.__state.os]);

  test('a short drag of the lanes ends in no click, where a click opens the row', async () => {
    const name = 'project-01';
    const at = await rowAt(name);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x - 12, at.y, { steps: 3 });
    await page.mouse.move(at.x - 30, at.y, { steps: 3 });
    await page.mouse.up();
    await settle(page);
    assert.deepEqual(await opened(), [], 'the drag opened no row');
    assert.equal(await page.evaluate(() => window.__state.O), 0, 'settled back to now');
    await page.mouse.click(at.x, at.y);
    assert.deepEqual(await opened(), [name], 'a click opens it');
    await page.mouse.click(at.x, at.y);
    assert.deepEqual(await opened(), []);
  });

  test('an opened row\'s session lines have their actions column and upright titles', async () => {
    const lines = () => page.evaluate((list) => [...document.querySelectorAll(list + ' .lane-line')].map((line) => ({
      more: !!line.querySelector('.lacts .session-row-more'),
      go: line.querySelector('.lacts .go')?.textContent || '',
      title: getComputedStyle(line.querySelector('.line-title i')).fontStyle,
    })), BUSY_LIST);
    // The host carries the session commands; without Open the column
    // holds "⋯" alone.
    const found = await page.evaluate(() => VornaMulti.probeSessionCommands());
    assert.equal(found.open_session, true);
    await page.evaluate(() => { VornaMulti.SESSION_COMMANDS.open_session = false; });
    await page.evaluate((p) => toggleRow(p), BUSY);
    await page.waitForSelector(BUSY_LIST + ' .lane-line');
    const bare = await lines();
    assert.equal(bare.length, 10);
    for (const line of bare) assert.deepEqual(line, { more: true, go: '', title: 'normal' });
    await page.evaluate(() => {
      VornaMulti.SESSION_COMMANDS.open_session = true;
      place();
    });
    for (const line of await lines()) assert.deepEqual(line, { more: true, go: 'Open in Claude Code ↗', title: 'normal' });
    const first = page.locator(BUSY_LIST + ' .lane-line').first();
    await first.hover({ position: { x: 30, y: 9 } });
    const box = await page.evaluate((sel) => {
      const list = document.querySelector(sel);
      const line = list.querySelector('.lane-line');
      const r = (node) => node.getBoundingClientRect();
      return { list: r(list), title: r(line.querySelector('.line-title')), acts: r(line.querySelector('.lacts')), shown: getComputedStyle(line.querySelector('.lacts')).display };
    }, BUSY_LIST);
    assert.equal(box.shown, 'flex');
    assert.ok(box.acts.right <= box.list.right && box.acts.left >= box.title.right, JSON.stringify(box));
    await page.locator(BUSY_LIST + ' .lane-line .session-row-more').first().click();
    await page.waitForSelector('.session-menu:not([hidden])');
    await page.keyboard.press('Escape');
  });

  test('closing the window takes an opened row\'s list back to its top', async () => {
    if (!(await opened()).includes(BUSY)) await page.evaluate((p) => toggleRow(p), BUSY);
    const scrolled = await page.evaluate((sel) => {
      const list = document.querySelector(sel);
      list.scrollTop = 40;
      return list.scrollTop;
    }, BUSY_LIST);
    assert.ok(scrolled > 0);
    await page.evaluate(() => window.__emit('vorna://hidden'));
    assert.equal(await page.evaluate((sel) => document.querySelector(sel).scrollTop, BUSY_LIST), 0);
  });
});

test('a focused time tick keeps the focus through a redraw a minute later', async () => {
  const { page } = await openView('lanes');
  const label = await page.evaluate(() => {
    const tick = document.querySelector('.stage .head .lane-tick');
    tick.focus();
    return tick.textContent;
  });
  const after = await page.evaluate(() => {
    // The next scan, a minute on.
    useData(build(window.__state.ds.raw, { now: VornaBase.now() + 60000, includeHidden: false, groups: [] }));
    VornaStart.showModel();
    place();
    const at = document.activeElement;
    return { tick: !!(at && at.classList.contains('lane-tick')), label: at && at.textContent };
  });
  assert.deepEqual(after, { tick: true, label });
  await page.close();
});
