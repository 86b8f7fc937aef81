// Session lines and the history bar in the stored page, in chromium over the
// bridge host: the markup parses into the elements it names and nothing
// more, widths come from the canvas, and the catalog commands answer from
// the application's catalog.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openPage } from './support/browser.mjs';
import { startSuite } from './support/suite.mjs';

// The browser's own network notes (the bridge's refusals answer 400, the
// favicon 404) are not the page's errors; everything else is.
const pageErrors = (errors) => errors.filter((text) => !text.startsWith('Failed to load resource'));

const HOSTILE = `"><img src=x onerror="window.__owned=1"> & 'q' <script>window.__owned=2</script>`;

describe('session lines in the page', () => {
  let suite;
  const open = () => openPage(suite.browser, suite.host.url);

  before(async () => {
    suite = await startSuite();
  });

  after(() => suite?.stop());

  test('a line with a hostile title and key parses into its own elements only', async () => {
    const { page, errors } = await open();
    await page.waitForFunction(() => window.__boot, null, { timeout: 10000 });
    const seen = await page.evaluate((title) => {
      const session = {
        key: 'claude:"><b>x', tool: 'claude', id: 'x', root: '/w/app', title, t: Date.now() - 3600000, a: 1,
        st: 'ask', surface: 'desktop', account: null, arch: false, live: null,
      };
      const box = document.createElement('div');
      box.innerHTML = VornaLines.lineHTML(session, { table: true, go: { x: 200, w: 180 } }) + VornaLines.lineHTML(session, { w: 300, kid: true });
      document.body.appendChild(box);
      const lines = [...box.querySelectorAll('.ln')];
      return {
        owned: window.__owned || 0,
        tags: [...new Set([...box.querySelectorAll('*')].map((node) => node.tagName.toLowerCase()))].sort(),
        keys: lines.map((line) => line.dataset.k),
        titles: lines.map((line) => line.querySelector('.line-title i').textContent),
        tips: lines.map((line) => line.querySelector('.line-title').getAttribute('title')),
        classes: lines.map((line) => line.className),
      };
    }, HOSTILE);
    assert.equal(seen.owned, 0);
    assert.deepEqual(seen.tags, ['button', 'circle', 'div', 'i', 'small', 'span', 'svg', 'time']);
    assert.deepEqual(seen.keys, ['claude:"><b>x', 'claude:"><b>x']);
    assert.deepEqual(seen.titles, [HOSTILE, HOSTILE]);
    assert.deepEqual(seen.tips, [HOSTILE, HOSTILE]);
    assert.deepEqual(seen.classes, ['ln lane-line r-ask', 'ln reader-line r-ask kid']);
    assert.deepEqual(pageErrors(errors), []);
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    await page.close();
  });

  test('text widths come from the canvas, by size and weight', async () => {
    const { page } = await open();
    const widths = await page.evaluate(() => [VornaLines.tw('Open in Claude Code ↗', 11), VornaLines.tw('Open in Claude Code ↗', 11, 700), VornaLines.tw('Open in Claude Code ↗', 22), VornaLines.tw('', 11)]);
    const [plain, bold, twice, empty] = widths;
    assert.ok(plain > 60 && plain < 160, String(plain));
    assert.ok(bold > plain, `${bold} > ${plain}`);
    assert.ok(Math.abs(twice - 2 * plain) < 4, `${twice} ≈ 2 × ${plain}`);
    assert.equal(empty, 0);
    await page.close();
  });

  test('catalog commands answer from the application\'s catalog', async () => {
    const { page, errors } = await open();
    await page.waitForFunction(() => window.__boot, null, { timeout: 10000 });
    const seen = await page.evaluate(async () => {
      const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
      indexWanted({ index_rev: 'r1' });
      wantFull(['claude:a', 'claude:b']);
      historyLoad(null, 'first');
      for (let i = 0; i < 40 && (HISTORY.busy || VornaCatalog.fullBusy || INDEX.pending); i++) await settle();
      return {
        rev: INDEX.rev, retry: INDEX.retryAt > Date.now(), busy: VornaCatalog.fullBusy, cached: VornaCatalog.FULL.size,
        error: HISTORY.error,
      };
    });
    assert.match(String(seen.rev), /^\d+:[0-9a-f]+$/);
    assert.deepEqual([seen.retry, seen.busy, seen.cached], [false, false, 2]);
    assert.ok(!seen.error, String(seen.error));
    assert.deepEqual(pageErrors(errors), []);
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    await page.close();
  });
});
