// The hook table later modules join the page through: an absent hook does
// nothing, a registered one answers, and the page's calls reach it.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

test('an absent hook does nothing; a registered function answers and a record is read', () => {
  const page = loadPageScripts(['hooks.js']);
  const hooks = page.get('VornaHooks');
  assert.deepEqual([hooks.has('sheetW'), hooks.call('sheetW', 1), hooks.get('MINE')], [false, undefined, undefined]);
  hooks.register('sheetW', (n) => n * 2);
  hooks.register('MINE', { on: true });
  assert.deepEqual([hooks.has('sheetW'), hooks.call('sheetW', 21), hooks.get('MINE').on], [true, 42, true]);
  // A record under a name the page calls answers nothing.
  assert.equal(hooks.call('MINE'), undefined);
  assert.throws(() => { hooks.extra = 1; }, TypeError);
});
