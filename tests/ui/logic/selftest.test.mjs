// The self-test's runner: what a mode runs, the stand-in lock, the verdict
// from failures and page errors, a step that throws, and the one report
// that ends every run.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

function runner() {
  return loadPageScripts(['standin.js', 'selftest.js']).get('VornaSelftest');
}

// A run over stand-ins for the commands and the page; answers the one
// report sent and everything the steps saw.
async function runMode({ mode = 'lanes', standin = true, own = {}, errs = [], guard = null } = {}) {
  const self = runner();
  const reports = [];
  const call = async (name, args) => {
    if (name === 'selftest_report') reports.push({ ok: args.ok, report: JSON.parse(args.report) });
    if (name === 'debug_guard') {
      if (!guard) throw new Error('Command debug_guard not found');
      return guard;
    }
    return null;
  };
  const page = () => ({ closed: false, item: { x: 0 } });
  await self.run({ boot: { selftest: mode, standin }, call, page, own, errs, pause: async () => {} });
  assert.equal(reports.length, 1);
  return reports[0];
}

const CLEAN_GUARD = { run: 'Test', has_test_folder: true, menu_bar_item: false, windows_on_a_display: 0, app_active: false,
  shortcut_registered: false, refused: { activate: 0 }, windows: [] };

test('each mode runs its steps in order; a step not built says so and is no failure', async () => {
  const seen = [];
  const own = {
    laneSteps: async (ctx) => { seen.push('lanes'); ctx.out.push({ tag: 'beads' }); },
    readerScrollSteps: async () => { seen.push('reader'); },
  };
  const lanes = await runMode({ mode: 'lanes', own });
  assert.deepEqual(seen, ['lanes']);
  assert.equal(lanes.ok, true);
  assert.deepEqual(lanes.report.out.map((r) => [r.tag, r.built]),
    [['beads', undefined], ['visibilityUiSteps', false], ['familyMenuSteps', false], ['guard', false]]);
  const reader = await runMode({ mode: 'reader', own });
  assert.deepEqual(seen, ['lanes', 'reader']);
  assert.deepEqual(reader.report.out.map((r) => r.tag), ['done', 'guard']);
  assert.deepEqual(Object.keys(reader.report), ['mode', 'errs', 'fails', 'out']);
});

test('the verdict fails on a failed check, on a page error, on a throw and on the stand-in lock', async () => {
  const cases = [
    { name: 'a failed check', own: { laneSteps: async (ctx) => ctx.check(false, 'lanes: no row') }, fails: [/^lanes: no row$/] },
    { name: 'a page error', errs: ['rejection: boom'], fails: [] },
    { name: 'a throw', own: { laneSteps: async () => { throw new Error('half-way'); } }, fails: [/^threw half-way/] },
    { name: 'the real scan', standin: false, fails: [/stand-in data only/] },
    { name: 'a guard that sees a window', guard: { ...CLEAN_GUARD, windows_on_a_display: 1 }, fails: [/^guard: something of this test run/] },
  ];
  for (const { name, own = {}, errs = [], standin = true, guard = null, fails } of cases) {
    const { ok, report } = await runMode({ own, errs, standin, guard });
    assert.equal(ok, false, name);
    assert.equal(report.fails.length, fails.length, `${name}: ${JSON.stringify(report.fails)}`);
    fails.forEach((re, i) => assert.match(report.fails[i], re, name));
    assert.equal(report.out.at(-1).tag, 'guard', name);
  }
  const live = await runMode({ mode: 'live', standin: false, guard: CLEAN_GUARD });
  assert.deepEqual([live.ok, live.report.out.at(-1)], [true, { tag: 'guard', windows: 0 }]);
});

test('a run without a self-test mode starts nothing', async () => {
  const sent = [];
  for (const boot of [{ selftest: null, standin: true }, { selftest: '', standin: true }, null]) {
    loadPageScripts(['standin.js', 'selftest.js'], {
      globals: { invoke: async (name) => { sent.push(name); return null; }, __boot: boot },
    });
  }
  // The module looks at the boot every 50 ms; three looks are enough.
  await new Promise((resolve) => { setTimeout(resolve, 200); });
  assert.deepEqual(sent, []);
});
