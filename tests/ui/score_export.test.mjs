// A share card from the page through vorna-bridge-host in Debian's chromium:
// the largest Year card the page can send (16 MiB of PNG, over 22 MB of
// Base64) crosses the bridge whole and lands in the test run's cache folder.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openBrowser, openPage } from './support/browser.mjs';
import { makeHome } from './support/home.mjs';
import { startHost } from './support/host.mjs';

// Every file of that name under the folder.
function findFiles(folder, name) {
  const found = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...findFiles(full, name));
    else if (entry.name === name) found.push(full);
  }
  return found;
}

describe('score_export over vorna-bridge-host', () => {
  let home;
  let host;
  let browser;

  before(async () => {
    home = makeHome();
    host = await startHost({ env: home.env });
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    home?.remove();
  });

  test('the largest Year card crosses the bridge and is saved whole', async () => {
    const { page } = await openPage(browser, host.url);
    await page.waitForFunction(() => window.__boot, null, { timeout: 10000 });
    const answer = await page.evaluate(async () => {
      // A PNG's head and end around filler, 16 MiB in all, as the page's canvas would hand it over.
      const size = 16 * 1024 * 1024;
      const bytes = new Uint8Array(size);
      bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52,
        0, 0, 0x0c, 0x80, 0, 0, 0x07, 0x08, 8, 6, 0, 0, 0]);
      bytes.set([0, 0, 0, 0, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82], size - 12);
      let binary = '';
      for (let i = 0; i < size; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      const png = btoa(binary);
      const answered = await invoke('score_export', { kind: 'save', png, name: 'agent-vorna-year-2026-12-28.png' });
      return { answered, length: png.length };
    });
    assert.ok(answer.length > 22_000_000, `${answer.length} characters`);
    assert.deepEqual(answer.answered, { state: 'saved', bytes: 16777216, width: 3200, height: 1800, test: true });
    const saved = findFiles(home.testRoot, 'score-export-agent-vorna-year-2026-12-28.png');
    assert.equal(saved.length, 1, JSON.stringify(saved));
    assert.equal(fs.statSync(saved[0]).size, 16777216);
    await page.close();
  });
});
