// The conversation reader in Debian's chromium over vorna-bridge-host, on a
// home with long Claude Code, Codex, OpenCode and Antigravity conversations:
// the time from a pick of a session's line to its first page drawn, beside
// a floor of one bare session_turns call for the same page; and for each
// further page read while scrolling up, the page's own work once the page
// has come in (the join, the first batch of turns built and put in place,
// the scroll corrected) and the longest frame while its turns go in,
// beside the longest of as many empty frames measured in the same run.
//
//   node bench/ui/reader.mjs [turns] [rounds]
//
// Defaults: 400 turns a conversation, 8 rounds. Prints figures; it never
// passes or fails on speed.

import { openBrowser } from '../../tests/ui/support/browser.mjs';
import { startHost } from '../../tests/ui/support/host.mjs';
import { openDocked, openStubbed } from '../../tests/ui/support/popdown.mjs';
import { makeReaderHome } from '../../tests/ui/support/reader_home.mjs';

const [turnsText = '400', roundsText = '8'] = process.argv.slice(2);
process.env.VORNA_BUILD_DIR = process.env.VORNA_BUILD_DIR || new URL('../../build', import.meta.url).pathname;

// Runs in the page: one opening of the session's reader, from the pick to
// the frame after its first page is drawn, and one bare read of that page.
async function openOnce(key) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  if (window.__state.proj) leave();
  await frame();
  const t0 = performance.now();
  pickLine(key);
  for (;;) {
    const t = await frame();
    const c = VornaHooks.get('VornaReader').conv(key);
    const sc = document.querySelector('.det .dscroll');
    if (c && c.state === 'ok' && sc && sc.dataset.k === key && sc.querySelector('.tn[data-tk]')) {
      const drawn = t - t0;
      const r0 = performance.now();
      await invoke('session_turns', { key });
      return { drawn, read: performance.now() - r0 };
    }
    if (t - t0 > 10000) return { drawn: NaN, read: NaN };
  }
}

// Runs in the page: the reader scrolled up a screen at a time, each older
// page its scroll sets going timed from the moment its answer came in to
// its turns in place (the join, the turns built, the scroll corrected); and
// the longest frame from that answer to the last of its turns in place,
// beside the longest of as many empty frames right after.
async function pagesOnce([key, most]) {
  // A frame's own start time, not the clock when its callback runs: the
  // callbacks of a busy machine run late by a few ms without any frame
  // being late.
  const frame = () => new Promise((resolve) => requestAnimationFrame((at) => resolve(at)));
  const work = [];
  const empty = [];
  const frames = [];
  const floors = [];
  const real = window.__VORNA__.core.invoke;
  let arrived = 0;
  let landed = 0;
  window.__VORNA__.core.invoke = (name, args) => (name === 'session_turns' && args && args.cursor
    ? real(name, args).then((page) => { arrived = landed = performance.now(); return page; }) : real(name, args));
  const noted = new MutationObserver(() => {
    if (arrived) work.push(performance.now() - arrived);
    arrived = 0;
  });
  try {
    for (let i = 0; i < 400 && work.length < most; i++) {
      const c = VornaHooks.get('VornaReader').conv(key);
      if (!c || !c.data.older_cursor) break;
      const sc = document.querySelector('.det .dscroll');
      noted.disconnect();
      noted.observe(sc.querySelector('.turns'), { childList: true });
      landed = 0;
      sc.scrollTop = Math.max(0, sc.scrollTop - sc.clientHeight);
      const draw = VornaHooks.get('VornaReaderDraw');
      let at = await frame();
      let longest = 0;
      let counted = 0;
      const pages = VornaHooks.get('VornaReader').conv(key).pages.length;
      while (VornaHooks.get('VornaReader').conv(key).back || draw.inserting()) {
        const t = await frame();
        // The frames the answer's work falls in: from the one it came in.
        if (landed && t >= landed) {
          longest = Math.max(longest, t - at);
          counted++;
        }
        at = t;
      }
      if (VornaHooks.get('VornaReader').conv(key).pages.length === pages || !counted) continue;
      frames.push(longest);
      let still = 0;
      let f0 = await frame();
      for (let k = 0; k < counted; k++) {
        const t = await frame();
        still = Math.max(still, t - f0);
        f0 = t;
      }
      floors.push(still);
      const e0 = await frame();
      empty.push((await frame()) - e0);
    }
  } finally {
    noted.disconnect();
    window.__VORNA__.core.invoke = real;
  }
  return { work, empty, frames, floors };
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const slowest = (xs) => Math.max(...xs);
const ms = (x) => `${x.toFixed(1)} ms`;

const home = makeReaderHome({ turns: Number(turnsText), minutesAgo: 20 });
const host = await startHost({ env: home.env });
const browser = await openBrowser();
try {
  const { page } = await openStubbed(browser, host.url, { view: 'list', viewport: { width: 960, height: 720 } });
  await page.waitForFunction(() => window.__state.ds && window.__state.ds.SBY && Object.keys(window.__state.ds.SBY).length >= 4, null, { timeout: 30000 });
  await openDocked(page);
  const rounds = Number(roundsText);
  for (const [agent, key] of Object.entries(home.keys)) {
    const opens = [];
    for (let i = 0; i < rounds; i++) opens.push(await page.evaluate(openOnce, key));
    const drawn = opens.map((o) => o.drawn);
    const read = opens.map((o) => o.read);
    const further = await page.evaluate(pagesOnce, [key, rounds]);
    const frame = median(further.empty);
    if (!further.work.length) further.work.push(NaN);
    console.log(`reader (chromium), ${agent}, ${turnsText} turns: first page drawn ${ms(median(drawn))} (slowest ${ms(slowest(drawn))}; `
      + `floor, one bare read ${ms(median(read))}, ratio ${(median(drawn) / median(read)).toFixed(2)}); `
      + `each further page's first batch in place ${ms(median(further.work))} (slowest ${ms(slowest(further.work))}, ${further.work.length} pages); `
      + `the longest frame while a page's turns go in ${ms(median(further.frames))} (slowest ${ms(slowest(further.frames))}; `
      + `floor, the longest of as many empty frames ${ms(median(further.floors))}, ratio ${(median(further.frames) / median(further.floors)).toFixed(2)}; `
      + `pages with a late frame ${further.frames.filter((f, k) => f > 1.5 * further.floors[k]).length} of ${further.frames.length}; `
      + `one empty frame ${ms(frame)})`);
  }
} finally {
  await browser.close();
  await host.stop();
  home.remove();
}
