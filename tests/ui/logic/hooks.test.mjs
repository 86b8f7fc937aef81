// The hook table later modules join the page through: an absent hook does
// nothing, a registered one answers, and the page's calls reach it.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { hookCalls, hookFills } from '../support/page_hooks.mjs';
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

test('every hook the page calls is filled by some module', () => {
  const calls = hookCalls();
  const filled = hookFills();
  // Both readings see what they should: the list view's calls through its
  // helper, and fills made as a script runs (the reader's, Make it mine's
  // table of them) and when a module wires itself in (the tour's).
  assert.ok(['VornaTally', 'sheetW', 'tourKey'].every((name) => calls.has(name)));
  assert.ok(['selectConv', 'mineBoot', 'tourKey', 'updateBoot'].every(filled));
  const empty = [...calls].filter(([name]) => !filled(name)).map(([name, files]) => `${name}: called in ${[...files].join(', ')}`);
  assert.deepEqual(empty, []);
});
