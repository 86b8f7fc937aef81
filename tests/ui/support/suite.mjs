// What a browser suite starts once for all its tests: a fixture agent home
// (makeHome's unless another maker is given), the bridge host over it and
// chromium; stop() ends them in reverse order.

import { openBrowser } from './browser.mjs';
import { makeHome } from './home.mjs';
import { startHost } from './host.mjs';

export async function startSuite({ home: makeFixture = makeHome } = {}) {
  const home = makeFixture();
  let host = null;
  let browser = null;
  const stop = async () => {
    await browser?.close();
    await host?.stop();
    home.remove();
  };
  try {
    host = await startHost({ env: home.env });
    browser = await openBrowser();
  } catch (error) {
    await stop();
    throw error;
  }
  return { home, host, browser, stop };
}
