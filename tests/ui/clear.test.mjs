// The cleared marks in the page against the application: the boot payload's
// record is taken before the first draw, the model draws a marked session as
// cleared, and cleared_get answers the same record.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openBrowser, openPage } from './support/browser.mjs';
import { makeHome } from './support/home.mjs';
import { startHost } from './support/host.mjs';

describe('cleared marks from the application', () => {
  let home;
  let host;
  let browser;
  let page;
  const at = Date.now() + 3600000;

  before(async () => {
    home = makeHome();
    const data = path.join(home.testRoot, 'data');
    fs.mkdirSync(data, { recursive: true });
    const sessions = { ['claude:' + home.session]: { at, last: 0 }, 'codex:elsewhere': { at: 5, last: 0 } };
    fs.writeFileSync(path.join(data, 'cleared.json'), JSON.stringify({ version: 1, revision: 7, sessions }, null, 2) + '\n');
    host = await startHost({ env: home.env });
    browser = await openBrowser();
    ({ page } = await openPage(browser, host.url));
    await page.waitForFunction(() => typeof VornaClear === 'object' && VornaClear.marks().revision === 7);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    home?.remove();
  });

  test('the boot payload\'s record is held and the fixture\'s session is drawn as cleared', async () => {
    const key = 'claude:' + home.session;
    await page.waitForFunction((k) => window.__state.ds && window.__state.ds.SBY && window.__state.ds.SBY[k], key);
    const result = await page.evaluate((k) => ({
      marks: VornaClear.marks(),
      session: (({ st, why, cleared, clearedFrom }) => ({ st, why, cleared, clearedFrom }))(window.__state.ds.SBY[k]),
      isCleared: VornaClear.isCleared(k),
      count: VornaClear.count(),
    }), key);
    assert.deepEqual(result.marks.sessions[key], { at, last: 0 });
    assert.deepEqual(result.session, { st: 'left', why: null, cleared: at, clearedFrom: 'left' });
    assert.deepEqual([result.isCleared, result.count], [true, 1]);
  });

  test('load takes cleared_get\'s answer of the same revision', async () => {
    const result = await page.evaluate(async () => [await VornaClear.load(), VornaClear.marks().revision]);
    assert.deepEqual(result, [true, 7]);
  });
});
