// The pop-down's later openings over the synthetic home of 2,000 Claude
// Code sessions, in Debian's chromium through vorna-bridge-host (started by
// bench/popdown_open_bench.cpp): opened as the application opens it (a
// `vorna://open` event), closed as it closes it (`vorna://hidden`), again and
// again. Each closing lets the list's models go, so each opening builds them
// again; this times that work.
//
//   node bench/ui/popdown_open.mjs <page url> [openings]
//
// Prints the median time of openPop's synchronous part and of the opening to
// its next frame, the split of that part among the page's main steps, and
// the heaviest functions of the openings' CPU profile (recorded in a second
// round of openings, so that the profiler adds nothing to the times). It
// never passes or fails on speed. With VORNA_BENCH_PROFILE set to a folder,
// each opening's profile is also written there (opening-N.cpuprofile).

import { openBrowser } from '../../tests/ui/support/browser.mjs';
import { timePageSteps } from './page_steps.mjs';
import { ITEM, SCREENS, fitViewport, windowStandIn } from '../../tests/ui/support/popdown.mjs';
import { installStateView } from '../../tests/ui/support/state_view.mjs';

const [url, countText] = process.argv.slice(2);
const OPENINGS = Math.max(1, Number(countText) || 15);

const ms = (value) => (value == null || !Number.isFinite(value) ? 'n/a' : value.toFixed(1) + ' ms');

function spread(list) {
  if (!list.length) return 'no samples';
  const sorted = list.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
  return `median ${ms(at(0.5))}, min ${ms(sorted[0])}, p90 ${ms(at(0.9))} (${list.length} samples)`;
}

// The page's global steps whose time inside an opening is added up (nested
// calls count in both).
const STEPS = ['refresh', 'place', 'drawRows', 'renderList', 'renderInto', 'build'];

// What the page asks of the application during an opening.
function recordAsked() {
  window.__openAsked = [];
  const invokeBefore = window.invoke;
  window.invoke = (name, args) => {
    window.__openAsked.push(name);
    return invokeBefore(name, args);
  };
}

// Waits for the page to hold the home's whole scan document: the first
// scan of a big home may land before every project is read.
async function scanLanded(page) {
  await page.waitForFunction(() => window.__boot && window.__state.ds && Array.isArray(window.__state.ds.PROJ)
    && window.__state.ds.PROJ.length >= 40, null, { timeout: 180000 });
  // The scans read the home's older sessions into the catalog a part at a
  // time: scans are asked until a few in a row bring no more.
  let same = 0;
  let last = -1;
  for (let i = 0; i < 400 && same < 5; i++) {
    const n = await page.evaluate(async () => {
      await invoke('request_scan').catch(() => {});
      await new Promise((resolve) => setTimeout(resolve, 300));
      return window.__state.ds.PROJ.reduce((sum, p) => sum + (Array.isArray(p.ss) ? p.ss.length : 0), 0);
    });
    same = n === last ? same + 1 : 0;
    last = n;
  }
}

// One round of openings, each after a closing and a pause as long as a
// person's between two clicks, timed from the open event's handler.
function openings(page, n, pauseMs) {
  return page.evaluate(async ({ rounds, item, pause }) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const sleep = (t) => new Promise((resolve) => setTimeout(resolve, t));
    const out = { sync: [], drawn: [], split: [], rows: 0 };
    for (let i = 0; i < rounds; i++) {
      window.__emit('vorna://hidden');
      await sleep(pause);
      await frame();
      for (const key of Object.keys(window.__openSplit)) delete window.__openSplit[key];
      window.__openAsked.length = 0;
      const records = [];
      const watch = new MutationObserver((list) => records.push(...list));
      const root = VornaStrata.root();
      const options = { subtree: true, childList: true, attributes: true, characterData: true };
      if (root) watch.observe(root, options);
      watch.observe(document.documentElement, options);
      const start = performance.now();
      const shown = openPop(item);
      out.sync.push(performance.now() - start);
      out.asked = window.__openAsked.slice();
      out.split.push({ ...window.__openSplit });
      await shown;
      await frame();
      out.drawn.push(performance.now() - start);
      watch.disconnect();
      out.mutations = records.length;
      out.added = records.reduce((n, r) => n + r.addedNodes.length, 0);
      out.rows = root ? root.querySelectorAll('.content > .nm:not(.off)').length : 0;
      await sleep(pause);
    }
    return out;
  }, { rounds: n, item: ITEM, pause: pauseMs });
}

function printSplit(splits) {
  const names = new Set(splits.flatMap((one) => Object.keys(one)).filter((name) => !name.endsWith(' calls')));
  const parts = [];
  for (const name of names) {
    const values = splits.map((one) => one[name] || 0).sort((a, b) => a - b);
    parts.push([name, values[Math.floor(values.length / 2)]]);
  }
  parts.sort((a, b) => b[1] - a[1]);
  const calls = (name) => splits[splits.length - 1][name + ' calls'] || 0;
  console.log(`   medians of its steps (ms, calls): ${parts.map(([name, v]) => `${name} ${v.toFixed(1)} (${calls(name)})`).join(', ')}`);
}

// The openings' profiles merged: the functions with the most time of their
// own and with their callees, per opening.
function printHeaviest(profiles, n) {
  const self = new Map();
  const total = new Map();
  for (const profile of profiles) {
    const byId = new Map(profile.nodes.map((node) => [node.id, node]));
    const parent = new Map();
    for (const node of profile.nodes) for (const child of node.children || []) parent.set(child, node.id);
    const label = (node) => `${node.callFrame.functionName || '(anonymous)'} ${node.callFrame.url.split('/').pop()}:${node.callFrame.lineNumber + 1}`;
    // Each sample's own time is the gap to the next one.
    for (let i = 0; i < profile.samples.length; i++) {
      const gap = (profile.timeDeltas[i + 1] ?? 0) / 1000;
      const id = profile.samples[i];
      const node = byId.get(id);
      self.set(label(node), (self.get(label(node)) || 0) + gap);
      const seen = new Set();
      for (let at = id; at != null; at = parent.get(at)) {
        const key = label(byId.get(at));
        if (!seen.has(key)) total.set(key, (total.get(key) || 0) + gap);
        seen.add(key);
      }
    }
  }
  const idle = /^\((root|program|idle|garbage collector)\)/;
  const top = (map, keepIdle) => [...map].filter(([key]) => keepIdle || !idle.test(key))
    .sort((a, b) => b[1] - a[1]).slice(0, 25)
    .map(([key, t]) => `     ${(t / n).toFixed(2).padStart(7)} ms  ${key}`).join('\n');
  console.log(`   profile per opening, own time:\n${top(self, true)}\n   with callees:\n${top(total, false)}`);
}

async function profiledOpenings(page, n, pauseMs) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 50 });
  const profiles = [];
  for (let i = 0; i < n; i++) {
    await page.evaluate(async (pause) => {
      window.__emit('vorna://hidden');
      await new Promise((resolve) => setTimeout(resolve, pause));
    }, pauseMs);
    await cdp.send('Profiler.start');
    await page.evaluate(async (item) => {
      await openPop(item);
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    }, ITEM);
    const { profile } = await cdp.send('Profiler.stop');
    profiles.push(profile);
  }
  await cdp.detach();
  const folder = process.env.VORNA_BENCH_PROFILE;
  if (folder) {
    const fs = await import('node:fs');
    fs.mkdirSync(folder, { recursive: true });
    profiles.forEach((profile, i) => fs.writeFileSync(`${folder}/opening-${i + 1}.cpuprofile`, JSON.stringify(profile)));
  }
  printHeaviest(profiles, n);
}

const browser = await openBrowser();
try {
  const page = await browser.newPage();
  page.setDefaultTimeout(180000);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript(installStateView);
  await page.addInitScript(windowStandIn, { screens: SCREENS, view: null });
  await page.addInitScript(timePageSteps, { names: STEPS, into: '__openSplit', calls: true });
  await page.setViewportSize({ width: 496, height: 543 });
  await page.goto(url, { timeout: 60000 });
  await scanLanded(page);
  await page.evaluate((item) => window.__emit('vorna://open', item), ITEM);
  await page.waitForFunction(() => !window.__state.closed && window.__winCalls.some((c) => c.name === 'win_show'));
  await fitViewport(page);
  await page.waitForTimeout(1000);
  await page.evaluate(recordAsked);
  const facts = await page.evaluate(() => ({
    projects: window.__state.ds.PROJ.length,
    sessions: window.__state.ds.PROJ.reduce((n, p) => n + (Array.isArray(p.ss) ? p.ss.length : 0), 0),
    light: typeof INDEX === 'object' && INDEX.byKey ? INDEX.byKey.size : 0,
  }));
  // A warm-up round, then the timed one.
  await openings(page, 3, 300);
  const seen = await openings(page, OPENINGS, 500);
  console.log(`home in the page: ${facts.projects} projects, ${facts.sessions} sessions in the scan, ${facts.light} in the catalog's index; ${seen.rows} project rows drawn`);
  console.log(`later openings, openPop's synchronous part: ${spread(seen.sync)}`);
  printSplit(seen.split);
  console.log(`   commands asked during it: ${seen.asked.join(', ') || 'none'}`);
  console.log(`   to the next frame after it: ${spread(seen.drawn)}; the last opening changed the page ${seen.mutations} times, adding ${seen.added} nodes`);
  await profiledOpenings(page, OPENINGS, 500);
  const pageErrors = await page.evaluate(() => window.__errs);
  if (pageErrors.length || errors.length) console.log(`page errors: ${[...pageErrors, ...errors].slice(0, 5).join('; ')}`);
} finally {
  await browser.close();
}
