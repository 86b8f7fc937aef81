// The first-run notices' rules in node, the page's other parts stood in
// for: a settings answer older than the last event is dropped, self-tests
// and stand-in pages never take their picture from the settings object, an
// installed update outlives later offers until the page learns otherwise.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

function notices({ standin = false, selftest = false } = {}) {
  // The window the notices wire into is there when the script starts.
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'm4.js', 'firstrun.js'], { globals: {
    document: { querySelector: () => null },
    win: { addEventListener() {}, contains: () => true },
  } });
  const UPD = page.get('UPD');
  const shown = [];
  page.window.__boot = { selftest };
  Object.assign(page.context, {
    st: { closed: false, standin },
    updateOffer: (message) => shown.push('offer ' + message),
    restartOffer: () => shown.push('restart ' + UPD.installed),
    updateBadge: () => {},
    invoke: () => Promise.resolve(null),
  });
  return { UPD, shown, notes: page.window.__firstrun };
}

const ready = (v) => ({ state: 'available', current: '1.0.0', available: v, message: `Dador Vorna ${v} is ready` });
const nothing = { update_available: null, update_installed: null };

test('a settings answer taken before a newer event is dropped', () => {
  const { UPD, notes } = notices();
  const before = notes.epoch();
  notes.onReady(ready('1.1.0'));
  assert.equal(notes.sync(nothing, before), false);
  assert.equal(UPD.available, '1.1.0');
  assert.equal(notes.sync(nothing, notes.epoch()), true);
  assert.equal(UPD.available, null, 'a fresh answer takes the offer back');
});

test('self-tests and stand-in pages keep their own picture', () => {
  for (const options of [{ selftest: true }, { standin: true }]) {
    const { UPD, notes } = notices(options);
    assert.equal(notes.sync({ update_available: ready('1.1.0'), update_installed: null }, 0), false, JSON.stringify(options));
    assert.equal(UPD.available, null);
  }
  const { notes } = notices();
  assert.equal(notes.sync({ update_available: ready('1.1.0'), update_installed: null }, 0, true), false, 'the boot of a self-test');
});

test('an installed update outlives offers until the settings say nothing is installed', () => {
  const { UPD, shown, notes } = notices();
  notes.onInstalled({ version: '1.1.0' });
  assert.deepEqual(shown, ['restart 1.1.0']);
  const given = ready('1.2.0');
  assert.equal(notes.onReady(given), false);
  assert.equal(notes.onCleared(), false);
  assert.equal(UPD.installed, '1.1.0');
  notes.sync(nothing, notes.epoch());
  assert.deepEqual([UPD.installed, UPD.available], [null, null]);
  assert.equal(notes.onReady(given), true);
  assert.deepEqual(shown, ['restart 1.1.0', 'offer Dador Vorna 1.2.0 is ready']);
});
