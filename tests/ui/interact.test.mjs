// The main page's interactions in chromium over the bridge host, with the
// window commands stood in for: context menus are refused, Escape clears a
// selection before it closes the window.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openDocked, openStubbed } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

describe('the interaction wiring', () => {
  let suite;

  before(async () => {
    suite = await startSuite();
  });

  after(async () => {
    await suite?.stop();
  });

  test('right-click offers no menu outside a session line, Escape with a selection clears it first', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url);
    await openDocked(page);
    const refused = await page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('.stage').dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.ok(refused);
    // The scan's projects arrive when its document does, which may be after the opening.
    await page.waitForFunction(() => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length > 0);
    await page.evaluate(() => { toggleMultiRoot(window.__state.ds.PROJ[0].root); });
    assert.equal(await page.evaluate(() => document.querySelector('.select-bar').hidden), false);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => [window.__state.multi.size, window.__state.closed].join()), '0,false');
    assert.equal(await page.evaluate(() => document.querySelector('.select-bar').hidden), true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__state.closed);
    await page.close();
  });
});
