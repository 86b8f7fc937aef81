// The page on stand-in data over the bridge host: it draws the invented
// projects without any scan, and each scene puts the pop-down into its state
// without a click. The scenes are photographed (/var/tmp/vorna-scene-*.png).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openDocked, openStubbed } from './support/popdown.mjs';
import { openBrowser } from './support/browser.mjs';
import { makeHome } from './support/home.mjs';
import { startHost } from './support/host.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

describe('stand-in scenes', () => {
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

  async function inScene(name, view, check) {
    const { page } = await openStubbed(browser, host.url, { viewport: { width: 520, height: 640 }, view });
    try {
      await openDocked(page);
      await page.evaluate((n) => window.__scene(n), name);
      // The scenes set up 300 ms after the pop-down has drawn; the reader
      // then slides in.
      await page.waitForTimeout(1500);
      await check(page);
      assert.deepEqual(await page.evaluate(() => window.__errs.map(String)), []);
      await page.screenshot({ path: `${SHOTS}/vorna-scene-${name}-${view}.png` });
    } finally {
      await page.close();
    }
  }

  const cases = [
    { name: 'pop', view: 'lanes', shows: ['storefront', 'billing-api'] },
    { name: 'rowopen', view: 'lanes', shows: ['Migrate auth to passkeys', 'Deprecate the v1 routes'] },
    { name: 'left', view: 'lanes', shows: ['Add a skip button to the tour', 'Restructure the API reference'] },
    { name: 'pop', view: 'list', shows: ['storefront'] },
    { name: 'products-claude', view: 'lanes', shows: ['storefront'], hides: ['Add request tracing headers'] },
    { name: 'chat', view: 'lanes', shows: ['Shorten the sign-up form', 'All 48 tests of the form pass.'] },
    { name: 'chat', view: 'list', shows: ['Where the sign-up form loses people', 'Company size', 'The old form asked for 7 fields'] },
    { name: 'sheet', view: 'lanes', shows: ['Migrate auth to passkeys'] },
    { name: 'help', view: 'lanes', shows: ['a session has a question for you', 'zoom time'] },
    { name: 'history', view: 'lanes', shows: ['Archive project', '315 open sessions'] },
    { name: 'historyloading', view: 'lanes', shows: ['Archive project'] },
  ];
  for (const { name, view, shows, hides = [] } of cases) {
    test(`${name} in the ${view} view draws the invented projects`, async () => {
      await inScene(name, view, async (page) => {
        const text = await page.evaluate(() => {
          const host = document.querySelector('.sv');
          return document.body.innerText + (host && host.shadowRoot ? host.shadowRoot.textContent : '');
        });
        for (const word of shows) assert.ok(text.includes(word), `${name}: ${word}`);
        for (const word of hides) assert.ok(!text.includes(word), `${name}: not ${word}`);
      });
    });
  }

  test('the scoreboard counts the invented week and its older days', async () => {
    const { page } = await openStubbed(browser, host.url, { viewport: { width: 520, height: 640 }, view: 'lanes' });
    try {
      await openDocked(page);
      await page.evaluate(() => window.__state.scoreOpen());
      await page.waitForTimeout(800);
      const text = await page.evaluate(() => document.body.innerText);
      assert.match(text, /storefront|billing-api/);
      assert.deepEqual(await page.evaluate(() => window.__errs.map(String)), []);
      await page.screenshot({ path: `${SHOTS}/vorna-scene-score-lanes.png` });
    } finally {
      await page.close();
    }
  });

  // Make it mine's scenes: the illustration saved over the invented
  // projects, and what each one opens, photographed light and dark.
  const mineCases = [
    { name: 'minegroups', view: 'lanes', open: null, shows: ['Shop', 'Handbook', 'Client work'], folded: 'Experiments group' },
    // Experiments has one member in the band's two weeks most days: the list
    // and the band show that member alone.
    { name: 'minegroups', view: 'list', open: null, shows: ['Shop', 'Client work', 'ml-experiments'] },
    { name: 'minecolor', view: 'lanes', open: null, shows: ['Shop', 'Handbook'] },
    { name: 'minemenu', view: 'lanes', open: '.mine-menu', shows: ['Shop', 'Rename, color, icon'] },
    { name: 'minepanel', view: 'lanes', open: '.mpanel', shows: ['Shop', 'Pin to top'] },
    { name: 'minepanel', view: 'list', open: '.mpanel', shows: ['Shop', 'Pin to top'] },
    { name: 'minecolormenu', view: 'lanes', open: '.mpanel', focus: 'mhue', shows: ['Handbook'] },
    { name: 'minepicker', view: 'lanes', open: '.ipick', shows: ['Shop'] },
    { name: 'minepickersearch', view: 'lanes', open: '.ipick', search: 'data', shows: ['Shop'] },
    { name: 'minesettings', view: 'lanes', open: '#setmine', shows: ['Projects', 'Client work', 'Experiments'] },
  ];
  // Every row of the list view's band legend, which puts in the page only
  // the rows in and around its box's view: scrolled through to its end.
  async function legendText(page) {
    return page.evaluate(async () => {
      const sv = document.querySelector('.sv');
      const box = sv && sv.shadowRoot ? sv.shadowRoot.querySelector('.kl') : null;
      if (!box) return '';
      const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      let text = '';
      for (let top = 0; ; top += Math.max(1, box.clientHeight)) {
        box.scrollTop = top;
        await frame();
        text += ' ' + box.textContent;
        if (box.scrollTop + box.clientHeight >= box.scrollHeight) break;
      }
      box.scrollTop = 0;
      await frame();
      return text;
    });
  }

  for (const { name, view, open, focus, search, shows, folded } of mineCases) {
    test(`${name} in the ${view} view shows the illustration${open ? ' and opens ' + open : ''}`, async () => {
      for (const colorScheme of ['light', 'dark']) {
        const { page } = await openStubbed(browser, host.url, { viewport: { width: 520, height: 640 }, view });
        try {
          await page.emulateMedia({ colorScheme });
          await openDocked(page);
          await page.evaluate((n) => window.__scene(n), name);
          if (open) await page.waitForFunction((sel) => { const n = document.querySelector(sel); return n && !n.hidden; }, open);
          const seen = await page.evaluate(() => {
            const sv = document.querySelector('.sv');
            return {
              text: document.body.innerText + (sv && sv.shadowRoot ? sv.shadowRoot.textContent : ''),
              focus: document.activeElement ? document.activeElement.className : '',
              search: (document.querySelector('.ipick .ipq') || {}).value || '',
              pins: window.__mine.doc.pins.length,
              rows: Array.from(document.querySelectorAll('.lane-row .row-hit'), (n) => n.getAttribute('aria-label')),
            };
          });
          if (view === 'list') seen.text += await legendText(page);
          for (const word of shows) assert.ok(seen.text.includes(word), `${name}: ${word}`);
          if (focus) assert.match(seen.focus, new RegExp(focus));
          // The second group shows as one folded row, every time the scene is set up.
          if (folded) assert.ok(seen.rows.includes(folded), `${name}: ${folded}`);
          if (search) assert.equal(seen.search, search);
          assert.equal(seen.pins, 3);
          assert.deepEqual(await page.evaluate(() => window.__errs.map(String)), []);
          await page.screenshot({ path: `${SHOTS}/vorna-scene-${name}-${view}-${colorScheme}.png` });
        } finally {
          await page.close();
        }
      }
    });
  }
});
