// What a browser suite starts once for all its tests: a fixture agent home
// (makeHome's with `home` as its options, or `home` itself when it is a
// maker), the bridge host over it and chromium; stop() ends them in reverse
// order. `prepare(home)` adds to the home before the host reads it.

import { openBrowser } from './browser.mjs';
import { makeHome } from './home.mjs';
import { startHost } from './host.mjs';

export async function startSuite({ home: homeOrMaker, prepare } = {}) {
  const home = typeof homeOrMaker === 'function' ? homeOrMaker() : makeHome(homeOrMaker);
  let host = null;
  let browser = null;
  const stop = async () => {
    await browser?.close();
    await host?.stop();
    home.remove();
  };
  try {
    if (prepare) prepare(home);
    host = await startHost({ env: home.env });
    browser = await openBrowser();
  } catch (error) {
    await stop();
    throw error;
  }
  return { home, host, browser, stop };
}
