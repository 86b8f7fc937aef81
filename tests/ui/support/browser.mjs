// Debian's chromium through playwright-core: no browser is downloaded.

import { chromium } from 'playwright-core';

import { installStateView } from './state_view.mjs';
import { suiteZone } from './zone.mjs';

export const CHROMIUM = '/usr/bin/chromium';

export function openBrowser() {
  // Chromium's own sandbox cannot start for root.
  const args = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  const env = { ...process.env, TZ: suiteZone() };
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args, env, timeout: 30000 });
}

// A new page at the address, with the console's errors and the page's
// uncaught errors gathered in `errors` as they come, and the page state's
// read-only view, `window.__state`. `init`: a script (a function and its
// argument) that runs before any of the page's own.
export async function openPage(browser, url, { timeoutMs = 15000, init = null } = {}) {
  const page = await browser.newPage();
  page.setDefaultTimeout(timeoutMs);
  await page.addInitScript(installStateView);
  if (init) await page.addInitScript(init.script, init.arg);
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url, { timeout: timeoutMs });
  return { page, errors };
}
