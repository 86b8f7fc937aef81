// Scenes start only on stand-in data outside self-test runs, read their page
// switches from the name, and leave a failure's words in the error list.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

function page(boot) {
  const calls = [];
  const st = { os: new Set(), ds: { SBY: {} }, toggleRow: (name) => calls.push(['row', name]), pickLine: (key) => calls.push(['pick', key]) };
  const loaded = loadPageScripts(['standin.js', 'scenes.js'], {
    globals: {
      st,
      invoke: async (name) => { calls.push([name]); return null; },
      openPop: async () => { calls.push(['openPop']); },
      refresh: () => calls.push(['refresh']),
      __boot: boot,
    },
  });
  return { loaded, calls };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 120));

test('a scene starts only on stand-in data, with a name and no self-test', async () => {
  const cases = [
    [{ standin: true, view: 'pop', selftest: null }, true],
    [{ standin: true, view: 'pop', selftest: 'lanes' }, false],
    [{ standin: false, view: 'pop', selftest: null }, false],
    [{ standin: true, view: '', selftest: null }, false],
    [{ standin: true, view: null, selftest: null }, false],
  ];
  for (const [boot, opens] of cases) {
    const { calls } = page(boot);
    await settle();
    assert.equal(calls.some(([name]) => name === 'openPop'), opens, JSON.stringify(boot));
  }
});

test('a scene name sets the page switches it asks for', () => {
  const { loaded } = page(undefined);
  const cases = [
    ['empty', { empty: true }],
    ['products-claude', { products: 'claude', then: '' }],
    ['products-none-help', { products: 'none', then: '-help' }],
    ['products-all-guide', { products: 'all', then: '-guide' }],
    ['rowopen', {}],
  ];
  for (const [name, want] of cases) {
    assert.deepEqual(JSON.parse(JSON.stringify(loaded.get('VornaScenes').switchesOf(name))), want, name);
  }
});

test('the guide leaves the pop-down shut; a failing scene leaves its words in the error list', async () => {
  const guide = page({ standin: true, view: 'products-claude-guide', selftest: null });
  await settle();
  assert.equal(guide.loaded.window.__standinProducts, 'claude');
  assert.ok(!guide.calls.some(([name]) => name === 'openPop'));
  const failing = page({ standin: true, view: 'sheet', selftest: null });
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual([...failing.loaded.window.__errs], ['scene sheet: no stand-in session "Migrate auth to passkeys"']);
});

test('Make it mine\'s scenes go to its page module under their own name', async () => {
  const calls = [];
  const loaded = loadPageScripts(['hooks.js', 'standin.js', 'scenes.js'], {
    globals: { st: { os: new Set(), ds: { SBY: {} } }, invoke: async () => null, openPop: async () => {}, refresh: () => {} },
  });
  loaded.get('VornaHooks').register('mineScene', (name) => { calls.push(name); return true; });
  const scenes = loaded.get('VornaScenes');
  const cases = [
    ['minegroups', true], ['minesettings', true], ['minecolor', true], ['minecolorwarm', true], ['minemenu', true],
    ['minepanel', true], ['minecolormenu', true], ['minepicker', true], ['minepickersearch', true], ['minepicker2', true],
    ['mine', false], ['minex', false], ['settings', false],
  ];
  for (const [name, mine] of cases) assert.equal(scenes.isMineScene(name), mine, name);
  // The page's timers do not hold node's loop open; this one does meanwhile.
  const alive = setInterval(() => {}, 50);
  try {
    await scenes.scene('minepickersearch');
    await scenes.scene('settings');
  } finally {
    clearInterval(alive);
  }
  assert.deepEqual(calls, ['minepickersearch']);
  assert.ok(scenes.SCENES.includes('minecolormenu'));
});
