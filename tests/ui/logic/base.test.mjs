// The page's base: storage under "vorna.", the range check, the scan-zone
// clock and the one escaping helper.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts, memoryStorage } from '../support/page_scripts.mjs';

const base = (options) => loadPageScripts(['vorna.js.d/00-base.js'], options);

test('storage keeps JSON under vorna. and falls back on what does not parse', () => {
  const storage = memoryStorage({ 'vorna.scale': '24', 'vorna.broken': '{nope' });
  const page = base({ storage });
  assert.equal(page.run("store.get('scale', null)"), 24);
  assert.equal(page.run("store.get('broken', 'fallback')"), 'fallback');
  assert.equal(page.run("store.get('missing', 7)"), 7);
  page.run("store.set('torn', {v: 2, w: 500})");
  assert.equal(storage.getItem('vorna.torn'), '{"v":2,"w":500}');
});

test('storage that fails to write or read is ignored', () => {
  const storage = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('full'); } };
  const page = base({ storage });
  assert.equal(page.run("store.get('scale', 'fallback')"), 'fallback');
  assert.doesNotThrow(() => page.run("store.set('scale', 3)"));
});

test('sane takes finite numbers within the range only', () => {
  const page = base();
  const cases = [[130, 130], [2400, 2400], [129.9, null], ['200', null], [NaN, null], [Infinity, null], [null, null]];
  for (const [value, expected] of cases) {
    page.set('probe', value);
    assert.equal(page.run('VornaBase.sane(probe, 130, 2400)'), expected, String(value));
  }
});

test('the clock reads in the scan zone and today starts at its midnight', () => {
  const page = base();
  page.run('VornaBase.setOffset(5.5 * VornaBase.HOUR)');
  const t = Date.UTC(2026, 11, 26, 20, 10, 0); // 01:40 on the 27th in the scan's zone
  page.set('t', t);
  page.run('VornaBase.setNow(t)');
  assert.equal(page.run('VornaBase.L(VornaBase.now()).getUTCHours()'), 1);
  assert.equal(page.run('VornaBase.today0()'), Date.UTC(2026, 11, 26, 18, 30, 0));
  assert.equal(page.run('VornaBase.L(VornaBase.today0()).getUTCDate()'), 27);
});

test('esc writes every markup character as an entity, the single quote too', () => {
  const page = base();
  assert.equal(page.run(`esc('<a href="x" title=\\'y\\'>&</a>')`), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  assert.equal(page.run('esc(null)'), '');
  assert.equal(page.run('esc(12)'), '12');
});

test('without the application, invoke answers null and listen does nothing', async () => {
  const page = base();
  assert.equal(await page.run("invoke('boot')"), null);
  assert.equal(page.run("listen('vorna://scan', () => {})"), undefined);
  assert.equal(page.run('VornaBase.HAS_BRIDGE'), false);
});
