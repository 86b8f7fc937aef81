// The scenes with an invented catalog behind the scan, over the bridge host
// on stand-in data: the history while it is read, in the lanes' history bar;
// and the ledger scenes, the `dense` project with four months of invented
// history: its row opened in the list, the list turned into the project, a
// line's preview under a resting pointer, and the pivot scrolled back 31
// days with that whole day drawn. Each is photographed light and dark
// (/var/tmp/vorna-scene-<name>-<scheme>.png).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openDocked, openStubbed } from './support/popdown.mjs';
import { openBrowser } from './support/browser.mjs';
import { makeHome } from './support/home.mjs';
import { startHost } from './support/host.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

describe('catalog scenes', () => {
  let home;
  let host;
  let browser;

  before(async () => {
    home = makeHome();
    host = await startHost({ env: { ...home.env, AGENT_VORNA_STANDIN: '1' } });
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    home?.remove();
  });

  // What the list shows of the scene: its text, whether it is turned into
  // a project, the preview's title when it shows, and the keys of the
  // pills drawn.
  const seen = (page) => page.evaluate(() => {
    const root = VornaStrata.root();
    if (!root) return { errs: window.__errs.map(String) };
    const peek = root.querySelector('.peek');
    return {
      text: root.textContent,
      held: VornaStrata.rows.state().held,
      peek: peek && !peek.hidden ? peek.querySelector('b').textContent : null,
      pills: [...new Set([...root.querySelectorAll('.pl[data-s]')].map((n) => n.getAttribute('data-s')))],
      errs: window.__errs.map(String),
    };
  });

  async function inScene(name, colorScheme, ready, check, view = 'list') {
    const { page } = await openStubbed(browser, host.url, { viewport: { width: 520, height: 640 }, view });
    try {
      await page.emulateMedia({ colorScheme });
      await openDocked(page);
      await page.evaluate((n) => window.__scene(n), name);
      await page.waitForFunction(ready, null, { timeout: 8000 });
      await check(await seen(page), page);
      await page.screenshot({ path: `${SHOTS}/vorna-scene-${name}-${colorScheme}.png` });
    } finally {
      await page.close();
    }
  }

  // The keys of the sessions started on the day 31 days back, the deep day.
  const deepDay = (page) => page.evaluate(() => {
    const { index } = VornaScenes.ledgerHistory(Date.now());
    const day = Math.floor(Date.now() / 86_400_000) * 86_400_000 - 31 * 86_400_000;
    return index.ids.map((id, i) => [`${index.tools[index.tl[i]]}:${id}`, index.s[i] * 1000])
      .filter(([, start]) => start >= day && start < day + 86_400_000).map(([key]) => key);
  });

  // The lanes' history bar: its status and whether each button can be pressed.
  const historyBar = (page) => page.evaluate(() => {
    const bar = document.querySelector('.history-pop .historybar');
    return bar ? {
      status: bar.querySelector('.history-status').textContent,
      buttons: [...bar.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]),
    } : null;
  });

  for (const colorScheme of ['light', 'dark']) {
    test(`historyloading shows in the lanes that the history is being read (${colorScheme})`, async () => {
      await inScene('historyloading', colorScheme, () => !!document.querySelector('.history-pop .historybar'), async (view, page) => {
        const bar = await historyBar(page);
        assert.equal(bar.status, 'Loading history…');
        assert.deepEqual(bar.buttons, [['Browse', true], ['Load older', true]]);
        assert.match(await page.evaluate(() => document.body.innerText), /Archive project/);
        assert.deepEqual(await page.evaluate(() => window.__errs.map(String)), []);
      }, 'lanes');
    });

    test(`history behind the scan, read already, leaves the history bar shut (${colorScheme})`, async () => {
      await inScene('history', colorScheme, () => document.body.innerText.includes('Archive project'), async (view, page) => {
        assert.equal(await historyBar(page), null);
      }, 'lanes');
    });

    test(`ledger opens the project's row over its history (${colorScheme})`, async () => {
      await inScene('ledger', colorScheme, () => VornaStrata.root() && INDEX.rev === 'standin-ledger'
        && VornaStrata.rows.state().open.includes('design-system'), async (view) => {
        assert.equal(view.held, null);
        assert.match(view.text, /design-system/);
        assert.deepEqual(view.errs, []);
      });
    });

    test(`ledger-pivot turns the list into the project, four months deep (${colorScheme})`, async () => {
      await inScene('ledger-pivot', colorScheme, () => VornaStrata.rows.state().held === 'design-system', async (view) => {
        assert.match(view.text, /Table sorting|Select component/);
        assert.ok(view.pills.some((key) => key.includes('10000000-0000-4000-8000-')), 'the invented history is drawn');
        assert.deepEqual(view.errs, []);
      });
    });

    test(`ledger-hover shows the third line's preview (${colorScheme})`, async () => {
      await inScene('ledger-hover', colorScheme, () => {
        const peek = VornaStrata.root().querySelector('.peek');
        return !!peek && !peek.hidden;
      }, async (view, page) => {
        const third = await page.evaluate(() => {
          const pills = [...VornaStrata.root().querySelectorAll('.pl[data-s]')];
          pills.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
          const keys = [...new Set(pills.map((n) => n.getAttribute('data-s')))];
          return DS.SBY[keys[2]] ? DS.SBY[keys[2]].title : null;
        });
        assert.equal(view.peek, third);
        assert.deepEqual(view.errs, []);
      });
    });

    test(`ledger-deep scrolls the pivot back 31 days and draws that whole day (${colorScheme})`, async () => {
      // Ready once the list has drawn again for the scroll (its drawn
      // window no longer starts above the top).
      await inScene('ledger-deep', colorScheme, () => VornaStrata.root().querySelector('.scroll').scrollTop > 0
        && VornaStrata.last().r0 > 0, async (view, page) => {
        const day = await deepDay(page);
        assert.equal(day.length, 16);
        const missing = day.filter((key) => !view.pills.includes(key));
        assert.deepEqual(missing, [], 'every session of the deep day is drawn');
        assert.match(view.text, /Check every story renders/);
        assert.deepEqual(view.errs, []);
      });
    });
  }
});
