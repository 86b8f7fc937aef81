// The first-run notices in Debian's chromium over the bridge host: an
// update the scheduler found while the window was closed is offered once,
// 450 ms after the next opening; a newer one is offered again; a cleared
// offer leaves the screen; an installed update turns the offer into a
// restart; the settings view's update rows answer what the check says; and
// the empty state's Rescan asks for one scan however often it is clicked.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { emptyHome } from './support/home.mjs';
import { openDocked, openStubbed } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

const ready = (version) => ({
  state: 'available', current: '1.0.0', available: version, message: `Dador Vorna ${version} is ready`,
});

// The settings object the application would answer while it holds the
// release as pending (a test run never holds one): the host's own, with
// the update members given.
async function answerSettingsWith(page, members) {
  await page.evaluate(async (extra) => {
    const real = await invoke('get_settings');
    window.__winAnswers.get_settings = { value: { ...real, ...extra } };
  }, members);
}

const toastText = (page) => page.evaluate(() => {
  const node = document.querySelector('.toast.on');
  return node ? node.textContent : '';
});

async function closeAndOpen(page) {
  await page.evaluate(() => window.__emit('vorna://hidden', 'item'));
  await page.waitForFunction(() => window.__state.closed);
  await openDocked(page);
}

describe('update notices', () => {
  let suite;

  before(async () => {
    suite = await startSuite();
  });

  after(async () => {
    await suite?.stop();
  });

  test('a release found while the window is closed is offered once, after the next opening', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url);
    await answerSettingsWith(page, { update_available: ready('1.1.0'), update_installed: null });
    await page.evaluate((status) => window.__emit('vorna://update-ready', status), ready('1.1.0'));
    assert.equal(await toastText(page), '', 'nothing while the window is closed');
    assert.equal(await page.evaluate(() => window.__firstrun.pending()), true);

    await openDocked(page);
    await page.waitForFunction(() => document.querySelector('.toast.on .updgo'));
    assert.equal(await toastText(page), 'Dador Vorna 1.1.0 is ready · Install and relaunch · Later');
    assert.equal(await page.evaluate(() => document.querySelector('.fmore').title), 'Update 1.1.0 available');
    await page.screenshot({ path: path.join(SHOTS, 'vorna-update-offer.png') });

    await page.click('.toast .upd-later');
    await closeAndOpen(page);
    assert.equal(await page.evaluate(() => window.__firstrun.offer()), false, 'not offered a second time');
    await page.evaluate((status) => window.__emit('vorna://update-ready', status), ready('1.1.0'));
    assert.equal(await page.evaluate(() => window.__firstrun.pending()), false, 'the same version again is no news');

    await page.evaluate((status) => window.__emit('vorna://update-ready', status), ready('1.2.0'));
    await page.waitForFunction(() => /1\.2\.0 is ready/.test(document.querySelector('.toast.on')?.textContent || ''));
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    await page.close();
  });

  test('a cleared offer leaves the screen; an installed update offers a restart and outlives a later offer', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url);
    await openDocked(page);
    await page.evaluate((status) => window.__emit('vorna://update-ready', status), ready('1.1.0'));
    await page.waitForFunction(() => document.querySelector('.toast.on .updgo'));
    await page.evaluate(() => window.__emit('vorna://update-cleared', null));
    assert.equal(await toastText(page), '');
    assert.equal(await page.evaluate(() => UPD.available), null);

    await page.evaluate(() => window.__emit('vorna://update-installed', { version: '1.1.0' }));
    await page.waitForFunction(() => document.querySelector('.toast.on .upd-restart'));
    assert.equal(await toastText(page), 'Dador Vorna 1.1.0 is installed · Restart to update · Later');
    assert.equal(await page.evaluate(() => UPD.note), 'Dador Vorna 1.1.0 is installed. Restart to update.');
    assert.equal(await page.evaluate(() => document.querySelector('.fmore').title), 'Restart to update to 1.1.0');

    await page.evaluate((status) => {
      window.__emit('vorna://update-ready', status);
      window.__emit('vorna://update-cleared', null);
    }, ready('1.2.0'));
    assert.deepEqual(await page.evaluate(() => [UPD.installed, UPD.available]), ['1.1.0', null]);

    // Restart to update: a test run writes the wish down and answers nothing.
    const logFile = path.join(suite.home.root, 'run', 'cache', 'fake-sender.log');
    await page.evaluate(() => {
      window.__winCalls.length = 0;
      window.__winAnswers.update_restart = { value: null };
    });
    await page.click('.toast .upd-restart');
    assert.equal(await page.evaluate(() => window.__winCalls.filter((c) => c.name === 'update_restart').length), 1);
    await page.evaluate(() => { delete window.__winAnswers.update_restart; });
    await page.evaluate(() => restartUpdate());
    assert.match(fs.readFileSync(logFile, 'utf8'), /\{"restart":"asked"\}\n$/, 'a test run writes the wish down');
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    await page.close();
  });

  test('the settings view\'s update rows answer what the check says', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url);
    await openDocked(page);
    await page.keyboard.press('Control+Comma');
    await page.waitForFunction(() => SETP.open && document.querySelector('.setp .sbody'));
    const updatesRow = () => page.evaluate(() => {
      const rows = Array.from(document.querySelectorAll('.setp .srw'));
      const at = rows.findIndex((r) => r.querySelector('.slab')?.textContent === 'Updates');
      return rows.slice(at, at + 3).map((r) => r.textContent).join(' | ');
    });
    assert.match(await updatesRow(), /Check automatically.*At launch and every 15 minutes while running\./);

    // A test run checks nothing, and says so.
    await page.click('.setp [data-check]');
    await page.waitForFunction(() => !UPD.busy && UPD.note);
    assert.match(await updatesRow(), /Updates are not checked in a test run\./);

    // A release: the offer at once, and the rows' Install and relaunch.
    await page.evaluate((status) => { window.__winAnswers.update_check = { value: status }; }, ready('1.3.0'));
    await page.click('.setp [data-check]');
    await page.waitForFunction(() => document.querySelector('.setp .upd-install'));
    assert.match(await toastText(page), /^Dador Vorna 1\.3\.0 is ready · Install and relaunch · Later$/);
    assert.match(await updatesRow(), /Dador Vorna 1\.3\.0 is ready/);
    await page.screenshot({ path: path.join(SHOTS, 'vorna-settings-update.png') });

    // Installing is refused in a test run, in the application's words.
    await page.click('.setp .upd-install');
    await page.waitForFunction(() => !UPD.busy && /not installed/.test(UPD.note));
    assert.match(await toastText(page), /Updates are not installed in a test run\./);

    // Nothing newer: the offer is taken back.
    await page.evaluate(() => {
      window.__winAnswers.update_check = { value: { state: 'current', current: '1.0.0', available: null, message: 'Dador Vorna 1.0.0 is up to date' } };
    });
    await page.click('.setp [data-check]');
    await page.waitForFunction(() => !UPD.busy && UPD.available === null);
    assert.equal(await page.evaluate(() => document.querySelector('.setp .upd-install')), null);
    assert.match(await updatesRow(), /Dador Vorna 1\.0\.0 is up to date/);
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    await page.close();
  });
});

describe('the empty state\'s Rescan', () => {
  let suite;

  before(async () => {
    suite = await startSuite({ home: emptyHome });
  });

  after(async () => {
    await suite?.stop();
  });

  test('two quick clicks ask for one scan, and the control reads "Looking…" for a moment', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url, { view: 'lanes' });
    await page.waitForFunction(() => scanMsg && typeof scanMsg.json === 'string');
    await openDocked(page);
    await page.waitForFunction(() => document.querySelector('.empty.fr .rescan'));
    await page.screenshot({ path: path.join(SHOTS, 'vorna-empty-rescan.png') });
    await page.evaluate(() => { window.__winAnswers.request_scan = { value: null }; });
    await page.click('.empty.fr .rescan');
    await page.click('.empty.fr .rescan');
    assert.equal(await page.textContent('.empty.fr .rescan'), 'Looking…');
    const asked = await page.evaluate(() => window.__winCalls.filter((c) => c.name === 'request_scan').length);
    assert.equal(asked, 1);
    await page.waitForFunction(() => {
      const control = document.querySelector('.empty.fr .rescan');
      return control && control.textContent === 'Rescan' && !control.hasAttribute('data-busy');
    }, null, { timeout: 5000 });
    // The keyboard reaches it too.
    await page.focus('.empty.fr .rescan');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('.empty.fr .rescan'), 'Looking…');
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    await page.close();
  });
});
