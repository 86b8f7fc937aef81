// The guard step: a sound guard passes with its record; each way a guard can
// let something through (an attempt not refused or refused under another
// name, a window that could be seen, a display change not handled, a right
// display that never reached the windows) is a failure naming it.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { fakeGuard } from '../support/fake_guard.mjs';
import { loadPageScripts } from '../support/page_scripts.mjs';

async function guardRun(call) {
  const guard = loadPageScripts(['selftest-guard.js']).get('VornaSelftestGuard');
  const out = [];
  const fails = [];
  await guard.guardSteps({ out, check: (held, text) => { if (!held) fails.push(text); }, call });
  // Records made inside the page's context, as plain values here.
  return JSON.parse(JSON.stringify({ out, fails }));
}

test('a sound guard passes, with the attempts and the three displays recorded', async () => {
  const { out, fails } = await guardRun(fakeGuard());
  assert.deepEqual(fails, []);
  assert.equal(out.length, 1);
  const [record] = out;
  assert.equal(record.tag, 'guard: nothing of a test run reaches the screen');
  assert.deepEqual(record.attempts.map((a) => [a.attempt, a.answer, a.counted]), [
    ['activate', 'returned', { activate: 1 }], ['give_back', false, { activate_other: 1 }],
    ['key', 'returned', { key_window: 1 }], ['front', 'returned', { front_window: 1 }], ['show', 'returned', {}],
    ['tray', false, { menu_bar_item: 1 }], ['shortcut', false, { shortcut: 1 }], ['login', false, { login_item: 1 }],
  ]);
  assert.deepEqual(record.simulations.map((s) => [s.side, s.stale_would_show, s.found_on_a_display]),
    [['right', 1, 1], ['left', 0, 0], ['above', 0, 0]]);
});

test('each kind of leak is a failure that names it', async () => {
  const cases = [
    { faults: { uncounted: 'key' }, fail: /^guard: a test run tried "key"/ },
    { faults: { wrongCount: 'login' }, fail: /^guard: a test run tried "login".*"clipboard":1/ },
    { faults: { answers: { tray: true } }, fail: /^guard: a test run tried "tray" and it answered true/ },
    { faults: { answers: { give_back: 'no shortcut' } }, fail: /^guard: a test run tried "give_back"/ },
    { faults: { alpha: 1 }, fail: /^guard: a test window could be seen/ },
    { faults: { level: 0 }, fail: /^guard: a test window could be seen/ },
    { faults: { late: 1 }, fail: /^guard: a test window could be seen.*"made_invisible_late":1/ },
    { faults: { noChangeCount: true }, fail: /^guard: after a display was \(as if\) added right/ },
    { faults: { shortRight: true }, fail: /^guard: the display added to the right did not reach over/ },
  ];
  for (const { faults, fail } of cases) {
    const { fails } = await guardRun(fakeGuard(faults));
    assert.ok(fails.some((f) => fail.test(f)), `${JSON.stringify(faults)}: ${JSON.stringify(fails)}`);
  }
  // A window left on a display fails every side.
  const stuck = await guardRun(fakeGuard({ stuck: true }));
  assert.deepEqual(stuck.fails.map((f) => /as if\) added (\w+)/.exec(f)?.[1]).filter(Boolean), ['right', 'left', 'above']);
});

test('a refusal before the run is clean is reported, and a build without the command says so', async () => {
  const sound = fakeGuard();
  await sound('debug_guard', { attempt: 'activate' }); // asked for during the run
  const early = await guardRun(sound);
  assert.match(early.fails[0], /^guard: during the run the app asked for something.*"activate",1/);
  const absent = await guardRun(async () => { throw new Error('Command debug_guard not found'); });
  assert.deepEqual([absent.fails, absent.out[0].built], [[], false]);
  const refusing = await guardRun(async () => { throw new Error('test runs only'); }).catch((e) => e.message);
  assert.equal(refusing, 'test runs only');
});
