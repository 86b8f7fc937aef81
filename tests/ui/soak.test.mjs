// The memory soak in the real page over the bridge host: handed its options
// through the boot payload (which the application itself always leaves
// null), it opens and closes the pop-down each cycle, reports its counts
// and says its closing line.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage } from './support/browser.mjs';
import { startSuite } from './support/suite.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite?.stop(); });

// What went wrong in the page, less the commands the bridge host refuses.
async function pageErrors(page, errors) {
  const own = await page.evaluate(() => window.__errs.slice());
  return [...errors.filter((text) => !text.startsWith('Failed to load resource')), ...own];
}

// The boot payload as the application sends it, with soak options laid in.
function withSoak(options) {
  return {
    script: (text) => {
      let boot;
      Object.defineProperty(window, '__boot', {
        configurable: true,
        get: () => boot,
        set: (value) => { boot = value && typeof value === 'object' ? { ...value, soak: text } : value; },
      });
    },
    arg: options,
  };
}

test('a soak run opens and closes each cycle, reports its counts and ends', async () => {
  const { page, errors } = await openPage(suite.browser, suite.host.url,
    { timeoutMs: 60000, init: withSoak('mode=none,toggle=1,n=2,every=1,gc=1,unit=1') });
  await page.waitForFunction(() => VornaSoak.said().some((line) => line.startsWith('soak done')));
  const lines = await page.evaluate(() => VornaSoak.said());
  if (process.env.VORNA_SOAK_LINES) console.log(lines.join('\n'));
  assert.equal(lines[0], 'soak unit morph=ok hide=not built score=not built');
  lines.shift();
  assert.match(lines[0], /^soak start mode=none n=2 dom=\d+ svg=\d+ lis=-?\d+ to=\d+ iv=\d+$/);
  assert.match(lines[1], /^soak start win=\d+ cb=\d+\/-?\d+ errs=\d+ json=\d+ fetch=-?\d+ fps=0 base=(on|off)$/);
  for (const c of [1, 2]) {
    assert.ok(lines.some((l) => new RegExp(`^soak c=${c} t=\\d+ ms=\\d+ dom=\\d+`).test(l)), lines.join('\n'));
    assert.ok(lines.some((l) => new RegExp(`^soak c=${c} win=.* gc=false$`).test(l)), lines.join('\n'));
    assert.ok(lines.some((l) => new RegExp(`^soak c=${c} full=-?\\d+/-?\\d+KB idx=`).test(l)), lines.join('\n'));
  }
  assert.match(lines[lines.length - 1], /^soak done seen=\d+ t=\d+$/);
  assert.ok(lines.every((l) => l.length <= 80));
  assert.equal(await page.evaluate(() => st.closed), true, 'the last cycle closed the pop-down');
  assert.deepEqual(await pageErrors(page, errors), []);
  await page.close();
});

test('a score path opens and shuts the scoreboard each cycle', async () => {
  const { page, errors } = await openPage(suite.browser, suite.host.url,
    { timeoutMs: 60000, init: withSoak('mode=none,path=score,n=2,every=2') });
  await page.waitForFunction(() => VornaSoak.said().some((line) => line.startsWith('soak done')));
  const lines = await page.evaluate(() => VornaSoak.said());
  assert.ok(lines.some((l) => /^soak c=2 win=.* miss=0 ok=2 gc=null$/.test(l)), lines.join('\n'));
  assert.equal(await page.evaluate(() => VornaHooks.call('scoreMinH')), 0, 'the board was shut after the last cycle');
  assert.deepEqual(await pageErrors(page, errors), []);
  await page.close();
});

test('without soak options the page wraps nothing and says nothing', async () => {
  const { page, errors } = await openPage(suite.browser, suite.host.url);
  await page.waitForFunction(() => window.__boot !== undefined && typeof st === 'object');
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  assert.deepEqual(await page.evaluate(() => VornaSoak.said()), []);
  assert.equal(await page.evaluate(() => /\[native code\]/.test(String(EventTarget.prototype.addEventListener))), true);
  assert.deepEqual(await pageErrors(page, errors), []);
  await page.close();
});

test('the full-redraw paths run over the real page and report every cycle', async () => {
  const cases = [
    { options: 'mode=none,path=scale,n=3,every=1', cycles: 3 },
    { options: 'mode=none,path=resize,n=2,every=1', cycles: 2 },
    { options: 'mode=none,path=ipc,n=2,every=2', cycles: 2 },
    { options: 'mode=none,path=time,step=30,n=2,every=1', cycles: 2 },
    { options: 'mode=none,path=pan,n=1,every=1', cycles: 1 },
    { options: 'mode=none,path=scale,pverify=1,n=2,every=2', cycles: 2 },
  ];
  for (const { options, cycles } of cases) {
    const { page, errors } = await openPage(suite.browser, suite.host.url, { timeoutMs: 60000, init: withSoak(options) });
    await page.waitForFunction(() => VornaSoak.said().some((line) => line.startsWith('soak done')));
    const lines = await page.evaluate(() => VornaSoak.said());
    if (process.env.VORNA_SOAK_LINES) console.log(options + '\n' + lines.join('\n'));
    assert.ok(!lines.some((l) => l.startsWith('soak path ?') || l.startsWith('soak error')), lines.join('\n'));
    const reports = lines.filter((l) => /^soak c=\d+ win=.* miss=\d+ ok=\d+ gc=null$/.test(l));
    assert.equal(reports.length, options.includes('every=1') ? cycles : 1, lines.join('\n'));
    if (options.includes('path=ipc')) assert.match(reports[0], / miss=0 ok=\d+ /);
    if (options.includes('pverify')) assert.ok(lines.some((l) => /^soak pverify \d+ of 2 drew the same as from nothing \(\d+ windowed\)$/.test(l)), lines.join('\n'));
    assert.deepEqual(await pageErrors(page, errors), [], options);
    await page.close();
  }
});
