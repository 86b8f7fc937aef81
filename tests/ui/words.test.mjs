// What a new user reads on a computer with no agent yet, in Debian's
// chromium over the bridge host: the list names the agents it watches and
// the folders it looks in, the "Scan every" note follows each scan, and the
// settings, the help and the torn-off window speak of the tray and of an
// installed copy as a Linux desktop does.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { emptyHome } from './support/home.mjs';
import { openDocked, openStubbed } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

async function ready(suite, view) {
  const { page, errors } = await openStubbed(suite.browser, suite.host.url, { view });
  await page.waitForFunction(() => scanMsg && typeof scanMsg.json === 'string');
  await openDocked(page);
  return { page, errors };
}

async function openSettings(page) {
  await page.keyboard.press('Control+Comma');
  await page.waitForFunction(() => SETP.open && document.querySelector('.setp .sbody'));
}

describe('words for a new user on Linux', () => {
  let suite;

  before(async () => {
    suite = await startSuite({ home: emptyHome });
  });

  after(async () => {
    await suite?.stop();
  });

  test('an empty list names the four agents and the folders the scan looks in, light and dark', async () => {
    for (const scheme of ['light', 'dark']) {
      const { page } = await ready(suite, 'list');
      await page.emulateMedia({ colorScheme: scheme });
      const words = await page.evaluate(() => Array.from(VornaStrata.root().querySelectorAll('.tail.none > *'), (n) => n.textContent));
      assert.deepEqual(words, [
        'No Claude Code, Codex, Antigravity, or OpenCode on this computer yet',
        'Dador Vorna shows their sessions. It looks in ~/.claude, ~/.codex, ~/.gemini, and ~/.local/share/opencode.',
        'Start a session in any of them. It shows here within a minute.',
      ]);
      const shade = await page.evaluate(() => getComputedStyle(VornaStrata.root().querySelector('.pop'), '::before').display);
      assert.equal(shade, 'none', 'no names column is shaded when there are no names');
      await page.screenshot({ path: path.join(SHOTS, `vorna-empty-list-${scheme}.png`) });
      assert.deepEqual(await page.evaluate(() => window.__errs), []);
      await page.close();
    }
  });

  test('the "Scan every" note follows each scan, not the one at launch', async () => {
    const { page } = await ready(suite, 'lanes');
    await openSettings(page);
    const noteAfter = (agoMs) => page.evaluate((ago) => {
      window.__emit('vorna://scan', { ...scanMsg, good_ms: Date.now() - ago });
      const row = Array.from(document.querySelectorAll('.setp .srw')).find((r) => r.querySelector('.slab').textContent === 'Scan every');
      return row.querySelector('.snt').textContent;
    }, agoMs);
    assert.equal(await noteAfter(5 * 60000), 'scanned 5 min ago');
    assert.equal(await noteAfter(3 * 3600000), 'scanned 3 h ago');
    assert.equal(await page.evaluate(() => VornaSettings.scanAge()), 'scanned 3 h ago', 'the footer\'s tip reads the same scan');
    await page.close();
  });

  test('settings, help and the torn-off close speak of the tray and an installed copy', async () => {
    const { page } = await ready(suite, 'lanes');
    await openSettings(page);
    const labels = await page.$$eval('.setp .slab', (nodes) => nodes.map((n) => n.textContent).filter(Boolean));
    assert.ok(labels.includes('Tray') && labels.includes('Tray icon'), labels.join(', '));
    const groups = await page.$$eval('.setp [role="radiogroup"]', (nodes) => nodes.map((n) => n.getAttribute('aria-label')));
    assert.ok(groups.includes('Tray') && groups.includes('Tray icon'), groups.join(', '));
    // A copy run from where it was built, as the bridge host is not taken to be.
    const login = await page.evaluate(() => {
      SETTINGS.outside_applications = true;
      renderSettings();
      return document.querySelector('.setp [data-toggle="autostart"]').closest('.sctl').textContent;
    });
    assert.match(login, /Dador Vorna opens at login and updates itself once it is installed in your applications \(under ~\/\.local, \/usr, \/opt or another prefix\)\./);
    const settingsText = await page.textContent('.setp');
    await page.keyboard.press('Escape');
    const close = await page.evaluate(() => document.querySelector('.win > .close').title);
    assert.equal(close, 'Close (Esc or Ctrl+W). The tray icon stays.');
    // Torn off, its cross shows in the ink at rest, and no red ground comes under the pointer.
    const look = () => page.evaluate(() => {
      const button = document.querySelector('.win > .close');
      const cross = getComputedStyle(button.querySelector('svg path'));
      return { stroke: cross.stroke, ink: getComputedStyle(button).color, ground: getComputedStyle(button).backgroundColor };
    });
    await page.evaluate(() => document.querySelector('.win').classList.replace('attached', 'torn'));
    const rest = await look();
    assert.equal(rest.stroke, rest.ink);
    assert.notEqual(rest.ink, 'rgba(0, 0, 0, 0)');
    await page.hover('.win > .close');
    const hovered = await look();
    assert.notEqual(hovered.ground, 'rgb(255, 95, 87)');
    assert.notEqual(hovered.ground, rest.ground, 'a ground under the pointer');
    await page.screenshot({ path: path.join(SHOTS, 'vorna-torn-close.png'), clip: { x: 0, y: 0, width: 200, height: 60 } });
    for (const text of [settingsText, close]) {
      for (const word of ['Menu bar', 'menu bar', 'menu-bar', 'make install', 'Mac']) assert.ok(!text.includes(word), word);
    }
    await page.close();
  });
});

describe('an everything-hidden list', () => {
  let suite;

  before(async () => {
    suite = await startSuite();
  });

  after(async () => {
    await suite?.stop();
  });

  test('says that everything is hidden and how to bring it back, not that there is nothing', async () => {
    const { page } = await ready(suite, 'list');
    assert.equal(await page.evaluate((root) => applyHideProjects([root]), suite.home.project), true);
    await page.waitForFunction(() => DS.hid > 0 && !DS.PROJ.length);
    const words = await page.evaluate(() => Array.from(VornaStrata.root().querySelectorAll('.tail.none > *'), (n) => n.textContent));
    assert.deepEqual(words, ['Everything here is hidden',
      'Open Settings, then Hidden, to bring them back. New activity also returns a session.']);
    await page.close();
  });
});
