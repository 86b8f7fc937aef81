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
      await page.evaluate(() => window.__st.scoreOpen());
      await page.waitForTimeout(800);
      const text = await page.evaluate(() => document.body.innerText);
      assert.match(text, /storefront|billing-api/);
      assert.deepEqual(await page.evaluate(() => window.__errs.map(String)), []);
      await page.screenshot({ path: `${SHOTS}/vorna-scene-score-lanes.png` });
    } finally {
      await page.close();
    }
  });
});
