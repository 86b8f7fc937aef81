// The scoreboard in Debian's chromium over vorna-bridge-host, its tally
// stood in for by a long history (sessions a day across three years): a
// draw of the board after a change of card colour (the card made again and
// its canvas painted) for each period, beside the window's own draw with
// the board closed; and a Year card painted at its export size and encoded
// as PNG, beside the encoding of a plain canvas of that size.
//
//   node bench/ui/score.mjs [sessions a day] [rounds]
//
// Defaults: 24 sessions a day, 15 rounds. Prints figures (medians and the
// slowest, in ms, and each as a ratio to its floor); it never passes or
// fails on speed. The aims: a board drawn in under 50 ms, a Year card
// encoded in under 1 s.

import { openDocked, openStubbed } from '../../tests/ui/support/popdown.mjs';
import { openBrowser } from '../../tests/ui/support/browser.mjs';
import { makeHome } from '../../tests/ui/support/home.mjs';
import { startHost } from '../../tests/ui/support/host.mjs';

const [perDayText = '24', roundsText = '15'] = process.argv.slice(2);

// Runs in the page: a tally answering every day since three years back
// with `perDay` sessions in forty projects.
function standInTally(perDay) {
  const DAY = 86400000;
  const name = (k) => new Date(k * DAY).toISOString().slice(0, 10);
  const today = Math.floor(Date.now() / DAY);
  const first = today - 3 * 365;
  const range = (q) => {
    const at = Math.floor(Date.parse(q.at + 'T00:00:00Z') / DAY);
    const d = new Date(at * DAY);
    const y = d.getUTCFullYear();
    const m = d.getUTCMonth();
    const monday = at - ((d.getUTCDay() + 6) % 7);
    if (q.span === 'fortnight') return [monday - 7, monday + 6];
    if (q.span === 'month') return [Math.floor(Date.UTC(y, m, 1) / DAY), Math.floor(Date.UTC(y, m + 1, 0) / DAY)];
    if (q.span === 'year') return [Math.floor(Date.UTC(y, 0, 1) / DAY), Math.floor(Date.UTC(y, 11, 31) / DAY)];
    return [at, at];
  };
  const answer = (q) => {
    const [from, to] = range(q);
    const piles = [];
    for (let k = Math.max(from, first); k <= Math.min(to, today); k++) {
      const balls = [];
      let left = perDay + (k % 7);
      for (let p = 0; left > 0; p++) {
        const n = Math.min(left, 1 + ((k + p) % 5));
        balls.push([p % 40, n]);
        left -= n;
      }
      piles.push({ day: name(k), balls, other: 0, subagents: k % 3 });
    }
    return { from: name(from), to: name(to), today: name(today), earliest: name(first), totals: {}, active_days: piles.length, days: [], hidden: 0, piles, projects: Array.from({ length: 40 }, () => null) };
  };
  window.__winAnswers.tally = { get value() { return answer(window.__winCalls.filter((c) => c.name === 'tally').at(-1).args.query); } };
}

// Runs in the page: the figures, in ms.
async function measure(rounds) {
  const st = window.__state;
  const score = window.__score;
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const figure = (xs) => ({ median: median(xs), most: Math.max(...xs) });
  const settle = async () => {
    for (let i = 0; i < 400 && (score.asked !== null || !score.card); i++) await new Promise((r) => setTimeout(r, 5));
  };
  const out = { floor: [], kinds: {} };
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    place();
    out.floor.push(performance.now() - t0);
  }
  st.scoreOpen();
  for (const [n, kind] of [[1, 'day'], [2, 'fortnight'], [3, 'month'], [4, 'year']]) {
    st.scoreSet('period', kind);
    await settle();
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const t0 = performance.now();
      st.scoreSet('theme', i % 2 ? 'dark' : 'paper');
      times.push(performance.now() - t0);
    }
    out.kinds[kind] = { ...figure(times), balls: score.card.drawn.reduce((s, d) => s + d.n, 0), n };
  }
  const V = VornaHooks.get('VornaShare');
  const card = score.card;
  const encode = [];
  const blank = [];
  for (let i = 0; i < Math.max(3, Math.floor(rounds / 3)); i++) {
    const canvas = document.createElement('canvas');
    canvas.width = card.W * card.scale;
    canvas.height = card.H * card.scale;
    let t0 = performance.now();
    V.paint(canvas, card);
    const url = canvas.toDataURL('image/png');
    encode.push(performance.now() - t0);
    const plain = document.createElement('canvas');
    plain.width = canvas.width;
    plain.height = canvas.height;
    const g = plain.getContext('2d');
    g.fillStyle = '#24221e';
    g.fillRect(0, 0, plain.width, plain.height);
    t0 = performance.now();
    plain.toDataURL('image/png');
    blank.push(performance.now() - t0);
    out.bytes = Math.floor((url.length - url.indexOf(',') - 1) * 3 / 4);
    canvas.width = 0;
    plain.width = 0;
  }
  st.scoreShut(false);
  return { floor: figure(out.floor), kinds: out.kinds, encode: figure(encode), blank: figure(blank), bytes: out.bytes };
}

const home = makeHome();
let host = null;
let browser = null;
try {
  host = await startHost({ env: home.env });
  browser = await openBrowser();
  const { page } = await openStubbed(browser, host.url, { view: 'list' });
  await page.evaluate(standInTally, Number(perDayText));
  await page.waitForFunction(() => window.__state.ds && window.__state.ds.raw && window.__state.ds.PROJ.length > 0, null, { timeout: 15000 });
  await openDocked(page);
  const r = await page.evaluate(measure, Number(roundsText));
  const ms = (v) => v.toFixed(1).padStart(7) + ' ms';
  const ratio = (v, floor) => (v / floor).toFixed(1).padStart(6) + '×';
  console.log(`window draw, board closed (floor)      ${ms(r.floor.median)}  slowest ${ms(r.floor.most)}`);
  for (const [kind, f] of Object.entries(r.kinds)) {
    console.log(`board draw, ${kind.padEnd(9)} ${String(f.balls).padStart(6)} balls ${ms(f.median)}  slowest ${ms(f.most)}  ${ratio(f.median, r.floor.median)} the floor  (aim: under 50 ms)`);
  }
  console.log(`plain 3200×1800 PNG encode (floor)     ${ms(r.blank.median)}`);
  console.log(`Year card painted and encoded          ${ms(r.encode.median)}  slowest ${ms(r.encode.most)}  ${ratio(r.encode.median, r.blank.median)} the floor  (aim: under 1 s; ${(r.bytes / 1048576).toFixed(2)} MiB)`);
} finally {
  await browser?.close();
  await host?.stop();
  home.remove();
}
