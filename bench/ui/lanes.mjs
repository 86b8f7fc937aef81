// The lanes view over a generated scan document in Debian's chromium over
// vorna-bridge-host: a placement (which draws the rows for the window's
// height and again for what they need), one render of an unchanged view,
// one pan frame and one zoom frame of a continuous gesture, and the page's
// JS heap.
//
//   node bench/ui/lanes.mjs [sessions] [projects] [rounds]
//
// Defaults: 48,000 sessions in 5,200 projects, 20 rounds. Prints figures;
// it never passes or fails on speed.

import { openBrowser, openPage } from '../../tests/ui/support/browser.mjs';
import { makeHome } from '../../tests/ui/support/home.mjs';
import { startHost } from '../../tests/ui/support/host.mjs';

const [sessionsText = '48000', projectsText = '5200', roundsText = '20'] = process.argv.slice(2);

// Runs in the page: a document of the given size, adopted as the model.
function adopt([sessions, projects]) {
  const now = Date.now();
  const slot = 300;
  const start = Math.floor(now / 1000 / slot) * slot - 21 * 24 * 12 * slot;
  const statuses = ['finished', 'waiting', 'running', 'finished', 'finished'];
  let seed = 11;
  const rand = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const list = [];
  for (let p = 0; p < projects; p++) {
    const n = Math.floor(sessions / projects) + (p < sessions % projects ? 1 : 0);
    const ss = [];
    let newest = 0;
    for (let i = 0; i < n; i++) {
      const ago = Math.pow(rand(), 3) * 21 * 24 * 3600000;
      const t = now - ago;
      newest = Math.max(newest, t);
      ss.push({ key: `claude:p${p}s${i}`, id: `p${p}s${i}`, tool: 'claude', title: `Session ${i} of project ${p}`,
        status: statuses[(p + i) % statuses.length], last_activity: new Date(t).toISOString(),
        started_at: new Date(t - 3600000).toISOString() });
    }
    const activity = [];
    const lastSlot = Math.floor((newest / 1000 - start) / slot);
    for (let k = Math.max(0, lastSlot - 400); k <= lastSlot; k++) if (rand() < 0.2) activity.push([k, 1 + Math.floor(rand() * 20), 0]);
    list.push({ root: `/home/dev/code/project-${p}`, name: `project-${p}`, last_activity: new Date(newest).toISOString(), sessions: ss, activity });
  }
  const doc = { generated_at: new Date(now).toISOString(), activity: { start, bucket_seconds: slot }, projects: list };
  VornaStart.showModel(build(doc, { now, includeHidden: false, groups: [] }));
  useData(window.__state.ds);
  return window.__state.ds.PROJ.length;
}

// Runs in the page: the median and the slowest of each figure, in ms.
async function rounds(n) {
  const st = window.__state;
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const render = [];
  const own = [];
  const pan = [];
  const zoom = [];
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  for (let i = 0; i < n; i++) {
    VornaNavigation.setScale(48);
    VornaNavigation.setBack(0);
    let t = performance.now();
    place();
    render.push(performance.now() - t);
    await frame();
    const stage = st.stage;
    // The open rows as the page's own Set, not the view's read-only one, so
    // the render is timed as the page runs it.
    const os = new Set(st.os);
    const gs = st.gs;
    t = performance.now();
    renderInto(stage, parseFloat(stage.style.width), parseFloat(stage.style.height),
      { ds: st.ds, gs, os, view: { S: st.S, O: st.O }, fitted: false });
    own.push(performance.now() - t);
    await frame();
    const r = st.last();
    const G = r.G;
    t = performance.now();
    VornaFrames.drawZoomFrame(r, geom(G.w, { S: G.S, O: G.O + G.Xi(7 + i) }), st.stage);
    pan.push(performance.now() - t);
    t = performance.now();
    VornaFrames.drawZoomFrame(r, geom(G.w, { S: G.S * 1.04, O: G.O }), st.stage);
    zoom.push(performance.now() - t);
    await frame();
  }
  const f = (xs) => `${median(xs).toFixed(2)} ms (slowest ${Math.max(...xs).toFixed(2)})`;
  return `placement with its renders ${f(render)}; one render of the same view ${f(own)}; pan frame ${f(pan)}; zoom frame ${f(zoom)}; rows ${st.last().total}, drawn ${st.last().drawnIdx.length}`;
}

const home = makeHome();
const host = await startHost({ env: home.env });
const browser = await openBrowser();
try {
  const { page } = await openPage(browser, host.url);
  await page.evaluate(() => localStorage.setItem('vorna.view', JSON.stringify('lanes')));
  await page.reload();
  await page.waitForFunction(() => window.__boot, null, { timeout: 30000 });
  await page.evaluate(() => { if (window.__state.closed) openPop(window.__state.item ? { ...window.__state.item } : VornaStart.browserItem()); });
  await page.waitForFunction(() => !window.__state.closed && window.__state.geo);
  const count = await page.evaluate(adopt, [Number(sessionsText), Number(projectsText)]);
  const figures = await page.evaluate(rounds, Number(roundsText));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  console.log(`lanes (chromium), ${sessionsText} sessions in ${count} projects: ${figures}; JS heap ${(heap.usedSize / 1048576).toFixed(1)} MB used of ${(heap.totalSize / 1048576).toFixed(1)} MB`);
} finally {
  await browser.close();
  await host.stop();
  home.remove();
}
