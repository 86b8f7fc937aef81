// The page's fetch of the scan document through vorna-bridge-host in
// Debian's chromium, timed by scan_json_rounds.js.
//
//   node bench/ui/scan_json.mjs <page url> [rounds]
//
// Prints one line of figures; it never passes or fails on speed.

import fs from 'node:fs';

import { openBrowser, openPage } from '../../tests/ui/support/browser.mjs';

const [url, roundsText = '30'] = process.argv.slice(2);
const rounds = fs.readFileSync(new URL('./scan_json_rounds.js', import.meta.url), 'utf8');
const browser = await openBrowser();
try {
  const { page } = await openPage(browser, url);
  await page.waitForFunction(() => window.__boot, null, { timeout: 30000 });
  const figures = await page.evaluate(`${rounds}\nscanJsonRounds(${Number(roundsText)})`);
  console.log(`bridge host (chromium): ${figures}`);
} finally {
  await browser.close();
}
