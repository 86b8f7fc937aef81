// The page's base: storage under "vorna.", the range check, the scan-zone
// clock and the one escaping helper.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts, memoryStorage } from '../support/page_scripts.mjs';

const base = (options) => loadPageScripts(['vorna.js.d/00-base.js'], options);

test('storage keeps JSON under vorna. and falls back on what does not parse', () => {
  const storage = memoryStorage({ 'vorna.scale': '24', 'vorna.broken': '{nope' });
  const store = base({ storage }).get('store');
  assert.equal(store.get('scale', null), 24);
  assert.equal(store.get('broken', 'fallback'), 'fallback');
  assert.equal(store.get('missing', 7), 7);
  store.set('torn', { v: 2, w: 500 });
  assert.equal(storage.getItem('vorna.torn'), '{"v":2,"w":500}');
});

test('storage that fails to write or read is ignored', () => {
  const storage = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('full'); } };
  const store = base({ storage }).get('store');
  assert.equal(store.get('scale', 'fallback'), 'fallback');
  assert.doesNotThrow(() => store.set('scale', 3));
});

test('sane takes finite numbers within the range only', () => {
  const B = base().get('VornaBase');
  const cases = [[130, 130], [2400, 2400], [129.9, null], ['200', null], [NaN, null], [Infinity, null], [null, null]];
  for (const [value, expected] of cases) {
    assert.equal(B.sane(value, 130, 2400), expected, String(value));
  }
});

test('the clock reads in the scan zone and today starts at its midnight', () => {
  const B = base().get('VornaBase');
  B.setOffset(5.5 * B.HOUR);
  const t = Date.UTC(2026, 11, 26, 20, 10, 0); // 01:40 on the 27th in the scan's zone
  B.setNow(t);
  assert.equal(B.L(B.now()).getUTCHours(), 1);
  assert.equal(B.today0(), Date.UTC(2026, 11, 26, 18, 30, 0));
  assert.equal(B.L(B.today0()).getUTCDate(), 27);
});

test('esc writes every markup character as an entity, the single quote too', () => {
  const { esc } = base().context;
  assert.equal(esc('<a href="x" title=\'y\'>&</a>'), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  assert.equal(esc(null), '');
  assert.equal(esc(12), '12');
});

test('without the application, invoke answers null and listen does nothing', async () => {
  const page = base();
  const { invoke, listen } = page.context;
  assert.equal(await invoke('boot'), null);
  assert.equal(listen('vorna://scan', () => {}), undefined);
  assert.equal(page.get('VornaBase').HAS_BRIDGE, false);
});
