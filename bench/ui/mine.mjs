// Make it mine in Debian's chromium over vorna-bridge-host (the real
// engine saves mine.json): one change (a project's hue) made, sent, answered
// and drawn over a scan of 5,200 projects whose every project has a record
// of its own; and the icon picker's search over the whole icon set, one key
// at a time, with the body drawn for each.
//
//   node bench/ui/mine.mjs [projects] [rounds]
//
// Defaults: 5,200 projects, 25 rounds. Prints figures (medians and the
// slowest, in ms, each as a ratio to its floor measured in the same run);
// it never passes or fails on speed. The aims: a change answered and drawn
// in under 30 ms; a key of the picker's search in under 16 ms.
//
// With MINE_CPU=1 it prints first where ten changes spend their time (the
// page's own functions by self time, from chromium's sampling profiler).
//
// The path differs from the application's before the engine: here the page's
// bridge writes the arguments with JSON.stringify and posts them with fetch
// (over 400 KB); in the application the web view takes the object as a
// structured copy and writes it as JSON text on the application's side.
// Both read the answer with one JSON parse. A second line prints mine_set's
// path apart: the host's writing, HTTP there and back less the command, the
// command itself (the host's Server-Timing) and the answer's parse.
//
// Floors: for a change, the least any change costs: the bridge's round trip
// of mine_get (the view comes back) and one redraw of the lanes with nothing
// changed (the model kept, as a change of a look keeps it); for a key, one
// pass over every icon's words looking for the text.

import { openBrowser, openPage } from '../../tests/ui/support/browser.mjs';
import { makeHome } from '../../tests/ui/support/home.mjs';
import { startHost } from '../../tests/ui/support/host.mjs';

const [projectsText = '5200', roundsText = '25'] = process.argv.slice(2);

// Runs in the page: the scan of `projects` projects, two sessions each, and
// a document with a record for every one of them (names, a third coloured).
async function adopt(projects) {
  const now = Date.now();
  const list = [];
  const records = {};
  const colours = ['blue', 'sky', 'indigo', 'violet', 'slate'];
  for (let p = 0; p < projects; p++) {
    const t = now - (p % 500) * 3600000;
    const ss = [0, 1].map((i) => ({
      key: `claude:p${p}s${i}`, id: `p${p}s${i}`, tool: 'claude', title: `Session ${i} of project ${p}`, status: 'finished',
      last_activity: new Date(t - i * 60000).toISOString(), started_at: new Date(t - 3600000).toISOString(),
    }));
    const root = `/home/dev/code/project-${p}`;
    list.push({ root, name: `project-${p}`, last_activity: new Date(t).toISOString(), sessions: ss });
    records[root] = { name: `Project number ${p}` };
    if (p % 3 === 0) records[root].colour = colours[p % 5];
  }
  const json = JSON.stringify({ generated_at: new Date(now).toISOString(), projects: list });
  await onScanEvent({ json, hash: 'bench-' + projects, ok: true, good_ms: now, stale_after_ms: 1e12, groups: [] });
  const pins = Object.keys(records).slice(0, 12);
  const view = await invoke('mine_set', { doc: { version: 1, icons: 'lucide', pins, projects: records, groups: [], registry_off: [] } });
  VornaMine.use(view);
  refresh(true);
  return { shown: window.__state.ds.PROJ.length, records: Object.keys(window.__mine.doc.projects).length };
}

// Runs in the page: the figures of a change and of its floor, and where
// each change's mine_set spends its time: the host's bridge writing the
// arguments (JSON.stringify, before fetch is called), the HTTP round trip
// less the command, the command itself (the engine's part, as the host's
// Server-Timing header tells it), and the answer read and parsed.
async function changes(rounds) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const keys = Object.keys(window.__mine.doc.projects);
  const change = [];
  const drawn = [];
  const floor = [];
  const split = { written: [], http: [], command: [], parsed: [] };
  const core = window.__VORNA__.core;
  const invoke = core.invoke;
  const fetch = window.fetch;
  let call = null;
  core.invoke = (name, args) => {
    if (name !== 'mine_set') return invoke(name, args);
    const mine = (call = { start: performance.now() });
    return invoke(name, args).then((answer) => {
      split.written.push(mine.sent - mine.start);
      split.command.push(mine.command);
      split.http.push(mine.headers - mine.sent - mine.command);
      split.parsed.push(performance.now() - mine.headers);
      return answer;
    });
  };
  window.fetch = (url, init) => {
    const mine = call;
    call = null;
    if (!mine) return fetch(url, init);
    mine.sent = performance.now();
    return fetch(url, init).then((response) => {
      mine.headers = performance.now();
      const timing = /command;dur=([0-9.]+)/.exec(response.headers.get('Server-Timing') || '');
      mine.command = timing ? Number(timing[1]) : NaN;
      return response;
    });
  };
  for (let i = 0; i < rounds; i++) {
    await frame();
    let t = performance.now();
    await invoke('mine_get');
    VornaMine.redraw();
    floor.push(performance.now() - t);
    await frame();
    t = performance.now();
    window.__mineOps.colour(keys[(i * 97) % keys.length], (i * 37) % 360);
    drawn.push(performance.now() - t);
    await VornaMine.whenSaved();
    change.push(performance.now() - t);
  }
  core.invoke = invoke;
  window.fetch = fetch;
  return { change, drawn, floor, split };
}

// Runs in the page: the picker open from a project's panel, fed one key at
// a time, and the floor over the same words.
async function keys(texts) {
  const key = Object.keys(window.__mine.doc.projects)[0];
  VornaMine.needTags();
  await new Promise((resolve) => {
    const wait = () => (window.MINE_ICON_SVG && window.MINE_ICON_TAGS ? resolve() : setTimeout(wait, 20));
    wait();
  });
  window.__minePanel.open(key, {});
  document.querySelector('.mpanel .mtile').click();
  const field = document.querySelector('.ipick .ipq');
  const list = VornaMine.iconList();
  const perKey = [];
  const floor = [];
  let cells = 0;
  let hits = 0;
  for (const text of texts) {
    for (let n = 1; n <= text.length; n++) {
      const part = text.slice(0, n);
      let t = performance.now();
      field.value = part;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      perKey.push(performance.now() - t);
      cells += document.querySelectorAll('.ipick .ipb .ipc').length;
      t = performance.now();
      for (const icon of list) if (icon.id.includes(part) || icon.words.some((w) => w.startsWith(part))) hits++;
      floor.push(performance.now() - t);
    }
  }
  return { perKey, floor, icons: list.length, cells, hits };
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fig = (xs, base) => `${median(xs).toFixed(2)} ms (slowest ${Math.max(...xs).toFixed(2)}; ${(median(xs) / Math.max(median(base), 0.01)).toFixed(2)}x the floor ${median(base).toFixed(2)} ms)`;

const home = makeHome();
const host = await startHost({ env: home.env });
const browser = await openBrowser();
try {
  const { page } = await openPage(browser, host.url);
  await page.setViewportSize({ width: 560, height: 700 });
  await page.evaluate(() => localStorage.setItem('vorna.view', JSON.stringify('lanes')));
  await page.reload();
  await page.waitForFunction(() => window.__boot && window.__mine && window.__mine.on, null, { timeout: 30000 });
  await page.evaluate(() => { if (window.__state.closed) openPop(window.__state.item ? { ...window.__state.item } : VornaStart.browserItem()); });
  await page.waitForFunction(() => !window.__state.closed && window.__state.geo);
  const size = await page.evaluate(adopt, Number(projectsText));
  if (process.env.MINE_CPU) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    await cdp.send('Profiler.start');
    await page.evaluate(() => { for (let i = 0; i < 10; i++) { window.__mineOps.colour(Object.keys(window.__mine.doc.projects)[i * 7], i * 30); } return VornaMine.whenSaved(); });
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map();
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    const dt = profile.timeDeltas;
    profile.samples.forEach((id, i) => { const n = byId.get(id); const k = n.callFrame.functionName + ' ' + n.callFrame.url.split('/').pop() + ':' + n.callFrame.lineNumber; self.set(k, (self.get(k) || 0) + (dt[i] || 0) / 1000); });
    console.log(Array.from(self).sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => v.toFixed(1) + 'ms ' + k).join('\n'));
  }
  const c = await page.evaluate(changes, Number(roundsText));
  console.log(`make it mine (chromium), ${size.shown} projects, ${size.records} records: a change answered and drawn ${fig(c.change, c.floor)}; `
    + `of which made and drawn before the answer ${fig(c.drawn, c.floor)}`);
  const ms = (xs) => `${median(xs).toFixed(2)} ms`;
  console.log(`  mine_set's path (medians): the host's bridge writes the arguments ${ms(c.split.written)}, HTTP there and back ${ms(c.split.http)}, `
    + `the command (the engine's part) ${ms(c.split.command)}, the answer read and parsed ${ms(c.split.parsed)}; `
    + `the application posts the arguments through WebKit's message handler instead of the first two`);
  const k = await page.evaluate(keys, ['database', 'git branch', 'rocket', 'shopping cart', 'zzz']);
  console.log(`icon picker (chromium), ${k.icons} icons: a key searched and drawn ${fig(k.perKey, k.floor)}; ${k.perKey.length} keys, ${k.cells} cells drawn, ${k.hits} plain matches`);
} finally {
  await browser.close();
  await host.stop();
  home.remove();
}
