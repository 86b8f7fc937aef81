// The self-test's runner: what a mode runs, the stand-in lock, the verdict
// from failures and page errors, a step that throws, and the one report
// that ends every run.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { fakeGuard } from '../support/fake_guard.mjs';
import { loadPageScripts } from '../support/page_scripts.mjs';

function runner(scripts = ['standin.js', 'selftest-guard.js', 'selftest.js']) {
  return loadPageScripts(scripts).get('VornaSelftest');
}

// A run over stand-ins for the commands and the page; answers the one
// report sent and everything the steps saw.
async function runMode({ mode = 'lanes', standin = true, own = {}, errs = [], guard = fakeGuard(), scripts } = {}) {
  const self = runner(scripts);
  const reports = [];
  const call = async (name, args) => {
    if (name === 'selftest_report') reports.push({ ok: args.ok, report: JSON.parse(args.report) });
    if (name === 'debug_guard') return guard(name, args);
    return null;
  };
  const page = () => ({ closed: false, item: { x: 0 } });
  await self.run({ boot: { selftest: mode, standin }, call, page, own, errs, pause: async () => {} });
  assert.equal(reports.length, 1);
  return reports[0];
}

const GUARD_TAG = 'guard: nothing of a test run reaches the screen';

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
    [['beads', undefined], ['visibilityUiSteps', false], ['familyMenuSteps', false], [GUARD_TAG, undefined]]);
  const reader = await runMode({ mode: 'reader', own });
  assert.deepEqual(seen, ['lanes', 'reader']);
  assert.deepEqual(reader.report.out.map((r) => r.tag), ['done', GUARD_TAG]);
  // A build without the guard's module records it as not built, never as a pass.
  const bare = await runMode({ mode: 'reader', own, scripts: ['standin.js', 'selftest.js'] });
  assert.deepEqual(bare.report.out.at(-1).built, false);
  assert.deepEqual(Object.keys(reader.report), ['mode', 'errs', 'fails', 'out']);
});

test('the verdict fails on a failed check, on a page error, on a throw and on the stand-in lock', async () => {
  const cases = [
    { name: 'a failed check', own: { laneSteps: async (ctx) => ctx.check(false, 'lanes: no row') }, fails: [/^lanes: no row$/] },
    { name: 'a page error', errs: ['rejection: boom'], fails: [] },
    { name: 'a throw', own: { laneSteps: async () => { throw new Error('half-way'); } }, fails: [/^threw half-way/] },
    { name: 'the real scan', standin: false, fails: [/stand-in data only/] },
    { name: 'a guard that fixed a window late', guard: fakeGuard({ late: 1 }), fails: [/^guard: a test window could be seen/] },
    { name: 'a guard step that throws', guard: async () => { throw new Error('test runs only'); }, fails: [/^guard: threw test runs only$/] },
  ];
  for (const { name, own = {}, errs = [], standin = true, guard = fakeGuard(), fails } of cases) {
    const { ok, report } = await runMode({ own, errs, standin, guard });
    assert.equal(ok, false, name);
    assert.equal(report.fails.length, fails.length, `${name}: ${JSON.stringify(report.fails)}`);
    fails.forEach((re, i) => assert.match(report.fails[i], re, name));
    if (!/throws/.test(name)) assert.equal(report.out.at(-1).tag, GUARD_TAG, name);
  }
  const live = await runMode({ mode: 'live', standin: false });
  assert.deepEqual([live.ok, live.report.out.at(-1).tag], [true, GUARD_TAG]);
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

test('the live record gives counts, the scale by name, the groups counted and the scan by its time, never a name', () => {
  const { liveRecord } = runner();
  const m = { PROJ: [{ name: 'private-project' }, { name: 'other' }], groups: [{ id: 'g1', name: 'Private group', members: ['/a'] }] };
  const fitted = { marks: 5, state: 'ask', scale: 72, frame: true };
  const scanAt = Date.UTC(2026, 11, 28, 9, 0, 0);
  const record = JSON.parse(JSON.stringify(liveRecord(m, fitted, { open: 6, waiting: 1, scaleName: '3 days', scanAt, now: scanAt + 42400 })));
  assert.deepEqual(record, { tag: 'live', projects: 2, open: 6, marks: 5, waiting: 1, icon: 'ask', scale: 72, scale_name: '3 days', groups: 1,
    scan_at: '2026-12-28T09:00:00.000Z', scan_age_s: 42, frame: true });
  assert.doesNotMatch(JSON.stringify(record), /private|other/i);
  const unscanned = liveRecord({ PROJ: [] }, fitted, { open: 0, waiting: 0, scaleName: null, scanAt: null, now: scanAt });
  assert.deepEqual([unscanned.groups, unscanned.scan_at, unscanned.scan_age_s], [0, null, null]);
});
