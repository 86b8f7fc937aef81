// The list view over a big catalog, in Debian's chromium through
// vorna-bridge-host (started by bench/catalog_list_bench.cpp): the first
// list after the scan document, the rows in the page and the rows fetched
// while scrolling the whole way down, the scroll's frames, an unchanged
// scan, a session hidden and shown again, and the history pages.
//
//   node bench/ui/catalog_list.mjs <page url>
//
// Prints figures; it never passes or fails on speed. With VORNA_BENCH_PROFILE
// set to a folder, the unchanged scan, the hide and show and the history
// pages are each recorded there as a .cpuprofile (for chromium's DevTools),
// and their heaviest functions are printed. With VORNA_BENCH_SPLIT set, the
// time spent in each of the page's main steps is printed after the hide,
// the show and the history pages. With VORNA_BENCH_NO_BAND set, the page is
// served without the week band's module, so the list draws no band: the
// list alone, as a page from before the band drew it. With
// VORNA_BENCH_ANSWERED set, the history pages also print when each answer
// came, from the call.

import { openBrowser } from '../../tests/ui/support/browser.mjs';
import { ITEM, SCREENS, fitViewport, windowStandIn } from '../../tests/ui/support/popdown.mjs';
import { installStateView } from '../../tests/ui/support/state_view.mjs';
import { timePageSteps } from './page_steps.mjs';

const [url] = process.argv.slice(2);

// In the page, before its own scripts: the times the scan document and the
// index arrive, every list drawn, and the keys asked of catalog_rows, from
// the page's own calls of `invoke` on. The pop-down opens as soon as the
// page has booted, as the application opens it.
function benchHooks() {
  const B = { docAt: [], indexAt: [], draws: [], keys: 0, rowCalls: 0, opened: null, rescans: 0, bytes: 0 };
  window.__bench = B;
  const rowsInList = () => {
    const root = typeof VornaStrata !== 'undefined' && VornaStrata.root();
    return root ? root.querySelectorAll('.content > .nm:not(.off)').length : 0;
  };
  B.rowsInList = rowsInList;
  document.addEventListener('DOMContentLoaded', () => {
    const invokeBefore = window.invoke;
    window.invoke = (name, args) => {
      if (name === 'catalog_rows' && args && Array.isArray(args.keys)) {
        B.keys += args.keys.length;
        B.rowCalls += 1;
      }
      const answer = invokeBefore(name, args);
      if (name === 'scan_json') answer.then(() => B.docAt.push(performance.now()), () => {});
      if (name === 'catalog_index') answer.then(() => B.indexAt.push(performance.now()), () => {});
      if (name === 'boot') {
        answer.then((boot) => {
          if (boot && boot.scan && typeof boot.scan.json === 'string') B.docAt.push(performance.now());
        }, () => {});
      }
      return answer;
    };
    const renderBefore = window.renderList;
    window.renderList = (...args) => {
      const result = renderBefore(...args);
      // The model is kept, not counted: its sessions by key are made only
      // when first asked, which would add to every draw timed here.
      B.draws.push({ at: performance.now(), rows: rowsInList(), ds: window.__state.ds });
      return result;
    };
    // The pop-down opens once the page holds a document with the catalog's
    // projects. The first scan of the freshly filled catalog reads their
    // summaries against a deadline, which a busy machine overruns: its
    // document then lacks them and is a quarter of the size. A scan is asked
    // again until the document carries them, so every run measures the same
    // document.
    const whole = () => {
      const text = typeof VornaStart === 'object' ? VornaStart.scanText : null;
      return typeof text === 'string' && text.includes('"metadata_projects":[{');
    };
    let asked = performance.now();
    const opening = setInterval(() => {
      if (!window.__boot || typeof window.__emit !== 'function') return;
      if (!whole()) {
        if (performance.now() - asked < 3000) return;
        asked = performance.now();
        B.rescans += 1;
        window.invoke('request_scan').catch(() => {});
        return;
      }
      clearInterval(opening);
      B.bytes = VornaStart.scanText.length;
      B.opened = performance.now();
      window.__emit('vorna://open', window.__benchItem);
    }, 5);
  }, { once: true });
}

// The page's steps timed when VORNA_BENCH_SPLIT is set: each function
// named, a module's or a global, is wrapped to add up its time (nested calls
// count in both).
const SPLIT_STEPS = ['refresh', 'build', 'raiseReach', 'place', 'drawRows', 'renderInto', 'renderList', 'model', 'fitS',
  'waitingOf', 'renderSettings', 'historyOverlay', 'activeScaffoldsFor'];

async function splitInstall(page) {
  if (process.env.VORNA_BENCH_SPLIT) await page.addInitScript(timePageSteps, { names: SPLIT_STEPS, into: '__split', calls: false });
}

// The split counts from here on.
async function splitStart(page) {
  if (!process.env.VORNA_BENCH_SPLIT) return;
  await page.evaluate(() => { for (const k of Object.keys(window.__split)) delete window.__split[k]; });
}

async function splitPrint(page, what) {
  if (!process.env.VORNA_BENCH_SPLIT) return;
  const spent = await page.evaluate(() => {
    const out = Object.entries(window.__split).filter(([, v]) => v >= 0.5).map(([k, v]) => k + ' ' + v.toFixed(1));
    for (const k of Object.keys(window.__split)) delete window.__split[k];
    return out.join(', ');
  });
  console.log(`   split of ${what} (ms): ${spent}`);
}

// With VORNA_BENCH_SPLIT: the page's model built again over the same
// document at later times, as refreshes build it, and the list's model.
async function buildsAgain(page) {
  if (!process.env.VORNA_BENCH_SPLIT) return;
  const seen = await page.evaluate(() => {
    const builds = [];
    const lists = [];
    const base = Date.now();
    for (let i = 1; i <= 15; i++) {
      const { spec, doc } = VornaStart.modelInputs(base - (15 - i) * 1000);
      let start = performance.now();
      const m = build(doc, spec);
      builds.push(performance.now() - start);
      start = performance.now();
      VornaStrata.model(m.PROJ, { now: Math.floor(m.now / 60000) * 60000, off: VornaBase.offset() });
      lists.push(performance.now() - start);
    }
    return { builds, lists };
  });
  console.log(`   the model built again a second later (15 times, to now): ${spread(seen.builds)}; the list's model: ${spread(seen.lists)}`);
}

const frames = (page, n = 2) => page.evaluate((count) => new Promise((resolve) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : setTimeout(resolve, 0));
  step(count);
}), n);

const ms = (value) => (value == null ? 'n/a' : !Number.isFinite(value) ? 'not within 2 s' : value.toFixed(1) + ' ms');

function spread(list) {
  if (!list.length) return 'no samples';
  const sorted = list.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
  return `median ${ms(at(0.5))}, p95 ${ms(at(0.95))}, max ${ms(sorted[sorted.length - 1])} (${list.length} samples)`;
}

// 1. From the scan document to the first list drawn, and from the light
// index to the list drawn with its sessions; then the page's path from a
// document to a drawn list again, with the list's kept elements let go.
async function firstList(page) {
  // Each figure is taken from the later of its two marks: the document
  // (or the light index) in the page and the pop-down open.
  await page.waitForFunction(() => {
    const B = window.__bench;
    return B.opened != null && B.indexAt.length > 0 && B.draws.some((d) => d.at >= B.opened && d.rows > 0)
      && B.draws.some((d) => d.at >= Math.max(B.indexAt[0], B.opened));
  }, null, { timeout: 120000 });
  await frames(page);
  const seen = await page.evaluate(() => {
    const B = window.__bench;
    const held = B.docAt.filter((at) => at <= B.opened);
    const doc = Math.max(held.length ? held[held.length - 1] : B.docAt[0], B.opened);
    const index = Math.max(B.indexAt[0], B.opened);
    const first = B.draws.find((d) => d.at >= doc && d.rows > 0);
    const withIndex = B.draws.find((d) => d.at >= index);
    const sessions = (draw) => (draw.ds && draw.ds.SBY ? Object.keys(draw.ds.SBY).length : 0);
    for (const draw of [first, withIndex]) draw.sessions = sessions(draw);
    return {
      doc, first: { ...first, ds: null }, withIndex: { ...withIndex, ds: null }, index, rescans: B.rescans,
      bytes: B.bytes, light: INDEX.byKey.size,
      projects: window.__state.ds.PROJ.length,
    };
  });
  console.log(`scan document: ${Math.round(seen.bytes / 1024)} KB` +
    (seen.rescans ? ` (${seen.rescans} scans asked again before it held the catalog's projects)` : '') +
    `; light index: ${seen.light} sessions; ${seen.projects} projects in the model`);
  console.log(`1. first list after the scan document (target under 150 ms): ${ms(seen.first.at - seen.doc)} ` +
    `(${seen.first.rows} rows drawn, ${seen.first.sessions} sessions in the model)`);
  console.log(`   the list again after the light index arrived: ${ms(seen.withIndex.at - seen.index)} ` +
    `(${seen.withIndex.rows} rows, ${seen.withIndex.sessions} sessions in the model)`);

  const again = await page.evaluate(async () => {
    const times = [];
    const models = [];
    for (let i = 0; i < 10; i++) {
      VornaStrata.releaseModels();
      const start = performance.now();
      onScan({ ...scanMsg });
      models.push(performance.now() - start);
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      times.push(performance.now() - start);
    }
    const builds = [];
    for (let i = 0; i < 5; i++) {
      const { spec, doc } = VornaStart.modelInputs(Date.now());
      const start = performance.now();
      build(doc, spec);
      builds.push(performance.now() - start);
    }
    return { times, models, builds };
  });
  console.log(`   a document to a drawn list, models let go: ${spread(again.times)}`);
  console.log(`     of which the model and the draw's script: ${spread(again.models)}`);
  console.log(`     of which the page's model (build) alone: ${spread(again.builds)}`);
}

// 2 and 3. Scrolling the list from the top to the bottom in steps of the
// list's height: the rows in the page, the keys fetched, each step's work and
// the frames between the steps.
async function scrollDown(page) {
  const seen = await page.evaluate(async () => {
    const B = window.__bench;
    const root = VornaStrata.root();
    const sc = root.querySelector('.scroll');
    const content = root.querySelector('.content');
    const keysBefore = B.keys;
    const callsBefore = B.rowCalls;
    const work = [];
    const gaps = [];
    let mostRows = 0;
    let mostElements = 0;
    let steps = 0;
    sc.scrollTop = 0;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    let last = performance.now();
    for (; steps < 8000; steps++) {
      const ended = await new Promise((resolve) => requestAnimationFrame((stamp) => {
        gaps.push(stamp - last);
        last = stamp;
        const start = performance.now();
        const before = sc.scrollTop;
        sc.scrollTop = before + sc.clientHeight;
        sc.dispatchEvent(new Event('scroll'));
        void content.offsetHeight;
        work.push(performance.now() - start);
        const more = VornaStrata.last() && VornaStrata.last().more;
        resolve(!more && sc.scrollTop === before);
      }));
      mostRows = Math.max(mostRows, B.rowsInList());
      mostElements = Math.max(mostElements, content.childElementCount);
      if (ended) break;
    }
    // The rows asked for at the end of the scroll arrive before the count.
    await new Promise((resolve) => setTimeout(resolve, 500));
    return {
      steps, height: sc.scrollHeight, mostRows, mostElements, work, gaps: gaps.slice(1),
      keys: B.keys - keysBefore, calls: B.rowCalls - callsBefore, keysAll: B.keys, callsAll: B.rowCalls,
      tail: (root.querySelector('.tail:not(.off)') || {}).textContent || '',
    };
  });
  console.log(`2. the whole way down: ${seen.steps} steps over ${Math.round(seen.height)} px; ` +
    `most rows in the page ${seen.mostRows} (target under 200), most elements in the list ${seen.mostElements}; ` +
    `end: "${seen.tail}"`);
  console.log(`   catalog_rows (target under 2,048 keys in all): ${seen.keys} keys in ${seen.calls} calls while scrolling, ` +
    `${seen.keysAll} keys in ${seen.callsAll} calls since the page started`);
  console.log(`3. a scroll step's work, script and layout (target under 16 ms): ${spread(seen.work)}`);
  const long = seen.gaps.filter((gap) => gap > 1000 / 60 * 1.5).length;
  console.log(`   frames between steps: ${spread(seen.gaps)}; ${long} longer than a frame and a half`);
}

// 2, the titles. Collapsed rows show no titles and ask for none; the rows
// on the first screen opened ask for their sessions' titles.
async function openRows(page) {
  const seen = await page.evaluate(async () => {
    const B = window.__bench;
    const root = VornaStrata.root();
    const sc = root.querySelector('.scroll');
    sc.scrollTop = 0;
    sc.dispatchEvent(new Event('scroll'));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const keys = B.keys;
    const calls = B.rowCalls;
    const rows = new Map();
    for (const hit of root.querySelectorAll('.content > .cap:not(.off), .content > .chip[data-apps]:not(.off)')) {
      if (hit.offsetTop < sc.clientHeight && !rows.has(hit.getAttribute('data-p'))) rows.set(hit.getAttribute('data-p'), hit);
    }
    for (const hit of rows.values()) {
      if (!hit.isConnected || hit.classList.contains('off')) continue;
      hit.dispatchEvent(new MouseEvent('click', { bubbles: true, composed: true }));
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    const names = Array.from(rows.keys());
    await new Promise((resolve) => setTimeout(resolve, 800));
    return {
      opened: names.length, keys: B.keys - keys, calls: B.rowCalls - calls,
      lines: root.querySelectorAll('.content > .ln:not(.off)').length,
      waiting: root.querySelectorAll('.content > .ln.wait:not(.off)').length,
    };
  });
  console.log(`   the ${seen.opened} rows of the first screen opened: ${seen.keys} keys in ${seen.calls} calls; ` +
    `${seen.lines} session lines drawn, ${seen.waiting} still without a title`);
}

// 4. The same document delivered again, as the application delivers a scan
// whose document did not change: the mutations in the list and the window.
async function unchangedScan(page) {
  await frames(page, 3);
  await page.waitForTimeout(600);
  for (const round of ['first', 'second']) {
    const seen = await page.evaluate(async () => {
      const minute = () => Math.floor(Date.now() / 60000);
      // The list follows the minute: a list whose model is of another
      // minute is drawn once before the watched delivery.
      const modelMinute = () => Math.floor(window.__state.ds.now / 60000);
      for (let attempt = 0; attempt < 3; attempt++) {
        if (modelMinute() !== minute()) await onScanEvent({ ...scanMsg, json: undefined });
        const at = minute();
        const records = [];
        const watch = new MutationObserver((list) => records.push(...list));
        const options = { subtree: true, childList: true, attributes: true, characterData: true, attributeOldValue: true };
        watch.observe(VornaStrata.root(), options);
        watch.observe(document.documentElement, options);
        const start = performance.now();
        await onScanEvent({ ...scanMsg, json: undefined });
        const took = performance.now() - start;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 200))));
        watch.disconnect();
        if (minute() !== at) continue;
        const what = records.slice(0, 4).map((r) => r.type + ' ' + (r.attributeName || '') + ' of '
          + ((r.target.className && String(r.target.className)) || r.target.nodeName)
          + (r.attributeName ? ' "' + String(r.oldValue).slice(0, 60) + '" to "' + String(r.target.getAttribute(r.attributeName)).slice(0, 60) + '"' : ''));
        return { n: records.length, what, took };
      }
      return { n: -1, what: [], took: 0 };
    });
    console.log(`${round === 'first' ? '4. an unchanged scan' : '   delivered again'}: ${seen.n} mutations in the list and ` +
      `the window (the page's work ${ms(seen.took)})` + (seen.what.length ? `; first: ${seen.what.join('; ')}` : ''));
  }
}

// 5. One session of the list hidden through the page's own hide, then shown
// again through its own Show again: from the call to the answer and to the
// frame where its row has left, or is back.
async function hideAndShow(page) {
  const seen = await page.evaluate(async (rounds) => {
    const root = VornaStrata.root();
    const shownKeys = () => Array.from(root.querySelectorAll('.content > .ln[data-s]:not(.off)')).map((n) => n.getAttribute('data-s'));
    const live = (key) => shownKeys().includes(key);
    // The time of the first frame where test holds; NaN after two seconds.
    const untilFrame = (test) => new Promise((resolve) => {
      const limit = performance.now() + 2000;
      const check = () => {
        if (test()) resolve(performance.now());
        else if (performance.now() > limit) resolve(NaN);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    // Each step starts from a settled page: the Active aggregate a hide
    // asks for has arrived and been drawn.
    const settled = async () => {
      await untilFrame(() => VornaCatalog.activeIndex.pending === null);
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    };
    // When a command answers, from the page's own calls.
    let answeredAt = null;
    const invokeBefore = window.invoke;
    window.invoke = (name, args) => {
      const answer = invokeBefore(name, args);
      if (name === 'hide_session' || name === 'unhide') answer.then(() => { answeredAt = performance.now(); }, () => {});
      return answer;
    };
    const out = { hideAnswered: [], hideDrawn: [], showAnswered: [], showDrawn: [], light: 0, picks: 0 };
    try {
      for (let i = 0; i < rounds; i++) {
        await settled();
        const drawn = shownKeys().filter((key) => window.__state.ds.SBY[key]);
        const pick = drawn.find((key) => window.__state.ds.SBY[key].light) || drawn[0];
        if (!pick) return { error: 'no session row in the list' };
        out.picks += 1;
        if (window.__state.ds.SBY[pick].light) out.light += 1;
        // The page's own hide of a session, as its menu's "Hide session" makes it.
        let start = performance.now();
        if (!(await applyHide(pick))) return { error: 'the page refused the hide' };
        out.hideAnswered.push(answeredAt - start);
        out.hideDrawn.push((await untilFrame(() => !live(pick))) - start);
        await settled();
        // The page's own Show again.
        start = performance.now();
        if (!(await showHiddenSession(pick))) return { error: 'the page refused Show again' };
        out.showAnswered.push(answeredAt - start);
        out.showDrawn.push((await untilFrame(() => live(pick))) - start);
      }
    } finally {
      window.invoke = invokeBefore;
    }
    return out;
  }, 5);
  if (seen.error) {
    console.log(`5. hide and show: ${seen.error}`);
    return;
  }
  console.log(`5. hide_session of a session, ${seen.light} of ${seen.picks} from the catalog (target under 50 ms), each from a settled page:`);
  console.log(`   answered ${spread(seen.hideAnswered)}; the row gone by ${spread(seen.hideDrawn)}`);
  console.log(`   shown again through the page's own Show again (showHiddenSession): answered ${spread(seen.showAnswered)}; the row back by ${spread(seen.showDrawn)}`);
}

// 6. History pages through the page's own path (historyLoad, the next page,
// historySearch with its typing pause), each to its redraw; and
// history_page alone.
async function history(page) {
  const seen = await page.evaluate(async () => {
    const B = window.__bench;
    const drawnAfter = (start) => new Promise((resolve) => {
      const check = () => {
        if (!HISTORY.busy && HISTORY.page) {
          const draw = B.draws.find((d) => d.at >= start && d.at >= HISTORY.drawnFrom);
          if (draw) return resolve(draw.at - start);
        }
        if (!HISTORY.busy && HISTORY.error) return resolve(HISTORY.error);
        requestAnimationFrame(check);
      };
      check();
    });
    const answered = [];
    const round = async (action) => {
      const start = performance.now();
      HISTORY.drawnFrom = Infinity;
      action();
      const took = await drawnAfter(start);
      answered.push(HISTORY.drawnFrom - start);
      return took;
    };
    const watchAnswer = () => {
      const before = window.invoke;
      window.invoke = (name, args) => {
        const answer = before(name, args);
        if (name === 'history_page') answer.then(() => { HISTORY.drawnFrom = performance.now(); }, () => {});
        return answer;
      };
      return () => { window.invoke = before; };
    };
    const unwatch = watchAnswer();
    const first = [];
    const next = [];
    const search = [];
    let total = null;
    for (let i = 0; i < 5; i++) {
      historyReset();
      first.push(await round(() => historyLoad(null, 'first')));
      total = HISTORY.page && HISTORY.page.total;
      next.push(await round(() => VornaCatalog.historyAction('next')));
      search.push(await round(() => historySearch('the parser')));
    }
    const matches = HISTORY.page && HISTORY.page.total;
    window.__answered = answered;
    unwatch();
    historyReset();
    refresh(true);
    const alone = [];
    let bytes = 0;
    for (let i = 0; i < 9; i++) {
      const start = performance.now();
      const answer = await invoke('history_page', { query: null, cursor: null, roots: [], projectRoot: null, openOnly: false, visibility: 'active' });
      alone.push(performance.now() - start);
      bytes = JSON.stringify(answer).length;
    }
    return { first, next, search, alone, total, matches, bytes };
  });
  const list = (values) => (values.every((v) => typeof v === 'number') ? values : values.filter((v) => typeof v === 'number'));
  const failures = [...seen.first, ...seen.next, ...seen.search].filter((v) => typeof v !== 'number');
  console.log(`6. a history page through historyLoad, to its redraw (target under 50 ms): ${spread(list(seen.first))} (${seen.total} sessions)`);
  console.log(`   the next page: ${spread(list(seen.next))}`);
  console.log(`   historySearch, its ${180} ms typing pause included: ${spread(list(seen.search))} (${seen.matches} matches)`);
  console.log(`   history_page alone: ${spread(seen.alone)}, ${Math.round(seen.bytes / 1024)} KB`);
  if (process.env.VORNA_BENCH_ANSWERED) console.log(`   answered after (first, next, search in turn): ${(await page.evaluate(() => window.__answered)).map((x) => x.toFixed(1)).join(' ')}`);
  if (failures.length) console.log(`   failed: ${[...new Set(failures)].join('; ')}`);
}

// Records what `run` makes the page do as a CPU profile, when asked.
async function profiled(page, name, run) {
  const folder = process.env.VORNA_BENCH_PROFILE;
  if (!folder) return run();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  try {
    return await run();
  } finally {
    const { profile } = await cdp.send('Profiler.stop');
    await cdp.detach();
    const fs = await import('node:fs');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(`${folder}/${name}.cpuprofile`, JSON.stringify(profile));
    printHeaviest(name, profile);
  }
}

// The functions with the most time of their own and with their callees.
function printHeaviest(name, profile) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children || []) parent.set(child, node.id);
  const hits = new Map();
  for (const id of profile.samples) hits.set(id, (hits.get(id) || 0) + 1);
  const gaps = profile.timeDeltas;
  const sampleMs = gaps.length ? (profile.endTime - profile.startTime) / 1000 / gaps.length : 0;
  const label = (node) => `${node.callFrame.functionName || '(anonymous)'} ${node.callFrame.url.split('/').pop()}:${node.callFrame.lineNumber + 1}`;
  const self = new Map();
  const total = new Map();
  for (const [id, count] of hits) {
    const node = byId.get(id);
    self.set(label(node), (self.get(label(node)) || 0) + count);
    const seen = new Set();
    for (let at = id; at != null; at = parent.get(at)) {
      const key = label(byId.get(at));
      if (!seen.has(key)) total.set(key, (total.get(key) || 0) + count);
      seen.add(key);
    }
  }
  const top = (map) => [...map].filter(([key]) => !/^\((root|program|idle|garbage collector)\)/.test(key) || map === self)
    .sort((a, b) => b[1] - a[1]).slice(0, 25)
    .map(([key, count]) => `     ${(count * sampleMs).toFixed(1).padStart(8)} ms  ${key}`).join('\n');
  console.log(`   profile of ${name}: own time\n${top(self)}\n   with callees\n${top(total)}`);
}

const browser = await openBrowser();
try {
  const page = await browser.newPage();
  page.setDefaultTimeout(120000);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // The page state read as the suites read it.
  await page.addInitScript(installStateView);
  await page.addInitScript(windowStandIn, { screens: SCREENS, view: null });
  await page.addInitScript((item) => { window.__benchItem = item; }, ITEM);
  await page.addInitScript(benchHooks);
  await splitInstall(page);
  if (process.env.VORNA_BENCH_NO_BAND) {
    await page.route('**/tally.js', (route) => route.fulfill({ contentType: 'text/javascript', body: '' }));
    console.log('without the week band');
  }
  await page.setViewportSize({ width: 496, height: 543 });
  await page.goto(url, { timeout: 60000 });
  // While any route is set, every request goes by way of this process,
  // the page's command calls too, which delays each answer: the route
  // goes once the page holds its scripts.
  if (process.env.VORNA_BENCH_NO_BAND) await page.unroute('**/tally.js');
  await page.waitForFunction(() => window.__boot && !window.__state.closed, null, { timeout: 120000 });
  await fitViewport(page);
  await firstList(page);
  await scrollDown(page);
  await openRows(page);
  await profiled(page, 'unchanged-scan', () => unchangedScan(page));
  await splitStart(page);
  await buildsAgain(page);
  await profiled(page, 'hide-and-show', () => hideAndShow(page));
  await splitPrint(page, 'the hide and the show');
  await profiled(page, 'history', () => history(page));
  await splitPrint(page, 'the history pages (5 rounds of 3) and the history_page calls');
  const bytes = await page.evaluate(() => [window.__bench.bytes, VornaStart.scanText.length]);
  if (Math.abs(bytes[0] - bytes[1]) > bytes[0] * 0.05) console.log(`the scan document changed during the run: ${Math.round(bytes[0] / 1024)} KB to ${Math.round(bytes[1] / 1024)} KB`);
  const pageErrors = await page.evaluate(() => window.__errs);
  if (pageErrors.length || errors.length) console.log(`page errors: ${[...pageErrors, ...errors].slice(0, 5).join('; ')}`);
} finally {
  await browser.close();
}
