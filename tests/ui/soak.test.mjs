// The memory soak in the real page over the bridge host: handed its options
// through the boot payload (which the application itself always leaves
// null), it opens and closes the pop-down each cycle, reports its counts
// and says its closing line.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage } from './support/browser.mjs';
import { makeLanesHome } from './support/lanes_home.mjs';
import { startSuite } from './support/suite.mjs';

// Several projects, so that there are lanes to pinch and a week band to churn.
let suite;
before(async () => { suite = await startSuite({ home: () => makeLanesHome() }); });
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
    { timeoutMs: 60000, init: withSoak('mode=none,base=0,toggle=1,n=2,every=1,gc=1,unit=1') });
  await page.waitForFunction(() => typeof VornaSoak === 'object' && VornaSoak.said().some((line) => line.startsWith('soak done')));
  const lines = await page.evaluate(() => VornaSoak.said());
  if (process.env.VORNA_SOAK_LINES) console.log(lines.join('\n'));
  assert.equal(lines[0], 'soak unit morph=ok hide=ok score=ok');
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
  await page.waitForFunction(() => typeof VornaSoak === 'object' && VornaSoak.said().some((line) => line.startsWith('soak done')));
  const lines = await page.evaluate(() => VornaSoak.said());
  assert.ok(lines.some((l) => /^soak c=2 win=.* miss=0 ok=2 gc=null$/.test(l)), lines.join('\n'));
  assert.equal(await page.evaluate(() => VornaHooks.call('scoreMinH')), 0, 'the board was shut after the last cycle');
  assert.deepEqual(await pageErrors(page, errors), []);
  await page.close();
});

test('without soak options the page loads neither the soak nor the self-tests and wraps nothing', async () => {
  const { page, errors } = await openPage(suite.browser, suite.host.url);
  await page.waitForFunction(() => window.__boot !== undefined && typeof st === 'object');
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  const loaded = () => [typeof VornaSoak, typeof VornaSelftest, [...document.scripts].filter((s) => /selftest|soak/.test(s.src)).length];
  assert.deepEqual(await page.evaluate(loaded), ['undefined', 'undefined', 0]);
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
    await page.waitForFunction(() => typeof VornaSoak === 'object' && VornaSoak.said().some((line) => line.startsWith('soak done')));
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

// A soak run to its closing line: the lines it said, and what went wrong in the page.
async function soakLines(options) {
  const { page, errors } = await openPage(suite.browser, suite.host.url, { timeoutMs: 90000, init: withSoak(options) });
  await page.waitForFunction(() => typeof VornaSoak === 'object' && VornaSoak.said().some((line) => line.startsWith('soak done')), null, { timeout: 90000 });
  const lines = await page.evaluate(() => VornaSoak.said());
  if (process.env.VORNA_SOAK_LINES) console.log(options + '\n' + lines.join('\n'));
  const wrong = await pageErrors(page, errors);
  await page.close();
  return { lines, wrong };
}

test('after scale changes every open and every path check draws the same as from nothing, in either base view', async () => {
  for (const base of ['', 'base=0,']) {
    const options = `mode=none,${base}toggle=1,verify=1,path=scale,pverify=1,n=3,every=3`;
    const { lines, wrong } = await soakLines(options);
    assert.ok(lines.includes('soak verify 3 of 3 opens drew the same as from nothing'), options + '\n' + lines.join('\n'));
    assert.ok(lines.some((l) => /^soak pverify 3 of 3 drew the same as from nothing \(\d+ windowed\)$/.test(l)), options + '\n' + lines.join('\n'));
    assert.deepEqual(wrong, [], options);
  }
});

test('the pinch, peek, reader, band, settings and openin paths run over the real page and their checks come out clean', async () => {
  const cases = [
    { options: 'mode=none,base=0,path=zoom,pverify=1,n=2,every=2', report: / miss=0 ok=0 /, closing: [/^soak pverify 2 of 2 /] },
    {
      options: 'mode=none,base=0,path=zoomfast,pverify=1,n=2,every=2', report: / miss=0 ok=2 /,
      closing: [/^soak rewindow: lanes' lines unlike a fresh draw in 0 of 2$/, /^soak held 0 bad of \d+ checked; fast path 2 of 2$/, /^soak pverify 2 of 2 /],
    },
    { options: 'mode=none,path=peek,pverify=1,n=2,every=2', report: / miss=0 ok=0 /, closing: [/^soak pverify 2 of 2 /] },
    { options: 'mode=none,base=0,path=peek,n=1', report: / miss=0 ok=0 /, closing: [] },
    { options: 'mode=none,path=reader,pverify=1,n=2,every=2', report: / miss=0 ok=2 /, closing: [/^soak pverify 2 of 2 /] },
    { options: 'mode=none,tally=1,n=2,every=2', report: / miss=0 ok=[1-9]\d* /, closing: [] },
    { options: 'mode=none,path=settings,pverify=1,n=2,every=2', report: / miss=0 ok=0 /, closing: [/^soak pverify 2 of 2 /] },
    { options: 'mode=none,base=0,path=settings,n=2,every=2', report: / miss=0 ok=0 /, closing: [] },
    { options: 'mode=none,path=openin,pverify=1,n=2,every=2', report: / miss=0 ok=0 /, closing: [/^soak pverify 2 of 2 /] },
    { options: 'mode=none,base=0,path=openin,n=2,every=2', report: / miss=0 ok=0 /, closing: [] },
    { options: 'mode=none,base=0,tally=1,tsub=hy,n=1', report: / miss=1 ok=0 /, closing: [] },
  ];
  for (const { options, report, closing } of cases) {
    const { lines, wrong } = await soakLines(options);
    const all = options + '\n' + lines.join('\n');
    assert.ok(!lines.some((l) => /^soak (path \?|error|rewindow c=|held c=)/.test(l)), all);
    assert.ok(lines.some((l) => /^soak c=\d+ win=/.test(l) && report.test(l)), all);
    for (const line of closing) assert.ok(lines.some((l) => line.test(l)), `${line}\n${all}`);
    assert.deepEqual(wrong, [], options);
  }
});

test('a held reader reports its detail each batch, and hover and keepstage say what they did', async () => {
  const held = await soakLines('mode=none,reader=1,readerbig=3,n=2,every=1');
  assert.ok(held.lines.some((l) => /^soak reader (run|ask|left|idle)\S* ok items=[1-9]\d* nodes=[1-9]\d*$/.test(l)), held.lines.join('\n'));
  for (const c of [1, 2]) assert.ok(held.lines.some((l) => new RegExp(`^soak c=${c} reader rebuilt=\\d+ nodes=\\d+ open=true$`).test(l)), held.lines.join('\n'));
  assert.ok(held.lines.some((l) => /^soak c=2 moved /.test(l)), held.lines.join('\n'));
  assert.deepEqual(held.wrong, []);
  const lit = await soakLines('mode=none,base=0,hover=1,keepstage=1,path=time,n=2');
  assert.deepEqual(lit.lines.slice(0, 2), ['soak keepstage ? the stage is never emptied on close in this build', 'soak hover lane 0']);
  assert.deepEqual(lit.wrong, []);
});

test('a held scoreboard stays up through the cycles and every report finds it drawn as from nothing', async () => {
  for (const base of ['', 'base=0,']) {
    const options = `mode=none,${base}score=1,path=scale,n=3,every=1`;
    const { lines, wrong } = await soakLines(options);
    const all = options + '\n' + lines.join('\n');
    assert.equal(lines[0], 'soak score open', all);
    assert.ok(!lines.some((l) => /^soak (sverify c=|error|path \?)/.test(l)), all);
    assert.ok(lines.some((l) => /^soak sverify 3 of 3 boards drew the same as from nothing; canvas kept 3 of 3 dra$/.test(l)), all);
    // The boards taken out for the check take their listeners with them.
    const listeners = (c) => lines.find((l) => l.startsWith(`soak c=${c} t=`)).match(/ lis=(-?\d+) /)[1];
    assert.equal(listeners(3), listeners(1), all);
    assert.deepEqual(wrong, [], options);
  }
});

test('the unit checks say so when no lane shows two lines', async () => {
  const { lines, wrong } = await soakLines('mode=none,unit=1,n=1');
  assert.equal(lines[0], 'soak unit morph=ok hide=no line score=no line', lines.join('\n'));
  assert.deepEqual(wrong, []);
});

test('the unit checks find a focus return that loses the line, under the line\'s menu and under the scoreboard', async () => {
  // The first soak only keeps the lanes the base view; the second one runs
  // the checks over a page whose focus returns were broken on purpose.
  const { page, errors } = await openPage(suite.browser, suite.host.url, { timeoutMs: 60000, init: withSoak('mode=none,base=0,n=1') });
  await page.waitForFunction(() => typeof VornaSoak === 'object' && VornaSoak.said().some((line) => line.startsWith('soak done')));
  const said = await page.evaluate(async () => {
    const menuClose = window.closeSessionMenu;
    window.closeSessionMenu = () => { menuClose(false); document.activeElement.blur(); };
    const scoreShut = st.scoreShut;
    st.scoreShut = () => { scoreShut(false); document.activeElement.blur(); };
    await VornaSoak.soak('mode=none,unit=1,n=1');
    window.closeSessionMenu = menuClose;
    st.scoreShut = scoreShut;
    return VornaSoak.said().filter((line) => line.startsWith('soak unit'));
  });
  assert.deepEqual(said, ['soak unit morph=ok hide=FAIL:nothing score=FAIL:nothing']);
  assert.deepEqual(await pageErrors(page, errors), []);
  await page.close();
});
