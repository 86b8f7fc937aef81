// The first-run notices' rules in node, the page's other parts stood in
// for: a settings answer older than the last event is dropped, self-tests
// and stand-in pages never take their picture from the settings object, an
// installed update outlives later offers until the page learns otherwise.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts, scriptText } from '../support/page_scripts.mjs';

function notices({ standin = false, selftest = false } = {}) {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'm4.js'], { globals: { document: { querySelector: () => null } } });
  page.set('standin', standin);
  page.run(`var shown = [];
    var st = { closed: false, standin };
    var win = { addEventListener() {}, contains: () => true };
    window.__boot = { selftest: ${selftest} };
    updateOffer = (message) => shown.push('offer ' + message);
    restartOffer = () => shown.push('restart ' + UPD.installed);
    updateBadge = () => {};
    invoke = () => Promise.resolve(null);`);
  page.run(scriptText('firstrun.js'));
  return page;
}

const ready = (v) => ({ state: 'available', current: '1.0.0', available: v, message: `Dador Vorna ${v} is ready` });

test('a settings answer taken before a newer event is dropped', () => {
  const page = notices();
  page.set('given', ready('1.1.0'));
  const before = page.run('window.__firstrun.epoch()');
  page.run('window.__firstrun.onReady(given)');
  assert.equal(page.run(`window.__firstrun.sync({ update_available: null, update_installed: null }, ${before})`), false);
  assert.equal(page.run('UPD.available'), '1.1.0');
  assert.equal(page.run(`window.__firstrun.sync({ update_available: null, update_installed: null }, window.__firstrun.epoch())`), true);
  assert.equal(page.run('UPD.available'), null, 'a fresh answer takes the offer back');
});

test('self-tests and stand-in pages keep their own picture', () => {
  for (const options of [{ selftest: true }, { standin: true }]) {
    const page = notices(options);
    page.set('given', { update_available: ready('1.1.0'), update_installed: null });
    assert.equal(page.run('window.__firstrun.sync(given, 0)'), false, JSON.stringify(options));
    assert.equal(page.run('UPD.available'), null);
  }
  const page = notices();
  page.set('given', { update_available: ready('1.1.0'), update_installed: null });
  assert.equal(page.run('window.__firstrun.sync(given, 0, true)'), false, 'the boot of a self-test');
});

test('an installed update outlives offers until the settings say nothing is installed', () => {
  const page = notices();
  page.run("window.__firstrun.onInstalled({ version: '1.1.0' })");
  assert.deepEqual(JSON.parse(page.run('JSON.stringify(shown)')), ['restart 1.1.0']);
  page.set('given', ready('1.2.0'));
  assert.equal(page.run('window.__firstrun.onReady(given)'), false);
  assert.equal(page.run('window.__firstrun.onCleared()'), false);
  assert.equal(page.run('UPD.installed'), '1.1.0');
  page.run('window.__firstrun.sync({ update_available: null, update_installed: null }, window.__firstrun.epoch())');
  assert.deepEqual([page.run('UPD.installed'), page.run('UPD.available')], [null, null]);
  assert.equal(page.run('window.__firstrun.onReady(given)'), true);
  assert.deepEqual(JSON.parse(page.run('JSON.stringify(shown)')), ['restart 1.1.0', 'offer Dador Vorna 1.2.0 is ready']);
});
